// Commands on files inside authorised folders and on local paths.
#include "app/command_results.hpp"
#include "app/command_table.hpp"
#include "files/base64_files.hpp"
#include "files/directory_listing.hpp"
#include "files/local_file_ops.hpp"
#include "files/readable_file.hpp"
#include "files/thumbnail.hpp"
#include "state/authorized_roots.hpp"

namespace palomir {
namespace {

// A path or data URL answered as a JSON string.
Result<Json> as_text(Result<std::string> r) {
  // The error passes on with its text unchanged, so the page sees what the file function reported.
  if (!r) return std::move(r).take_error();
  // Moves the string into the answer instead of copying it, which matters for a data URL that
  // carries a whole image.
  return Json(std::move(r).take());
}

}  // namespace

// In each entry the argument kinds stand in the order of the body's parameters, because the values
// are passed by position. Swapping two arg::Text entries, such as fileName and dataBase64, would
// still compile and hand each text to the wrong parameter.
void add_file_commands(std::vector<Command>& table) {
  table.push_back(async_command(
      "list_directory", "目录读取任务失败：",
      [](CommandContext& ctx, std::string root_id,
         std::optional<std::string> relative_path) -> Result<BlockingTextJob> {
        // The root id is turned into a path in the task, before any job exists. If that fails, the
        // call is rejected here and nothing is queued on the blocking pool.
        TRY_ASSIGN(std::filesystem::path root, authorized_root_path(ctx.state, root_id));
        // Root and relative path are captured by value because prepare has returned, and its
        // locals are gone, by the time the job runs. The job does not touch ctx.state. Its answer
        // is ready JSON text, so it goes through resolve_text and not through a Json value.
        return BlockingTextJob([root, relative_path] { return list_directory_blocking(root, relative_path); });
      },
      arg::Text{"rootId"}, arg::OptText{"relativePath"}));

  table.push_back(loop_command(
      "describe_file",
      [](CommandContext& ctx, std::string root_id, std::string relative_path) {
        return as_json(describe_file(ctx.state, root_id, relative_path));
      },
      arg::Text{"rootId"}, arg::Text{"relativePath"}));

  // As a loop command, this holds the event-loop thread until the body returns, so a large file
  // delays the other work on that thread.
  table.push_back(loop_command(
      "read_file_base64",
      [](CommandContext& ctx, std::string root_id, std::string relative_path) {
        return as_json(read_file_base64(ctx.state, root_id, relative_path));
      },
      arg::Text{"rootId"}, arg::Text{"relativePath"}));

  // Only relativePath may be left out, and it then reaches the body as an empty optional. The
  // other three are required, and the first one missing in reading order is the one whose error is
  // reported.
  table.push_back(loop_command(
      "write_file_base64",
      [](CommandContext& ctx, std::string root_id, std::optional<std::string> relative_path, std::string file_name,
         std::string data_base64) {
        return as_json(write_file_base64(ctx.state, root_id, relative_path, file_name, data_base64));
      },
      arg::Text{"rootId"}, arg::OptText{"relativePath"}, arg::Text{"fileName"}, arg::Text{"dataBase64"}));

  table.push_back(async_command(
      "read_file_thumbnail_data_url", "缩略图任务失败：",
      [](CommandContext& ctx, std::string root_id, std::string relative_path) -> Result<BlockingJob> {
        // Same split as in list_directory: the lookup that needs the shared state is done first,
        // and the job gets only the resulting path.
        TRY_ASSIGN(std::filesystem::path root, authorized_root_path(ctx.state, root_id));
        return BlockingJob([root, relative_path] { return as_text(read_file_thumbnail_blocking(root, relative_path)); });
      },
      arg::Text{"rootId"}, arg::Text{"relativePath"}));

  // Only the destination is given by root id and relative path; the source is a plain local path.
  // sourcePath is read first, so when both it and rootId are missing the error names sourcePath.
  table.push_back(loop_command(
      "copy_local_file_to_root",
      [](CommandContext& ctx, std::string source_path, std::string root_id, std::optional<std::string> relative_path) {
        return as_json(copy_local_file_to_root(ctx.state, source_path, root_id, relative_path));
      },
      arg::Text{"sourcePath"}, arg::Text{"rootId"}, arg::OptText{"relativePath"}));

  table.push_back(loop_command(
      "describe_local_path",
      [](CommandContext&, std::string path) { return as_json(describe_local_path(path)); }, arg::Text{"path"}));

  table.push_back(loop_command(
      "read_local_path_base64",
      [](CommandContext&, std::string path) { return as_json(read_local_path_base64(path)); }, arg::Text{"path"}));

  table.push_back(loop_command(
      "create_directory_path",
      [](CommandContext& ctx, std::string target_path) {
        return as_null(create_directory_path(ctx.state, target_path));
      },
      arg::Text{"targetPath"}));

  table.push_back(loop_command(
      "write_base64_file_to_path",
      [](CommandContext&, std::string target_path, std::string data_base64) {
        return as_null(write_base64_file_to_path(target_path, data_base64));
      },
      arg::Text{"targetPath"}, arg::Text{"dataBase64"}));

  // Success answers with the string the write returns, not with null as write_base64_file_to_path
  // does, so the page must read the result.
  table.push_back(loop_command(
      "write_text_file_to_directory",
      [](CommandContext& ctx, std::string target_dir, std::string file_name, std::string content) {
        return as_text(write_text_file_to_directory(ctx.state, target_dir, file_name, content));
      },
      arg::Text{"targetDir"}, arg::Text{"fileName"}, arg::Text{"content"}));

  table.push_back(loop_command(
      "move_file_to_directory",
      [](CommandContext& ctx, std::string source_path, std::string target_dir) {
        return as_text(move_file_to_directory(ctx.state, source_path, target_dir));
      },
      arg::Text{"sourcePath"}, arg::Text{"targetDir"}));

  table.push_back(loop_command(
      "chat_file_directory",
      [](CommandContext&, std::string conversation_key) { return as_text(chat_file_directory(conversation_key)); },
      arg::Text{"conversationKey"}));
}

}  // namespace palomir
