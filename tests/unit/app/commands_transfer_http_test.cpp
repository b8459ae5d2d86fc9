// The seven transfer commands through the real dispatcher, against a loopback server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>
#include <thread>

#include "app/counters.hpp"
#include "base/unique_fd.hpp"
#include "http_client/url_download.hpp"
#include "progress/transfer_progress.hpp"
#include "support/fake_host.hpp"
#include "support/file_tree.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

using namespace std::chrono_literals;
using test::Answer;
using test::CommandRunner;
using test::HttpReply;
using test::HttpRequest;
using test::LoopbackHttpServer;
using test::pattern;

// Follows the cancel message only when some bytes were already saved; a save stopped before its
// first byte answers the message alone.
const std::string kSuffix = "；已保存部分已保留，下次可继续。";
// A phone's 251-byte name: 83 Chinese characters of three bytes each, and ".b".
const std::string kPhonesLongName = test::repeat("长", 83) + ".b";

// Puts the folder straight into the runner's list of roots. The canonical path serves as both its
// id and its path, which is why the tests compute their rootId the same way. The folder must
// exist, as canonical throws otherwise.
void authorise(CommandRunner& runner, const std::filesystem::path& root) {
  const std::string text = std::filesystem::canonical(root).string();
  ASSERT_TRUE(runner.state.authorized_roots->with(
      [&](std::vector<AuthorizedRoot>& roots) { roots.push_back({text, "share", text}); }));
}

// The source is slowed to about 1.3 seconds (32 pieces, 40 ms apart) so that a stop lands in the
// middle of the download. Three different events must end it with the same message and keep what
// was saved.
TEST(TransferCommands, SaveWithProgressStopsOnCancelReloadOrLostPage) {
  const std::string content = pattern(256 * 1024);
  LoopbackHttpServer server([&](const HttpRequest& r) {
    HttpReply reply = serve_file(r, content);
    reply.piece_size = 8 * 1024;  // 32 pieces, 40 ms apart
    reply.piece_delay = 40ms;
    return reply;
  });
  struct Case {
    const char* what;
    std::function<void(CommandRunner&)> before_call;
    std::function<void(CommandRunner&)> during;
    std::string error;  // empty: saved whole
  };
  // The save compares against the generations it took at its start, so a cancel that advanced the
  // counter earlier goes unnoticed, while the same advance made during the download stops it.
  const std::vector<Case> cases = {
      {"runs to its end", {}, {}, ""},
      {"a cancel before the call does not stop it", [](auto&) { cancel_generation.advance(); }, {}, ""},
      {"cancel", {}, [](auto&) { cancel_generation.advance(); }, "保存操作已取消。" + kSuffix},
      {"page reload", {}, [](auto&) { page_load_generation.advance(); }, "保存操作已取消。" + kSuffix},
      {"records no longer delivered", {}, [](CommandRunner& r) { r.host.deliver = false; },
       "保存操作已取消。" + kSuffix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    CommandRunner runner;
    if (c.before_call) c.before_call(runner);
    const auto target = dir / "save" / "movie.bin";
    // The call returns only when the save ends, so it runs on its own thread while this one
    // triggers the stop. The lambda borrows locals, which is sound because the future of
    // std::async waits for the call in its destructor, even when an assertion leaves early.
    auto answer = std::async(std::launch::async, [&] {
      return runner.call("save_url_to_path_with_progress",
                         Json{{"downloadUrl", server.url("/m")},
                              {"targetPath", target.string()},
                              {"onProgress", "__CHANNEL__:5"}});
    });
    if (c.during) {
      // Once the first record is out the download runs with its generations taken: what
      // happens from here on must stop it, however late a loaded machine started it.
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      // Running into the deadline is not reported here: the loop just ends, and the check for an
      // empty channel further down fails instead.
      while (runner.host.channel(5).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
      c.during(runner);
    }
    const Answer a = answer.get();
    const auto records = runner.host.channel(5);
    ASSERT_FALSE(records.empty());
    // The target is new, so the first record starts at zero bytes, with the total already known
    // from the answer's head.
    EXPECT_EQ(records.front(), (Json{{"savedBytes", 0}, {"totalBytes", content.size()}, {"percent", 0}}));
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << a.error;
      EXPECT_EQ(a.value, (Json{{"path", target.string()}, {"size", content.size()}}));
      EXPECT_EQ(test::read_file(target), content);
      EXPECT_EQ(records.back(), (Json{{"savedBytes", content.size()}, {"totalBytes", content.size()},
                                      {"percent", 100}}));
    } else {
      ASSERT_FALSE(a.ok);
      EXPECT_EQ(a.error, c.error);
      // The unfinished file lies beside the target under a hidden name. It must be shorter than
      // the content, or the stop came too late to prove anything, and must be an exact prefix of
      // it, since a later save continues from its end.
      const auto kept = test::read_file(dir / "save" / ".movie.bin.palomir.part");
      EXPECT_LT(kept.size(), content.size());
      EXPECT_EQ(kept, content.substr(0, kept.size()));
    }
  }
}

// Longest a stop may take while no byte moves: the page's overlay waits for it.
constexpr auto kStopWithin = 1s;
// Far beyond any step of the cases; a wait this long names what did not come.
constexpr auto kStepLimit = 30s;

// Waits for `done`, looking every few milliseconds; false once `limit` passed first.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // The condition is looked at before the clock, so it gets at least one look even with a limit of
  // zero, and one that holds on the first look costs no sleep.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A port on 127.0.0.1 whose listen queue one connection fills: the kernel drops every further
// connection request, so a client waits there as it does for a peer that never answers.
struct UnansweredPort {
  // The order matters: binding to port 0 lets the kernel choose a free port, getsockname then
  // writes that port into the address, and only then can the second socket connect to it. That
  // connection is not accepted, so it keeps the queue of length 0 full.
  UnansweredPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length);
    ::listen(listener.get(), 0);
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::connect(queued.get(), reinterpret_cast<sockaddr*>(&address), length);
  }
  std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port) + std::string(path); }

  // Both sockets live as long as the object. Were the listener closed, a client would be refused
  // at once instead of waiting for an answer.
  unique_fd listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  unique_fd queued{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  std::uint16_t port = 0;
};

