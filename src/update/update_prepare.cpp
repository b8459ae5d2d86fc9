/*
 * Takes an update from the configuration to a verified package on disk. One HTTP client fetches
 * the manifest and then downloads the package it offers; with no offer the work ends before the
 * package folder is touched. The download creates the file once the answer's status is known to be
 * good, and the signature check reads back through the same descriptor. The path and digest enter
 * ctx.verified only at the very end, so every failure on the way leaves nothing recorded.
 */
#include "update/update_prepare.hpp"

#include <algorithm>

#include "base/http_status.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"
#include "update/package_folder.hpp"
#include "update/package_signature.hpp"
#include "update/update_http.hpp"
#include "update/update_manifest.hpp"

namespace palomir {
namespace {

constexpr std::string_view kNoUpdater = "未配置更新服务，请检查 ";
constexpr std::string_view kNoPubkey = "未配置更新签名公钥，请检查 ";
constexpr std::string_view kNoEndpoints = "未配置更新服务地址，请检查 ";
constexpr std::string_view kClientFailed = "创建请求失败：";
constexpr std::string_view kNoManifest = "拉取更新清单失败";
constexpr std::string_view kFolderFailed = "创建临时目录失败：";
constexpr std::string_view kDownloadFailed = "下载更新包失败：";
constexpr std::string_view kFileFailed = "创建文件失败：";
constexpr std::string_view kReadFailed = "读取下载数据失败：";
constexpr std::string_view kWriteFailed = "写入更新包失败：";
constexpr std::string_view kDiagnosticPrefix = "[linux-update] ";
constexpr long kNoContentStatus = 204;
// The page never shows a finished bar before the signature is checked.
constexpr std::uint64_t kMaxDownloadPercent = 99;

// The message texts end in the middle of a sentence; the file name completes them.
Error config_error(std::string_view message, const UpdatePrepareContext& ctx) {
  return Error{std::string(message) + std::string(ctx.config_file_name)};
}

// Tries the endpoints in their configured order and takes the first answer. A failed request or
// unparsable text is logged and the next one gets its turn; no value means that none answered. The
// time limit holds for each endpoint, so three silent ones at 15 seconds can take 45 seconds
// together.
std::optional<Json> fetch_manifest(UpdateHttpClient& client, const Json& endpoints,
                                   const UpdatePrepareContext& ctx) {
  for (const Json& entry : endpoints) {
    const std::string url = expand_endpoint(entry, ctx.current_version);
    // An entry that is not text, or is empty, is passed over without a diagnostic line.
    if (url.empty()) continue;
    auto reply = client.get_text(url, ctx.manifest_time_limit);
    if (!reply) {
      ctx.diagnostics << kDiagnosticPrefix << "拉取清单失败 " << url << ": " << reply.error() << '\n';
      continue;
    }
    // A service with nothing new may say so with no content at all: that is an answer, a
    // manifest without a version, not a failure to try the next endpoint on.
    if (reply.value().status == kNoContentStatus || utf8::trim(reply.value().body).empty()) return Json(nullptr);
    // An HTML error page ends up in the catch below, so such an endpoint does not stop the search.
    try {
      return Json::parse(reply.value().body);
    } catch (const Json::parse_error& e) {
      ctx.diagnostics << kDiagnosticPrefix << "清单解析失败 " << url << ": " << e.what() << '\n';
    }
  }
  return std::nullopt;
}

// Streams the package into `file`, reporting the percentage after each piece.
Status download_package(UpdateHttpClient& client, const std::string& url,
                        const PackageFolder& folder, const std::string& name, unique_fd& file,
                        const UpdatePrepareContext& ctx) {
  // Both handlers share these by reference. That works because curl calls them only inside
  // get_stream, before this function returns.
  std::optional<std::uint64_t> declared;
  std::uint64_t received = 0;
  UpdateHttpClient::StreamHandlers handlers{
      .on_head = [&](long status, std::optional<std::uint64_t> length) -> Status {
        // Checked before the file is created, so an error answer neither empties an earlier
        // package of that name nor gets saved as one.
        if (!is_success_status(status))
          return Error{std::string(kDownloadFailed) + "HTTP " + http_status_text(status)};
        declared = length;
        auto created = create_package_file(folder, name);
        if (!created) return Error{std::string(kFileFailed) + created.error()};
        file = std::move(created).take();
        return {};
      },
      .on_piece = [&](std::string_view piece) -> Status {
        if (const int err = write_all(file.get(), piece)) return Error{with_sys_error(kWriteFailed, err)};
        received += piece.size();
        // 500 of 2000 bytes give 25, and all 2000 give 100, cut to 99. With no declared length, or
        // one of 0, there is nothing to divide by and the report stays 0.
        const std::uint64_t percent =
            declared && *declared > 0 ? std::min(received * 100 / *declared, kMaxDownloadPercent) : 0;
        ctx.on_progress(percent);
        return {};
      },
  };
  // The first prefix serves failures before the head, the second those while the body is read;
  // errors from the handlers already carry their own.
  return client.get_stream(url, handlers, kDownloadFailed, kReadFailed);
}

}  // namespace

Result<Json> prepare_linux_update(const Json* updater, const UpdatePrepareContext& ctx) {
  if (!updater) return config_error(kNoUpdater, ctx);
  const auto pubkey = updater->find("pubkey");
  // The type test must precede get_ref, which needs a value that really is a string.
  if (pubkey == updater->end() || !pubkey->is_string() || pubkey->get_ref<const std::string&>().empty())
    return config_error(kNoPubkey, ctx);
  const auto endpoints = updater->find("endpoints");
  if (endpoints == updater->end() || !endpoints->is_array() || endpoints->empty())
    return config_error(kNoEndpoints, ctx);
  ctx.diagnostics << kDiagnosticPrefix << "endpoints=" << dump_compact(*endpoints) << '\n';

  auto client = UpdateHttpClient::create();
  if (!client) return Error{std::string(kClientFailed) + client.error()};

  const std::optional<Json> manifest = fetch_manifest(client.value(), *endpoints, ctx);
  if (!manifest) return Error{std::string(kNoManifest)};
  TRY_ASSIGN(const std::optional<PackageOffer> offer, read_package_offer(*manifest, ctx.current_version));
  // Becomes a JSON null, a successful answer that means no update is offered.
  if (!offer) return nullptr;

  auto folder = open_package_folder(ctx.temp_dir);
  if (!folder) return Error{std::string(kFolderFailed) + folder.error()};
  const std::string name = package_file_name(offer->url);
  // The same text is recorded and answered to the caller, because the installation looks the
  // package up by the path it is given.
  const std::string path = utf8::lossy((folder.value().path / name).string());

  // Declared out here so that the descriptor outlives the download: the signature check reads the
  // file that was written, without opening the path again.
  unique_fd file;
  TRY(download_package(client.value(), offer->url, folder.value(), name, file, ctx));
  TRY_ASSIGN(const PackageDigest digest, check_package_signature(pubkey->get<std::string>(),
                                                                 offer->signature, file.get()));
  // Must stay behind the signature check. Installation compares the file with this digest, so
  // recording it earlier would let an unverified package pass.
  ctx.verified.remember(path, digest);
  return Json{{"version", offer->version}, {"path", path}};
}

}  // namespace palomir
