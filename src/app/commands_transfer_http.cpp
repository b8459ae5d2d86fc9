// Downloads from URLs, uploads to URLs and the chat attachment upload.
#include "app/command_results.hpp"
#include "app/command_table.hpp"
#include "app/counters.hpp"
#include "http_client/chat_attachment.hpp"
#include "http_client/url_download.hpp"
#include "http_client/url_download_to_folder.hpp"
#include "http_client/url_upload.hpp"
#include "state/authorized_roots.hpp"

namespace palomir {
namespace {

// These prefixes are used only when a job throws. A save_url_to_path_with_progress job that throws
// "disk" rejects with kSaveJobFailed followed by "task `save_url_to_path_with_progress` panicked:
// disk". An error the job returns is sent without the prefix.
constexpr std::string_view kSaveJobFailed = "保存任务异常结束：";
constexpr std::string_view kReceiveJobFailed = "文件接收任务异常结束：";
constexpr std::string_view kSendJobFailed = "文件发送任务异常结束：";

// The page gets a bare JSON number here, not a record, so as_json with its to_json call is not
// used.
Result<Json> as_number(Result<std::uint64_t> r) {
  if (!r) return std::move(r).take_error();
  return Json(r.value());
}

// A target the user chose to replace is replaced; any other keeps what is there.
ExistingFile existing_file(std::optional<bool> replace_existing) {
  // Absent, null and false all mean keep; only an explicit true replaces the target.
  return replace_existing.value_or(false) ? ExistingFile::kReplace : ExistingFile::kKeep;
}

}  // namespace

void add_http_commands(std::vector<Command>& table) {
  table.push_back(async_command(
      "download_url_to_path", kSaveJobFailed,
      [](CommandContext& ctx, std::string url, std::string target, std::optional<std::string> authorization,
         std::optional<std::uint64_t> total, std::optional<bool> replace) -> Result<BlockingJob> {
        // The job takes its own copy of the partial_writers handle and of each argument, so it
        // holds no reference to prepare's locals or to ctx. This form passes neither a progress
        // channel nor a cancel check.
        return BlockingJob([=, writers = ctx.state.partial_writers] {
          return as_json(download_url_to_file(url, target, authorization, total, existing_file(replace), *writers));
        });
      },
      arg::Text{"downloadUrl"}, arg::Text{"targetPath"}, arg::OptText{"authorization"},
      arg::OptU64{"totalSize"}, arg::OptBool{"replaceExisting"}));

  table.push_back(async_command(
      "save_url_to_path_with_progress", kSaveJobFailed,
      [](CommandContext& ctx, std::string url, std::string target, std::optional<std::string> authorization,
         std::optional<std::uint64_t> total, std::optional<bool> replace, ProgressChannel channel,
         std::optional<std::string> transfer) -> Result<BlockingJob> {
        // Taken when the task first runs: a cancel or reload from here on stops the download.
        // A stop of the transfer's name stops it whenever it came.
        const CancelCheck page_load(page_load_generation);
        // Both checks are made in prepare and copied into the job, so the wait for a pool thread
        // is covered too. If the generation is 4 here and a cancel advances it to 5 while the job
        // is still queued, the job starts with a check that already counts as cancelled.
        const CancelCheck cancel(cancel_generation, &stopped_transfers, transfer.value_or(""));
        return BlockingJob([=, writers = ctx.state.partial_writers] {
          // The same two checks feed the progress callback and the stop check, so reporting and
          // stopping are judged from the same starting point.
          const DownloadProgress progress = download_progress_callback(channel, page_load, cancel);
          return as_json(download_url_with_progress(url, target, authorization, total, existing_file(replace),
                                                    *writers, progress, kDownloadTimeouts,
                                                    download_stop_check(page_load, cancel)));
        });
      },
      arg::Text{"downloadUrl"}, arg::Text{"targetPath"}, arg::OptText{"authorization"},
      arg::OptU64{"totalSize"}, arg::OptBool{"replaceExisting"}, arg::Channel{"onProgress"},
      arg::OptText{"transfer"}));

  // The root id is passed on unresolved, so the body works with ctx.state on a pool thread while
  // the event loop keeps running. What it uses there must stand access from both threads, and the
  // command context must outlive the job.
  table.push_back(off_loop_command(
      "write_file_from_url",
      [](CommandContext& ctx, std::string root_id, std::optional<std::string> relative_path,
         std::string file_name, std::string url) {
        return as_json(write_file_from_url_body(ctx.state, root_id, relative_path, file_name, url));
      },
      arg::Text{"rootId"}, arg::OptText{"relativePath"}, arg::Text{"fileName"}, arg::Text{"downloadUrl"}));

  table.push_back(async_command(
      "write_file_from_url_resumable", kReceiveJobFailed,
      [](CommandContext& ctx, std::string root_id, std::optional<std::string> relative_path,
         std::string file_name, std::string transfer_id, std::uint64_t total,
         std::string url) -> Result<BlockingJob> {
        // Root, file name and transfer id are settled into paths in the task, and a failure
        // rejects the call before a job is queued. The job then needs only the paths, the URL and
        // the size. Unlike the other downloads, totalSize is required.
        TRY_ASSIGN(ResumablePaths paths,
                   prepare_resumable_target(ctx.state, root_id, relative_path, file_name, transfer_id));
        return BlockingJob([=, writers = ctx.state.partial_writers] {
          return as_json(write_file_from_url_resumable_blocking(url, total, paths, *writers));
        });
      },
      arg::Text{"rootId"}, arg::OptText{"relativePath"}, arg::Text{"fileName"}, arg::Text{"transferId"},
      arg::U64{"totalSize"}, arg::Text{"downloadUrl"}));

  table.push_back(async_command(
      "upload_file_to_url", kSendJobFailed,
      [](CommandContext& ctx, std::string root_id, std::string relative_path, std::string url,
         std::optional<std::uint64_t> offset, ProgressChannel channel) -> Result<BlockingJob> {
        TRY_ASSIGN(std::filesystem::path root, authorized_root_path(ctx.state, root_id));
        return BlockingJob([=] {
          // The counter itself is passed, not a check made in prepare, so a starting generation
          // can be read only once the job is running. Being a global, cancel_generation is used by
          // reference here and is not among the captured copies.
          return as_json(upload_file_to_url_blocking(root, relative_path, url, offset, channel, cancel_generation));
        });
      },
      arg::Text{"rootId"}, arg::Text{"relativePath"}, arg::Text{"uploadUrl"}, arg::OptU64{"offset"},
      arg::Channel{"onProgress"}));

  table.push_back(async_command(
      "upload_local_file_to_url", kSendJobFailed,
      [](CommandContext&, std::string path, std::string url, std::optional<std::string> content_type,
         std::optional<std::uint64_t> offset, std::optional<ProgressChannel> channel,
         std::optional<std::string> transfer) -> Result<BlockingJob> {
        // No root is involved, so prepare has nothing to look up and leaves the whole upload,
        // errors included, to the job.
        return BlockingJob([=] {
          // Ties the upload to both ways of cancelling: the shared generation and, when the page
          // gave a name, the stop of that one transfer. The source is a local of the job, so it
          // lives exactly as long as the upload call that uses it.
          const CancelSource cancel(cancel_generation, stopped_transfers, transfer.value_or(""));
          return as_number(upload_local_file_to_url_blocking(path, url, content_type, offset, channel, cancel));
        });
      },
      arg::Text{"path"}, arg::Text{"uploadUrl"}, arg::OptText{"contentType"}, arg::OptU64{"offset"},
      arg::OptChannel{"onProgress"}, arg::OptText{"transfer"}));

  // upload_chat_attachment already returns a result the command can answer with, so no as_json or
  // as_number wraps it. All four texts are read on the loop, and a missing one rejects the call
  // before the pool is used.
  table.push_back(off_loop_command(
      "upload_local_chat_file",
      [](CommandContext&, std::string path, std::string url, std::string authorization,
         std::string client_id) { return upload_chat_attachment(path, url, authorization, client_id); },
      arg::Text{"path"}, arg::Text{"uploadUrl"}, arg::Text{"authorization"}, arg::Text{"clientId"}));
}

}  // namespace palomir