// A save or an upload that the page names stops when a stop of that name comes, at whatever
// step it is: before its command has started, while it connects to a peer that never answers,
// or while no byte moves because the source stalled or the receiver takes nothing. Other names
// leave it alone.
TEST(TransferCommands, AStopReachesTheSaveOrUploadItNamesAtAnyStep) {
  const std::string content = pattern(256 * 1024);
  LoopbackHttpServer server([&](const HttpRequest& r) -> HttpReply {
    // The gate at offset 0 lets the head out but no byte of the body, so the save knows the total
    // and then waits with nothing on disk.
    if (r.target == "/stalled-source") {
      HttpReply reply = serve_file(r, content);
      reply.holds = {{0, std::make_shared<test::Gate>()}};  // never opened
      return reply;
    }
    // The server leaves the body unread and holds its answer back, so the upload can neither
    // finish sending nor learn a result within the time of the case.
    if (r.target == "/stalled-receiver") {
      HttpReply reply = test::reply_text(201, "Created", "{}");
      reply.ignore_body = true;
      reply.stall_before_head = kStepLimit;
      return reply;
    }
    if (r.method == "POST") return test::reply_text(201, "Created", "{}");
    return serve_file(r, content);
  });
  // With little room on the receiving side, the 8 MiB upload soon fills what the sockets can hold
  // and comes to a standstill. A small file would fit into the buffers and be sent whole.
  server.shrink_receive_buffer();
  const UnansweredPort unanswered;
  test::TempDir dir;
  const auto local = dir.write("big.bin", pattern(8 * 1024 * 1024));
  struct Case {
    const char* what;
    bool save;  // else an upload
    std::string target;
    std::string name;                        // the transfer's own; empty: none given
    std::optional<std::string> stop_before;  // the stop's name before the call ("": none)
    std::optional<std::string> stop_while;   // the same once no byte moves
    std::string error;                       // empty: it runs to its end
  };
  // No save here is stopped after its first byte, so its message comes without the note on kept
  // data. Uploads put their own prefix before the cancel message.
  const std::vector<Case> cases = {
      {"a save stopped by its name before it began fetches nothing", true, "/f", "s-1", "s-1", {},
       "保存操作已取消。"},
      {"a save named otherwise runs to its end", true, "/f", "s-2", "another", {}, ""},
      {"a save stopped by its name while its source stalls", true, "/stalled-source", "s-3", {}, "s-3",
       "保存操作已取消。"},
      {"a save without a name stopped while its source stalls", true, "/stalled-source", "", {}, "",
       "保存操作已取消。"},
      {"an upload stopped by its name before it began sends no byte", false, "/up", "u-1", "u-1", {},
       "上传本地文件失败：传输操作已取消。"},
      {"an upload named otherwise runs to its end", false, "/up", "u-2", "another", {}, ""},
      {"an upload stopped by its name while the receiver takes nothing", false, "/stalled-receiver", "u-3", {},
       "u-3", "上传本地文件失败：传输操作已取消。"},
      {"an upload stopped by its name while it connects to a peer that never answers", false, "<unanswered>", "u-4",
       {}, "u-4", "上传本地文件失败：传输操作已取消。"},
  };
  int channel = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CommandRunner runner;
    // An empty name leaves the argument out, which makes it the plain cancel that also reaches a
    // save without a name.
    const auto stop = [&](const std::string& name) {
      return runner.call("cancel_active_transfer", name.empty() ? Json::object() : Json{{"transfer", name}});
    };
    // This stop arrives before the transfer exists, so its name has to be remembered until a
    // transfer that carries it starts. "another" must not touch s-2 or u-2.
    if (c.stop_before) ASSERT_TRUE(stop(*c.stop_before).ok);
    // The server is shared by all cases, so the count marks where this case's own requests begin.
    const std::size_t requests_before = server.requests().size();
    // Raising the number here gives each case its own file and its own channel; the reference on
    // the next line must come after it to name the same number.
    const auto target = dir / ("saved-" + std::to_string(++channel) + ".bin");
    const std::string channel_ref = "__CHANNEL__:" + std::to_string(channel);
    const std::string url = c.target == "<unanswered>" ? unanswered.url("/up") : server.url(c.target);
    Json args = c.save ? Json{{"downloadUrl", url}, {"targetPath", target.string()}, {"onProgress", channel_ref}}
                       : Json{{"path", local.string()}, {"uploadUrl", url}, {"onProgress", channel_ref}};
    if (!c.name.empty()) args["transfer"] = c.name;
    // runner, args and c are borrowed by the thread. They are declared before the future, so they
    // outlive it, and its destructor waits for the call if an assertion fails first.
    auto answer = std::async(std::launch::async,
                             [&] { return runner.call(c.save ? "save_url_to_path_with_progress" : "upload_local_file_to_url", args); });
    auto stopped_at = std::chrono::steady_clock::now();
    if (c.stop_while) {
      const auto records = [&] { return runner.host.channel(channel).size(); };
      if (c.save) {
        // The first record comes with the answer's head, after which the source sends nothing.
        ASSERT_TRUE(wait_until([&] { return records() > 0; }, kStepLimit)) << "no record of the head";
      } else {
        // The body is read only as the socket takes it: once no record came for a few
        // throttle intervals, the sender waits on a receiver that takes nothing.
        std::size_t seen = 0;
        // The clock restarts with each new record, and keeps restarting until there is a first
        // one, so an upload that has not begun does not count as quiet. Records are throttled, so
        // a gap of one interval is normal; more than three without a record means that nothing
        // moves.
        auto quiet_since = std::chrono::steady_clock::now();
        ASSERT_TRUE(wait_until([&] {
          const auto now = std::chrono::steady_clock::now();
          if (records() != seen || seen == 0) {
            seen = records();
            quiet_since = now;
          }
          return now - quiet_since > 3 * kProgressInterval;
        }, kStepLimit)) << "the upload never stopped moving";
      }
      // Taken again just before the stop, so that the failure message measures from the stop and
      // not from the start of the call.
      stopped_at = std::chrono::steady_clock::now();
      ASSERT_TRUE(stop(*c.stop_while).ok);
    }
    // After a stop during the transfer the call has one second to return. The other cases get the
    // long limit, since they may have a whole file to move.
    ASSERT_EQ(answer.wait_for(c.stop_while ? std::chrono::duration_cast<std::chrono::milliseconds>(kStopWithin) : kStepLimit),
              std::future_status::ready)
        << "still running " << (std::chrono::steady_clock::now() - stopped_at) / 1ms << " ms after its stop";
    const Answer a = answer.get();
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << a.error;
      if (c.save) {
        EXPECT_EQ(test::read_file(target), content);
      }
      continue;
    }
    ASSERT_FALSE(a.ok) << "it ran to its end after its stop";
    EXPECT_EQ(a.error, c.error);
    // A save stopped in advance must end before it touches the network or the disk: no new request
    // and no partial file.
    if (c.stop_before && c.save) {
      EXPECT_EQ(server.requests().size(), requests_before) << "a stopped save asked for its file";
      EXPECT_FALSE(std::filesystem::exists(partial_path_for(target)));
    }
    // An upload stopped in advance may still have reached the server with a request, so the number
    // is not checked, only that each request since the mark has an empty body.
    if (c.stop_before && !c.save) {
      for (std::size_t i = requests_before; i < server.requests().size(); ++i)
        EXPECT_EQ(server.requests()[i].body, "") << "a stopped upload sent bytes";
    }
  }
}

