/*
 * Turns the JSON of a registration into a record, checks it against the authorised folders and
 * stores it under its token for the phone's later request. register_lan_transfer does the checks
 * first and touches the shared table only when they have passed. The two open_ functions resolve a
 * path beneath its root; the download handler calls the first of them again when the file is
 * fetched. For an upload, the length of the partial file already there becomes the offset at which
 * the phone resumes.
 */
#include "lan/lan_register.hpp"

#include <sys/stat.h>

#include <array>

#include "base/utf8.hpp"
#include "files/abandoned_partials.hpp"
#include "files/file_messages.hpp"
#include "files/file_names.hpp"
#include "files/readable_file.hpp"
#include "files/resumable_target.hpp"
#include "lan/lan_host.hpp"
#include "state/authorized_roots.hpp"

namespace fs = std::filesystem;

namespace palomir {
namespace {

constexpr std::string_view kRecordName = "LanTransferRegistration";

Result<std::string> read_text(const Json& v) {
  if (!v.is_string()) return Error{invalid_type(v, "a string")};
  return v.get<std::string>();
}

// Null reads as nothing, the same as a key left out of the object.
Result<std::optional<std::string>> read_opt_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>();
  TRY_ASSIGN(std::string s, read_text(v));
  return std::optional<std::string>(std::move(s));
}

Result<std::optional<std::uint64_t>> read_opt_u64(const Json& v) {
  if (v.is_null()) return std::optional<std::uint64_t>();
  // The JSON library keeps signed and unsigned integers apart, so a non-negative number may come
  // as either. A negative integer is reported as a wrong value, anything else, a fraction
  // included, as a wrong type.
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0))
    return std::optional<std::uint64_t>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return Error{"invalid value: " + describe_json(v) + ", expected u64"};
  return Error{invalid_type(v, "u64")};
}

// Field i of the record from v.
Status read_field(LanTransferRegistration& r, std::size_t i, const Json& v) {
  // The member keeps its old value when the read failed.
  auto assign = [](auto& member, auto result) -> Status {
    if (!result) return std::move(result).take_error();
    member = std::move(result).take();
    return {};
  };
  // The case numbers are positions in kKeys, with the last key as the default; both must change
  // together.
  switch (i) {
    case 0: return assign(r.token, read_text(v));
    case 1: return assign(r.direction, read_text(v));
    case 2: return assign(r.root_id, read_text(v));
    case 3: return assign(r.relative_path, read_opt_text(v));
    case 4: return assign(r.file_name, read_opt_text(v));
    case 5: return assign(r.transfer_id, read_opt_text(v));
    default: return assign(r.total_size, read_opt_u64(v));
  }
}

// The order carries meaning: it numbers the fields for read_field, gives the positions in the
// array form, and puts the required keys first.
constexpr std::array<std::string_view, 7> kKeys = {"token",    "direction",  "rootId",   "relativePath",
                                                   "fileName", "transferId", "totalSize"};
constexpr std::size_t kRequiredKeys = 3;

// Compares ASCII ranges directly, so the locale plays no part. These characters need no escaping
// in a URL, which lets the token go into the endpoint as it is.
bool is_token_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

bool valid_token(std::string_view token) {
  if (token.size() < kMinLanTokenChars) return false;
  for (char c : token)
    if (!is_token_char(c)) return false;
  return true;
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A time before the epoch becomes 0 instead of wrapping to a huge number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// The resume offset of an upload into the held folder (read as the partial's
// writers would, marking it as still wanted) and the free-space check for the rest.
Result<std::uint64_t> upload_offset(const FolderHandle& folder, PartialWriters& writers,
                                    const LanTransferRegistration& r, const std::string& partial) {
  const std::uint64_t stored = mark_partial_wanted(folder, writers, partial, [&] {
    return resumable_length(upload_partial_at(folder, partial));
  });
  // Without a total there is nothing to cap the offset by and no need to compare with the free
  // space.
  if (!r.total_size) return stored;
  // The cap keeps the subtraction below from wrapping. With a total of 1000 and 400 stored the
  // offset is 400 and 600 bytes are needed, so 500 available is 100 short; with 1200 stored the
  // offset is 1000 and nothing is needed.
  const std::uint64_t offset = std::min(stored, *r.total_size);
  const std::uint64_t need = *r.total_size - offset;
  TRY_ASSIGN(const std::uint64_t available, folder.available_bytes(kLanDiskSpaceUnreadable));
  if (need > available) return Error{disk_space_short_text(need - available)};
  return offset;
}

constexpr BeneathTexts kLanTexts{kLanPathUnreachable, kLanPathOutside};

// The authorised folder `root_id`, held.
Result<FolderHandle> open_lan_root(LanState& state, std::string_view root_id) {
  TRY_ASSIGN(const fs::path stored_root, authorized_root_path(state, root_id));
  return FolderHandle::open(stored_root, kRootUnreadable);
}

}  // namespace

// Accepts an object with named fields or an array with the fields in kKeys order. The first
// problem met ends the reading, so its text is the one reported.
Result<LanTransferRegistration> read_lan_transfer_registration(const Json& v) {
  LanTransferRegistration r;
  if (v.is_object()) {
    std::array<bool, kKeys.size()> seen{};
    for (const auto& [key, value] : v.items()) {
      std::size_t i = 0;
      while (i < kKeys.size() && kKeys[i] != key) ++i;
      // Unknown keys are skipped without looking at their values.
      if (i == kKeys.size()) continue;
      if (seen[i]) return Error{"duplicate field `" + std::string(key) + "`"};
      seen[i] = true;
      TRY(read_field(r, i, value));
    }
    // Checked in key order after all fields were read, so a wrong type is reported before a
    // missing field.
    for (std::size_t i = 0; i < kRequiredKeys; ++i)
      if (!seen[i]) return Error{"missing field `" + std::string(kKeys[i]) + "`"};
    return r;
  }
  if (v.is_array()) {
    const std::string expected = "struct " + std::string(kRecordName) + " with 7 elements";
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      // Every position must be present in this form, optional ones as null. An array of three
      // fails at index 3, after its three values have been read.
      if (i >= v.size()) return Error{"invalid length " + std::to_string(v.size()) + ", expected " + expected};
      TRY(read_field(r, i, v[i]));
    }
    if (v.size() > kKeys.size())
      return Error{"invalid length " + std::to_string(v.size()) + ", expected fewer elements in array"};
    return r;
  }
  return Error{invalid_type(v, "struct " + std::string(kRecordName))};
}

