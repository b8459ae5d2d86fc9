#include "files/directory_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/ascii.hpp"
#include "base/glib_owners.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "files/dir_stream.hpp"
#include "files/file_kind.hpp"
#include "files/file_records.hpp"
#include "files/folder_handle.hpp"
#include "files/readable_file.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

// A folder can hold hundreds of thousands of entries, so each is kept small:
// its texts live in the listing's one buffer, found by offset and length.
struct Span {
  std::size_t at = 0;
  std::size_t size = 0;
};

struct Entry {
  Span name;  // made UTF-8
  Span key;   // what it sorts by: the name itself when ASCII, else the name folded
  std::string_view kind;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified_at;
  bool is_folder = false;
  std::size_t position = 0;  // in the order the disk gave
};

struct Listing {
  std::string prefix;  // the folder's relative path and "\", empty for the authorised folder
  // The names as the disk gave them, each followed by a NUL; then the names
  // made UTF-8 and the foldings the entries need.
  std::string texts;
  std::vector<Entry> entries;  // in the order the disk gave them until sorted

  std::string_view text(Span s) const { return std::string_view(texts).substr(s.at, s.size); }
  Span append(std::string_view more) {
    const Span s{texts.size(), more.size()};
    texts += more;
    return s;
  }
};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}


void sort_entries(Listing& listing) {
  std::sort(listing.entries.begin(), listing.entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.is_folder != b.is_folder) return a.is_folder;
    // An ASCII name compares as its folding would; folded names have no
    // capitals left to lower.
    if (const int c = ascii::compare_ignoring_case(listing.text(a.key), listing.text(b.key))) return c < 0;
    return a.position < b.position;
  });
}

void append_decimal(std::string& out, std::uint64_t n) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// The longest an entry's JSON can be besides its name and relative path: the
// keys and punctuation, the longest kind, and two numbers of 20 digits.
constexpr std::size_t kLongestEntryFrame = 128;
// Escaping makes at most six bytes of one (a control character as \u001f).
constexpr std::size_t kLongestEscape = 6;

std::string json_text(const Listing& listing) {
  // Room for the longest the answer can be, so it is written without being
  // moved as it grows; room that stays unused is never touched.
  std::size_t room = 2;
  for (const Entry& e : listing.entries)
    room += kLongestEntryFrame + kLongestEscape * (listing.prefix.size() + 2 * e.name.size);
  std::string out;
  out.reserve(room);
  std::string relative_path;
  out += '[';
  for (const Entry& e : listing.entries) {
    if (out.size() > 1) out += ',';
    const std::string_view name = listing.text(e.name);
    out += "{\"name\":";
    append_json_string(out, name);
    out += ",\"kind\":";
    append_json_string(out, e.kind);
    out += ",\"size\":";
    append_decimal(out, e.size);
    out += ",\"modified_at\":";
    if (e.modified_at) {
      out += '"';
      append_decimal(out, *e.modified_at);
      out += '"';
    } else {
      out += "null";
    }
    relative_path.assign(listing.prefix).append(name);
    out += ",\"relative_path\":";
    append_json_string(out, relative_path);
    out += '}';
  }
  out += ']';
  return out;
}

// Every name in the folder but "." and "..", each followed by a NUL.
Result<std::string> read_names(DIR* dir) {
  std::string names;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) return Error{with_sys_error(kEntryReadFailed, errno)};
      return names;
    }
    const std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    names.append(name.data(), name.size() + 1);
  }
}

}  // namespace

std::string fold_name(std::string_view name) {
  if (is_ascii(name)) {
    return ascii::to_lower(name);
  }
  // GLib applies the full mapping, including the final form of sigma.
  const g_str_ptr lowered(::g_utf8_strdown(name.data(), static_cast<gssize>(name.size())));
  return lowered ? std::string(lowered.get()) : std::string(name);
}

Result<JsonText> list_directory_blocking(const fs::path& root_path, const std::optional<std::string>& relative_path) {
  TRY_ASSIGN(const FolderHandle root, FolderHandle::open(root_path, kRootUnreadable));
  const bool blank = !relative_path || utf8::trim(*relative_path).empty();
  const std::string_view asked = blank ? std::string_view() : std::string_view(*relative_path);
  TRY_ASSIGN(Found found, root.find(asked, {kFolderUnreadable, kAccessOutsideRoot}));
  // The folder found is the one enumerated: its descriptor, never its path again.
  const FolderHandle folder = root.hold(std::move(found));
  DirHandle dir;
  if (const int err = open_dir_stream(folder.fd(), dir)) return Error{with_sys_error(kFolderReadFailed, err)};
  const int dir_fd = ::dirfd(dir.get());

  Listing listing;
  // Every path listed is one the page can send back: the folder as it lies when
  // that is text, else as it was asked for.
  listing.prefix = folder.relative_text_of_folder().value_or(relative_path_text(root.root_path(),
                                                                                  join_relative(root.root_path(), asked)));
  if (!listing.prefix.empty()) listing.prefix += '\\';
  // All names first, so that the entries are stored in one block of the right size.
  TRY_ASSIGN(listing.texts, read_names(dir.get()));
  listing.entries.reserve(static_cast<std::size_t>(std::count(listing.texts.begin(), listing.texts.end(), '\0')));
  const std::size_t names_end = listing.texts.size();
  for (std::size_t at = 0; at < names_end;) {
    Entry e;
    e.position = listing.entries.size();
    e.name = {at, std::strlen(listing.texts.c_str() + at)};
    at += e.name.size + 1;
    // The name as the disk gave it, NUL-terminated in `texts`; valid until the first append.
    const std::string_view raw = listing.text(e.name);
    // A name that is not UTF-8 could never be asked for again by a peer, whose
    // paths are text: such an entry is left out rather than shown under a
    // name that leads nowhere.
    if (!utf8::is_valid(raw)) continue;
    struct stat st;
    if (::fstatat(dir_fd, raw.data(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // removed while the listing ran
      return Error{with_sys_error(kEntryReadFailed, errno)};
    }
    // lstat: a link to a folder is a link, not a folder.
    e.is_folder = S_ISDIR(st.st_mode);
    e.kind = file_kind(fs::path(raw), e.is_folder);
    e.size = static_cast<std::uint64_t>(st.st_size);
    e.modified_at = modified_seconds(st);
    const bool ascii = is_ascii(raw);
    e.key = ascii ? e.name : listing.append(fold_name(listing.text(e.name)));
    listing.entries.push_back(e);
  }
  sort_entries(listing);
  return JsonText{json_text(listing)};
}

}  // namespace palomir