// Both saves to a local path answer the file they wrote: the chosen name when the page asks
// to replace what is there, else the next free name beside it. A name too long for one folder
// entry is cut alike either way, and the answer names the cut file.
TEST(TransferCommands, SavesAnswerTheFileTheyWrote) {
  const std::string content = pattern(1500);
  LoopbackHttpServer server([&](const HttpRequest& r) { return serve_file(r, content); });
  // 90 three-byte characters: 274 bytes with ".pdf", so the stem keeps 83 (82 beside " (1)").
  const std::string long_name = test::repeat("长", 90) + ".pdf";
  // A folder entry holds 255 bytes. 83 characters and ".pdf" make 249 + 4 = 253, and one more
  // character would make 256.
  const std::string long_cut = test::repeat("长", 83) + ".pdf";
  // The number takes four bytes more: 82 characters give 246 + 4 + 4 = 254, while 83 would give
  // 257. The stem is therefore cut again for the numbered name.
  const std::string long_next = test::repeat("长", 82) + " (1).pdf";
  struct Case {
    const char* what;
    const char* command;
    Json replace_existing;  // null: not given
    std::string target;     // the name the page asks for
    std::string existing;   // the name that already holds a file
    std::string written;
  };
  const std::vector<Case> cases = {
      {"asked to replace", "save_url_to_path_with_progress", true, "report.pdf", "report.pdf", "report.pdf"},
      {"not asked", "save_url_to_path_with_progress", nullptr, "report.pdf", "report.pdf", "report (1).pdf"},
      {"asked not to", "download_url_to_path", false, "report.pdf", "report.pdf", "report (1).pdf"},
      {"asked to replace, without progress", "download_url_to_path", true, "report.pdf", "report.pdf",
       "report.pdf"},
      {"a long name, asked to replace", "save_url_to_path_with_progress", true, long_name, long_cut, long_cut},
      {"a long name, asked to replace, without progress", "download_url_to_path", true, long_name, long_cut,
       long_cut},
      {"a long name, not asked", "save_url_to_path_with_progress", nullptr, long_name, long_cut, long_next},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    CommandRunner runner;
    // For the long names the earlier file already has the cut name, so the clash appears only once
    // the requested name was shortened. This shows that the search for a free name runs on the cut
    // form.
    dir.write(c.existing, "earlier");
    // Both commands get the same arguments, including a channel for the one that saves without
    // progress.
    Json args{{"downloadUrl", server.url("/r")}, {"targetPath", (dir / c.target).string()},
              {"totalSize", content.size()}, {"onProgress", "__CHANNEL__:3"}};
    // Null means that the key is left out altogether, which must act like an explicit false: the
    // new file goes beside the old one.
    if (!c.replace_existing.is_null()) args["replaceExisting"] = c.replace_existing;
    const Answer a = runner.call(c.command, args);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, (Json{{"path", (dir / c.written).string()}, {"size", content.size()}}));
    EXPECT_EQ(test::read_file(dir / c.written), content);
    // When the save went to another name, the earlier file must be untouched; when it replaced the
    // file, the old content must be gone.
    EXPECT_EQ(test::read_file(dir / c.existing), c.written == c.existing ? content : "earlier");
  }
}

