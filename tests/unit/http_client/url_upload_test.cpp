#include "http_client/url_upload.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <thread>

#include "support/fake_host.hpp"
#include "support/file_tree.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpRequest;
using test::LoopbackHttpServer;
using test::pattern;

// Short limits, each used only by the case about it.
constexpr HttpTimeouts kFast{Millis{500}, std::nullopt, Millis{800}, Millis{800}};
// The program's own limits, for every limit a case does not test: far beyond the pauses of
// a starved loopback server on a loaded machine, so that only the limit under test fires.
constexpr HttpTimeouts kPatient = kUploadTimeouts;
// Watched by the uploads that no case cancels.
const Generation never;

Json progress(std::uint64_t saved, std::uint64_t total, int percent) {
  return Json{{"savedBytes", saved}, {"totalBytes", total}, {"percent", percent}};
}

TEST(UrlUpload, RequestHeadersBodyAndAnswers) {
  const std::string kFile = pattern(1000);
  struct Case {
    const char* what;
    std::string file;  // content of "doc.txt"; "<dir>" uploads a folder, "<none>" a missing path
    std::optional<std::uint64_t> offset;
    std::optional<std::string> content_type;
    HttpReply reply;
    std::string error;  // empty: answers the file's size
    std::string content_length, content_range, sent_type;
  };
  const auto created = test::reply_text(201, "Created", R"({"ok":true})");
  const std::vector<Case> cases = {
      {"offset 400", kFile, 400, {}, created, "", "600", "bytes 400-999/1000", "text/plain; charset=utf-8"},
      {"offset past the end", kFile, 1500, {}, created, "", "0", "bytes 1000-999/1000",
       "text/plain; charset=utf-8"},
      {"empty file", "", {}, {}, created, "", "0", "bytes 0-0/0", "text/plain; charset=utf-8"},
      {"content type trimmed", kFile, {}, "  image/x-test ", created, "", "1000", "bytes 0-999/1000",
       "image/x-test"},
      {"blank content type", kFile, {}, "  ", created, "", "1000", "bytes 0-999/1000",
       "text/plain; charset=utf-8"},
      {"line breaks cannot add headers", kFile, {}, "a/b\r\nX-Evil: 1", created, "", "1000",
       "bytes 0-999/1000", "a/bX-Evil: 1"},
      {"500 without a body", kFile, {}, {}, test::reply_text(500, "Oops", ""),
       "临时上传失败：500 Internal Server Error", "1000", "bytes 0-999/1000", ""},
      {"409 with a body", kFile, {}, {}, test::reply_text(409, "Conflict", "  taken \n"),
       "临时上传失败：409 Conflict taken", "1000", "bytes 0-999/1000", ""},
      {"a folder", "<dir>", {}, {}, created, "请选择文件，而不是文件夹。", "", "", ""},
      {"a missing path", "<none>", {}, {}, created,
       "读取本地文件失败：No such file or directory (os error 2)", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    auto path = dir / "doc.txt";
    if (c.file == "<dir>") {
      std::filesystem::create_directory(path);
    } else if (c.file != "<none>") {
      dir.write("doc.txt", c.file);
    }
    LoopbackHttpServer server([&](const HttpRequest&) { return c.reply; });
    const auto got =
        upload_local_file_to_url_blocking(path, server.url("/up"), c.content_type, c.offset, std::nullopt,
                                          never, kPatient);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got.value(), c.file.size());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
    const auto requests = server.requests();
    if (c.content_length.empty()) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(r.header("Content-Length"), c.content_length);
    EXPECT_EQ(r.header("Content-Range"), c.content_range);
    EXPECT_EQ(r.header("X-Palomir-Total-Size"), std::to_string(c.file.size()));
    if (!c.sent_type.empty()) {
      EXPECT_EQ(r.header("X-Palomir-Content-Type"), c.sent_type);
    }
    EXPECT_FALSE(r.header("X-Evil"));
    EXPECT_FALSE(r.header("Expect"));
    EXPECT_EQ(r.body, c.file.substr(std::min<std::size_t>(c.offset.value_or(0), c.file.size())));
  }
}