Json to_json(const LanRegistrationResult& result) {
  Json j = Json::object();
  j["endpoint"] = result.endpoint;
  j["expiresAt"] = result.expires_at;
  j["offset"] = result.offset;
  return j;
}

// The match is exact: other letter case or surrounding blanks give nothing.
std::optional<LanDirection> parse_lan_direction(std::string_view text) {
  if (text == "download") return LanDirection::Download;
  if (text == "upload") return LanDirection::Upload;
  if (text == "probe") return LanDirection::Probe;
  return std::nullopt;
}

Result<ResolvedFile> open_lan_download_file(LanState& state, std::string_view root_id,
                                            std::string_view relative_path) {
  TRY_ASSIGN(const FolderHandle root, open_lan_root(state, root_id));
  return resolve_file_beneath(root, relative_path, kLanTexts, kLanDownloadNeedsFile);
}

Result<FolderHandle> open_lan_upload_folder(LanState& state, std::string_view root_id, std::string_view relative_path,
                                            const std::optional<std::string>& file_name) {
  TRY_ASSIGN(const FolderHandle root, open_lan_root(state, root_id));
  TRY_ASSIGN(Found found, root.find(relative_path, kLanTexts));
  // The folder is checked before the name, so when both are wrong the folder's error is the one
  // answered.
  if (!S_ISDIR(found.metadata.st_mode)) return Error{kLanUploadNeedsFolder};
  if (!file_name || utf8::trim(*file_name).empty()) return Error{kLanUploadNeedsName};
  return root.hold(std::move(found));
}

Result<LanRegistrationResult> register_lan_transfer(const LanTransferRegistration& registration,
                                                    std::optional<ProgressChannel> progress,
                                                    const Generation& cancel, LanState& state) {
  // The trimmed token is what gets validated, stored and put into the endpoint.
  const std::string token = utf8::trim(registration.token);
  if (!valid_token(token)) return Error{kLanTokenMalformed};
  const std::optional<LanDirection> direction = parse_lan_direction(registration.direction);
  if (!direction) return Error{kLanDirectionWrong};
  const std::string relative_path = registration.relative_path.value_or("");
  std::optional<FolderHandle> upload_folder;
  if (*direction == LanDirection::Download) {
    // Only success matters here; the result is dropped because the file is resolved anew when it
    // is served. A probe names no file and skips both checks.
    TRY(open_lan_download_file(state, registration.root_id, relative_path));
  } else if (*direction == LanDirection::Upload) {
    // The folder stays held until the end, so the offset and the sweep request work on the folder
    // that was checked instead of looking its path up again.
    TRY_ASSIGN(upload_folder, open_lan_upload_folder(state, registration.root_id, relative_path,
                                                     registration.file_name));
  }

  LanRegistrationEntry entry;
  entry.direction = *direction;
  entry.root_id = registration.root_id;
  entry.relative_path = relative_path;
  entry.expires_at = std::chrono::system_clock::now() + kLanRegistrationLifetime;
  // The entry's sanitised name also forms the partial's name below, so both come from the same
  // text.
  if (registration.file_name) entry.file_name = sanitize_file_name(*registration.file_name);
  if (registration.transfer_id) entry.transfer_id = sanitize_transfer_id(*registration.transfer_id);
  entry.total_size = registration.total_size;
  entry.progress = std::move(progress);
  entry.cancel = CancelCheck(cancel);

  std::uint64_t offset = 0;
  if (*direction == LanDirection::Upload) {
    if (!entry.file_name) return Error{kLanUploadNeedsName};
    // Uploads without an id share one fallback, so a later one of the same file name finds the
    // same partial and can resume it.
    const std::string transfer_id = entry.transfer_id.value_or(std::string(kLegacyTransferId));
    const std::string partial = partial_upload_name(*entry.file_name, transfer_id);
    // Runs before the table is touched: too little disk space leaves no registration behind.
    TRY_ASSIGN(offset, upload_offset(*upload_folder, *state.partial_writers, registration, partial));
    // Without a size the upload cannot tell an earlier one of its file from another of its name.
    std::optional<RegisteredUpload> registered;
    if (registration.total_size) registered = RegisteredUpload{*entry.file_name, transfer_id, *registration.total_size};
    state.partial_sweeper->request(*upload_folder, std::move(registered));
  }

  // Taken before the entry is moved into the table, after which its fields must not be relied on.
  const std::uint64_t expires_at = unix_seconds(entry.expires_at);
  TRY(state.lan_registrations->with([&](LanRegistrationTable& table) {
    // Purging on each registration keeps expired entries from piling up. Registering a token again
    // replaces its entry, with a fresh expiry and cancel check.
    purge_expired_registrations(table);
    table.insert_or_assign(token, std::move(entry));
  }));

  TRY_ASSIGN(const std::string host, detect_lan_host());
  return LanRegistrationResult{"http://" + host + ":" + std::to_string(state.lan_port) + "/lan-transfer/" + token,
                               expires_at, offset};
}

}  // namespace palomir