TEST(TransferCommands, DownloadsIntoAuthorisedFolders) {
  const std::string content = pattern(3000);
  LoopbackHttpServer server([&](const HttpRequest& r) -> HttpReply {
    // Without an announced length, a connection closed after 1000 bytes looks like a normal end of
    // the body. Only the totalSize that the resumable command is given reveals that 2000 bytes are
    // missing.
    if (r.target == "/short") {
      HttpReply reply = serve_file(r, content);
      reply.content_length.reset();
      reply.drop_after = 1000;
      return reply;
    }
    // Here the head still promises 3000 bytes, so the client can tell from the answer itself that
    // the body was cut.
    if (r.target == "/dropped") {
      HttpReply reply = serve_file(r, content);
      reply.drop_after = 1000;
      return reply;
    }
    // A chunked body ends with a chunk of length zero. Closing after 1000 bytes leaves that out,
    // which must count as incomplete although no length was announced.
    if (r.target == "/chunked-cut") {
      HttpReply reply = serve_file(r, content);
      reply.content_length.reset();
      reply.chunked = true;
      reply.drop_after = 1000;
      return reply;
    }
    if (r.target == "/missing") return test::reply_text(404, "Not Found", "");
    return serve_file(r, content);
  });
  test::TempDir dir;
  const auto root = dir / "share";
  std::filesystem::create_directories(root / "in");
  dir.write("share/in/a.bin", "already here");
  dir.write("share/file.txt", "x");
  CommandRunner runner;
  authorise(runner, root);
  // canonical needs the folder to exist, so this comes after it was created. The result is the id
  // under which authorise entered it.
  const std::string root_id = std::filesystem::canonical(root).string();

  struct Case {
    const char* what;
    Json args;
    std::string error;         // empty: succeeds
    std::string saved_as;      // relative path answered
  };
  // Answered paths are relative to the root and use backslashes, as in "in\a (1).bin". A
  // relativePath of blanks means the root itself, and the question mark in "b?.bin" is dropped. Of
  // the long names, 83 characters and ".b" make 251 bytes and stay whole, while 90 and ".bin"
  // would make 274 and are cut to 253.
  const std::vector<Case> cases = {
      {"into a sub-folder, beside a file of the same name",
       {{"rootId", root_id}, {"relativePath", "in"}, {"fileName", "a.bin"}, {"downloadUrl", server.url("/f")}},
       "", "in\\a (1).bin"},
      {"into the folder itself, name made safe",
       {{"rootId", root_id}, {"relativePath", "  "}, {"fileName", "b?.bin"}, {"downloadUrl", server.url("/f")}},
       "", "b.bin"},
      {"out of the folder",
       {{"rootId", root_id}, {"relativePath", ".."}, {"fileName", "c.bin"}, {"downloadUrl", server.url("/f")}},
       "拒绝写入未授权路径。", ""},
      {"a file as the folder",
       {{"rootId", root_id}, {"relativePath", "file.txt"}, {"fileName", "c.bin"}, {"downloadUrl", server.url("/f")}},
       "只能上传到文件夹。", ""},
      {"unknown folder", {{"rootId", "/nope"}, {"fileName", "c.bin"}, {"downloadUrl", server.url("/f")}},
       "目录未授权。", ""},
      {"refused download", {{"rootId", root_id}, {"fileName", "d.bin"}, {"downloadUrl", server.url("/missing")}},
       "临时文件保存失败：404 Not Found", ""},
      {"connection dropped before the announced length",
       {{"rootId", root_id}, {"fileName", "e.bin"}, {"downloadUrl", server.url("/dropped")}},
       "临时文件下载不完整，请重试。", ""},
      {"a chunked body cut before its last chunk",
       {{"rootId", root_id}, {"fileName", "g.bin"}, {"downloadUrl", server.url("/chunked-cut")}},
       "临时文件下载不完整，请重试。", ""},
      {"a phone's 251-byte name is kept whole; its temporary name is cut to fit",
       {{"rootId", root_id}, {"fileName", kPhonesLongName}, {"downloadUrl", server.url("/f")}}, "",
       kPhonesLongName},
      {"a name longer than a folder entry loses characters, not its extension",
       {{"rootId", root_id}, {"fileName", test::repeat("长", 90) + ".bin"}, {"downloadUrl", server.url("/f")}}, "",
       test::repeat("长", 83) + ".bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = runner.call("write_file_from_url", c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(a.ok);
      EXPECT_EQ(a.error, c.error);
      continue;
    }
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["id"], c.saved_as);
    EXPECT_EQ(a.value["relative_path"], c.saved_as);
    EXPECT_EQ(a.value["size"], content.size());
    EXPECT_EQ(a.value["kind"], "other");
  }
  // The name was taken, so the download had to go beside the file without changing it.
  EXPECT_EQ(test::read_file(root / "in" / "a.bin"), "already here");
  EXPECT_EQ(test::read_file(root / "in" / "a (1).bin"), content);
  // No temporary is left behind, whether the download worked or not.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    EXPECT_FALSE(e.path().filename().string().ends_with(".download")) << e.path();

  // The resumable form: a short answer keeps the partial, the next call completes it.
  const Json resumable = {{"rootId", root_id},   {"fileName", "big.bin"}, {"transferId", "t-1"},
                          {"totalSize", 3000},    {"downloadUrl", server.url("/short")}};
  // The server sends 1000 of the 3000 bytes and closes. The call fails, yet what it received stays
  // on disk for the next one.
  const Answer short_answer = runner.call("write_file_from_url_resumable", resumable);
  ASSERT_FALSE(short_answer.ok);
  EXPECT_EQ(short_answer.error, "文件尚未传输完成，已接收 1000 / 3000 字节。");
  // Only the address changes. Folder, file name, transfer id and total stay the same, so the
  // second call finds the partial file of the first.
  Json rest = resumable;
  rest["downloadUrl"] = server.url("/f");
  const Answer done = runner.call("write_file_from_url_resumable", rest);
  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_EQ(done.value["relative_path"], "big.bin");
  EXPECT_EQ(test::read_file(root / "big.bin"), content);
  // The Range header shows that the second call asked for the rest from byte 1000 on instead of
  // starting over, and the content compared above shows that both pieces were joined correctly.
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=1000-");
  // A relay upload of a phone's long name: its partial file's name is cut to
  // fit, the file keeps the name.
  const Json long_name = {{"rootId", root_id},
                          {"relativePath", "in"},
                          {"fileName", kPhonesLongName},
                          {"transferId", "7d0f2c4e-93a1-4b8e-a6f5-0c2d9e8b1a73"},
                          {"totalSize", 3000},
                          {"downloadUrl", server.url("/short")}};
  // This call is meant to fail: it leaves 1000 bytes under the shortened partial name, and the
  // next one must arrive at that same name to finish the file.
  ASSERT_FALSE(runner.call("write_file_from_url_resumable", long_name).ok);
  Json long_rest = long_name;
  long_rest["downloadUrl"] = server.url("/f");
  const Answer long_done = runner.call("write_file_from_url_resumable", long_rest);
  ASSERT_TRUE(long_done.ok) << long_done.error;
  EXPECT_EQ(long_done.value["relative_path"], "in\\" + kPhonesLongName);
  EXPECT_EQ(test::read_file(root / "in" / kPhonesLongName), content);
  // The resumable form has the same bound as the plain one: a relativePath that climbs out of the
  // root is refused.
  const Answer outside = runner.call("write_file_from_url_resumable",
                                     Json{{"rootId", root_id}, {"relativePath", ".."}, {"fileName", "x"},
                                          {"transferId", "t"}, {"totalSize", 1}, {"downloadUrl", server.url("/f")}});
  EXPECT_EQ(outside.error, "拒绝写入未授权路径。");
}