TEST(UrlUpload, ProgressFromTheOffsetAndChecksOfTheFile) {
  test::TempDir dir;
  const auto path = dir.write("f.bin", pattern(1000));
  test::FakeHost host;
  std::function<void()> on_request = [] {};
  LoopbackHttpServer server([&](const HttpRequest&) {
    on_request();
    return test::reply_text(201, "Created", "{}");
  });
  const auto send = [&](std::uint64_t size, std::uint64_t channel_id) {
    return send_file_upload(server.url("/up"), path, "application/octet-stream", size, 400,
                            ProgressChannel(&host, channel_id), never, kPatient);
  };

  ASSERT_TRUE(send(1000, 1));
  const auto records = host.channel(1);
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front(), progress(400, 1000, 40));
  EXPECT_EQ(records.back(), progress(1000, 1000, 100));

  // The caller's size no longer matches: nothing is sent.
  const auto resized = send(999, 2);
  EXPECT_EQ(resized.error(), kSourceSizeChanged);
  EXPECT_EQ(server.requests().size(), 1u);

  // Rewritten with the same length while it is sent: the 2xx is not success.
  on_request = [&] {
    std::this_thread::sleep_for(20ms);
    dir.write("f.bin", pattern(1000));
    const timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  const auto rewritten = send(1000, 3);
  EXPECT_EQ(rewritten.error(), kSourceChangedDuringUpload);
}

// A 307 or 308 keeps the method and the body: the receiver at the new location
// gets the same bytes from the same offset, and the progress ends at the whole file.
TEST(UrlUpload, RedirectThatKeepsThePostSendsTheBodyAgain) {
  const std::string kFile = pattern(300 * 1024);
  struct Case {
    int status;
    std::uint64_t offset;
  };
  const std::vector<Case> cases = {{307, 0}, {308, 0}, {307, 100'000}, {308, 100'000}};
  std::uint64_t channel_id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " from offset " << c.offset);
    test::TempDir dir;
    const auto path = dir.write("f.bin", kFile);
    test::ReplyTable replies;
    LoopbackHttpServer server([&](const HttpRequest& r) { return replies(r); });
    replies.set("/up", test::reply_redirect(c.status, server.url("/moved")));
    replies.set("/moved", test::reply_text(201, "Created", "{}"));
    test::FakeHost host;
    const auto got = upload_local_file_to_url_blocking(path, server.url("/up"), std::nullopt, c.offset,
                                                       ProgressChannel(&host, ++channel_id), never, kPatient);
    ASSERT_TRUE(got) << got.error();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string range = "bytes " + std::to_string(c.offset) + "-" + std::to_string(kFile.size() - 1) +
                              "/" + std::to_string(kFile.size());
    for (const auto& r : requests) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.header("Content-Range"), range);
      EXPECT_EQ(r.body, kFile.substr(c.offset));
    }
    EXPECT_EQ(requests[1].target, "/moved");
    EXPECT_EQ(host.channel(channel_id).back(), progress(kFile.size(), kFile.size(), 100));
  }
}

// The server's stall before its answer; every limit under test fires well before it.
constexpr auto kServerStall = 10s;

TEST(UrlUpload, CancelAndTimeLimits) {
  test::TempDir dir;
  const std::string big = pattern(8 * 1024 * 1024);
  const auto path = dir.write("big.bin", big);
  struct Case {
    const char* what;
    std::function<HttpReply()> reply;
    HttpTimeouts timeouts;
    std::string error;
  };
  Generation cancel;
  const std::vector<Case> cases = {
      {"cancel while the body is sent",
       [&] {
         cancel.advance();
         std::this_thread::sleep_for(100ms);
         return test::reply_text(201, "Created", "");
       },
       {kPatient.connect, std::nullopt, kPatient.idle, kPatient.reply},
       "上传本地文件失败：传输操作已取消。"},
      // The server reads the whole body through its small buffer, so a body that
      // stops moving while it is starved of CPU is not what this case is about.
      {"no answer after the body",
       [] {
         auto r = test::reply_text(201, "Created", "");
         r.stall_before_head = kServerStall;
         return r;
       },
       {kPatient.connect, std::nullopt, kPatient.idle, kFast.reply},
       "上传本地文件失败：timed out: no response within 800 ms after the request was sent"},
      {"receiver stops reading",
       [] {
         auto r = test::reply_text(201, "Created", "");
         r.ignore_body = true;
         r.stall_before_head = kServerStall;
         return r;
       },
       {kPatient.connect, std::nullopt, kFast.idle, kPatient.reply},
       "上传本地文件失败：timed out: no data moved for 800 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackHttpServer server([&](const HttpRequest&) { return c.reply(); });
    server.shrink_receive_buffer();
    const auto started = std::chrono::steady_clock::now();
    const auto got = upload_local_file_to_url_blocking(path, server.url("/up"), std::nullopt, 0, std::nullopt, cancel,
                                                       c.timeouts);
    // Ended by the client, not by the server's late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kServerStall);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
}

}  // namespace
}  // namespace palomir