TEST(TransferCommands, UploadsAnswerTheirRecordsAndSizes) {
  LoopbackHttpServer server([](const HttpRequest&) { return test::reply_text(201, "Created", "{}"); });
  test::TempDir dir;
  const auto root = dir / "share";
  dir.write("share/docs/report.pdf", pattern(1000));
  const auto local = dir.write("ten.bin", "0123456789");
  CommandRunner runner;
  authorise(runner, root);
  const std::string root_id = std::filesystem::canonical(root).string();

  // The upload starts at byte 400 of 1000, so its first record already says 40 percent. The answer
  // gives the size of the whole file, not the 600 bytes sent, and repeats the path with its
  // backslash.
  const Answer record = runner.call("upload_file_to_url", Json{{"rootId", root_id},
                                                               {"relativePath", "docs\\report.pdf"},
                                                               {"uploadUrl", server.url("/up")},
                                                               {"offset", 400},
                                                               {"onProgress", "__CHANNEL__:9"}});
  ASSERT_TRUE(record.ok) << record.error;
  EXPECT_EQ(record.value["relative_path"], "docs\\report.pdf");
  EXPECT_EQ(record.value["content_type"], "application/pdf");
  EXPECT_EQ(record.value["size"], 1000);
  EXPECT_EQ(runner.host.channel(9).front(), (Json{{"savedBytes", 400}, {"totalBytes", 1000}, {"percent", 40}}));
  EXPECT_EQ(server.requests().back().header("X-Palomir-Content-Type"), "application/pdf");

  struct Case {
    const char* what;
    std::string command;
    Json args;
    Json value;
    std::string error;
  };
  // Both local uploads answer 10, the size of the file, whether they began at byte 4 or at 0. The
  // last two cases are refused because of the folder or the path.
  const std::vector<Case> cases = {
      {"local file from offset 4", "upload_local_file_to_url",
       {{"path", local.string()}, {"uploadUrl", server.url("/up")}, {"offset", 4}, {"onProgress", "__CHANNEL__:2"}},
       10, ""},
      {"local file without offset", "upload_local_file_to_url",
       {{"path", local.string()}, {"uploadUrl", server.url("/up")}, {"onProgress", "__CHANNEL__:3"}}, 10, ""},
      {"file outside the folder", "upload_file_to_url",
       {{"rootId", root_id}, {"relativePath", "../ten.bin"}, {"uploadUrl", server.url("/up")},
        {"onProgress", "__CHANNEL__:1"}},
       nullptr, "拒绝读取未授权路径。"},
      {"unknown folder", "upload_file_to_url",
       {{"rootId", "/none"}, {"relativePath", "x"}, {"uploadUrl", server.url("/up")}, {"onProgress", "__CHANNEL__:1"}},
       nullptr, "目录未授权。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = runner.call(c.command, c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << a.error;
      EXPECT_EQ(a.value, c.value);
    } else {
      ASSERT_FALSE(a.ok);
      EXPECT_EQ(a.error, c.error);
    }
  }
  // Request 0 was the report and request 1 is the first case of the table, so the order of the
  // cases matters here. From offset 4, "0123456789" leaves "456789".
  EXPECT_EQ(server.requests()[1].body, "456789");
  // A local upload reports the bytes sent, from its offset to the whole file.
  const auto from_offset = runner.host.channel(2);
  ASSERT_FALSE(from_offset.empty());
  EXPECT_EQ(from_offset.front(), (Json{{"savedBytes", 4}, {"totalBytes", 10}, {"percent", 40}}));
  EXPECT_EQ(from_offset.back(), (Json{{"savedBytes", 10}, {"totalBytes", 10}, {"percent", 100}}));
}

// The parts of a multipart/form-data body: (headers, content) per part.
std::vector<std::pair<std::string, std::string>> multipart_parts(const HttpRequest& r) {
  // Expects a Content-Type with a boundary parameter; the 9 skips the text "boundary=". In the
  // body each delimiter is that value with two dashes before it.
  const std::string type = r.header("Content-Type").value_or("");
  const std::string boundary = "--" + type.substr(type.find("boundary=") + 9);
  std::vector<std::pair<std::string, std::string>> parts;
  std::size_t at = r.body.find(boundary);
  while (at != std::string::npos) {
    const std::size_t start = at + boundary.size();
    // Two more dashes after the delimiter mark the end of the whole body; after any other
    // delimiter comes a line break and a part.
    if (r.body.compare(start, 2, "--") == 0) break;
    const std::size_t head_end = r.body.find("\r\n\r\n", start);
    // The line break before the next delimiter belongs to the delimiter, so searching for both
    // together keeps it out of the content. For "--B\r\nH\r\n\r\nxy\r\n--B--", start is 3,
    // head_end 6 and next 12, which gives the headers "H" and the content "xy".
    const std::size_t next = r.body.find("\r\n" + boundary, head_end);
    parts.emplace_back(r.body.substr(start + 2, head_end - start - 2),
                       r.body.substr(head_end + 4, next - head_end - 4));
    // Skips the line break so that the next round begins on the delimiter itself: 12 + 2 = 14 in
    // the example, where the closing dashes then end the loop.
    at = next + 2;
  }
  return parts;
}

TEST(TransferCommands, ChatAttachmentIsOneMultipartFilePart) {
  test::TempDir dir;
  const std::string content = pattern(5000);
  const auto file = dir.write("季度报告.pdf", content);
  std::filesystem::create_directory(dir / "folder");
  // The handler borrows this variable and answers with whatever it holds at that moment, so a case
  // sets its reply by assigning to it between uploads. Declared before the server, it also
  // outlives it.
  HttpReply next = test::reply_text(200, "OK", R"({"id":"att-1","size":5000})");
  LoopbackHttpServer server([&](const HttpRequest&) { return next; });
  CommandRunner runner;
  const auto upload = [&](const std::string& path, const std::string& auth, const std::string& client) {
    return runner.call("upload_local_chat_file", Json{{"path", path},
                                                      {"uploadUrl", server.url("/api/palomir/chat/files?c=1")},
                                                      {"authorization", auth},
                                                      {"clientId", client}});
  };

  const Answer ok = upload(file.string(), "Bearer abc", "desktop:1");
  ASSERT_TRUE(ok.ok) << ok.error;
  // The server's JSON is handed on as the command's value, without being wrapped or reshaped.
  EXPECT_EQ(ok.value, (Json{{"id", "att-1"}, {"size", 5000}}));
  const HttpRequest sent = server.requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/api/palomir/chat/files?c=1");
  EXPECT_EQ(sent.header("Authorization"), "Bearer abc");
  EXPECT_EQ(sent.header("X-Palomir-Client-Id"), "desktop:1");
  // With an Expect header a client may hold the body back until an interim reply comes, so the
  // upload has to go out without one.
  EXPECT_FALSE(sent.header("Expect"));
  const auto parts = multipart_parts(sent);
  ASSERT_EQ(parts.size(), 1u);
  // The Chinese file name stands in the header as plain UTF-8, neither escaped nor replaced.
  EXPECT_NE(parts[0].first.find("Content-Disposition: form-data; name=\"file\"; filename=\"季度报告.pdf\""),
            std::string::npos)
      << parts[0].first;
  EXPECT_NE(parts[0].first.find("Content-Type: application/pdf"), std::string::npos) << parts[0].first;
  EXPECT_EQ(parts[0].second, content);

  // A value that is blank or empty leaves its header out altogether instead of sending an empty
  // one.
  const Answer blank = upload(file.string(), "  ", "");
  ASSERT_TRUE(blank.ok) << blank.error;
  EXPECT_FALSE(server.requests().back().header("Authorization"));
  EXPECT_FALSE(server.requests().back().header("X-Palomir-Client-Id"));

  struct Case {
    const char* what;
    std::string path;
    HttpReply reply;
    Json value;
    std::string error;
  };
  // Any JSON value is a valid result, not just an object, but a success with an empty body is a
  // parse failure. An error answer gives the code with the command's own wording ("Payload Too
  // Large", though the server said "Too Large") and the trimmed body. The folder and the missing
  // file are refused for what they are, so their reply plays no part.
  const std::vector<Case> cases = {
      {"a JSON array", file.string(), test::reply_text(200, "OK", "[1,2]"), Json::array({1, 2}), ""},
      {"a plain number", file.string(), test::reply_text(200, "OK", "42"), 42, ""},
      {"201 with an empty body", file.string(), test::reply_text(201, "Created", ""), nullptr,
       "解析附件上传结果失败："},
      {"401 with an empty body", file.string(), test::reply_text(401, "Unauthorized", ""), nullptr,
       "上传消息附件失败：401 Unauthorized"},
      {"413 with a reason", file.string(), test::reply_text(413, "Too Large", " too big \n"), nullptr,
       "上传消息附件失败：413 Payload Too Large too big"},
      {"a folder", (dir / "folder").string(), next, nullptr, "暂时只支持拖入文件，不支持拖入文件夹。"},
      {"nothing there", (dir / "gone.pdf").string(), next, nullptr,
       "读取拖入文件失败：No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No upload is running at this point, as each call has returned before the next case begins,
    // so the handler does not read the reply while it changes.
    next = c.reply;
    const Answer a = upload(c.path, "Bearer abc", "desktop:1");
    if (c.error.empty()) {
      ASSERT_TRUE(a.ok) << a.error;
      EXPECT_EQ(a.value, c.value);
    } else {
      ASSERT_FALSE(a.ok);
      // The JSON reader's own words follow its prefix.
      if (c.error.ends_with("：")) {
        EXPECT_TRUE(a.error.starts_with(c.error)) << a.error;
      } else {
        EXPECT_EQ(a.error, c.error);
      }
    }
  }
}

}  // namespace
}  // namespace palomir
