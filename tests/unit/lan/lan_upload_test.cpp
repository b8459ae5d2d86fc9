#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <thread>

#include "files/batched_file_writer.hpp"
#include "support/file_tree.hpp"
#include "support/lan_loopback.hpp"
#include "support/loopback_http_server.hpp"
#include "support/mount_namespace.hpp"
#include "support/small_mount.hpp"

namespace fs = std::filesystem;

namespace palomir {
namespace {

using test::LanReply;
using test::LoopbackServer;
using test::parse_reply;
using test::raw_exchange;
using test::read_file;
using namespace std::chrono_literals;

LoopbackServer& server() {
  static LoopbackServer s;  // its folder goes when the program exits
  return s;
}

// A fresh folder inside the share for each test.
fs::path folder(const std::string& name) {
  const fs::path p = server().share() / name;
  fs::create_directories(p);
  return p;
}

std::string post(const std::string& token, const std::string& headers, const std::string& body) {
  return "POST /lan-transfer/" + token + " HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n" + body;
}

LanReply send(const std::string& request) { return parse_reply(raw_exchange(server().port(), request)); }

std::uint64_t offset_of(const test::Answer& a) { return a.value["offset"].get<std::uint64_t>(); }

std::string multipart(const std::string& boundary, const std::string& content) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n\r\n" + content +
         "\r\n--" + boundary + "--\r\n";
}

TEST(LanUpload, CurlUploadsRawAndMultipart) {
  LoopbackServer& s = server();
  const fs::path dir = folder("curl");
  const fs::path source = s.dir().write("source.bin", std::string(100000, 'z') + "end");
  ASSERT_TRUE(s.reg("curl-raw-token-01", "upload", "curl", {{"fileName", "raw.bin"}, {"totalSize", 100003}}).ok);
  std::string out = test::run_shell("curl -s --data-binary @" + source.string() + " " + s.url("curl-raw-token-01"));
  EXPECT_EQ(out, R"({"ok":true,"completed":true,"offset":100003})");
  EXPECT_EQ(read_file(dir / "raw.bin"), read_file(source));

  ASSERT_TRUE(s.reg("curl-form-token-1", "upload", "curl", {{"fileName", "form.bin"}, {"totalSize", 100003}}).ok);
  out = test::run_shell("curl -s -F file=@" + source.string() + " " + s.url("curl-form-token-1"));
  EXPECT_EQ(out, R"({"ok":true,"completed":true,"offset":100003})");
  EXPECT_EQ(read_file(dir / "form.bin"), read_file(source));
}

TEST(LanUpload, ResumeAfterACutBody) {
  LoopbackServer& s = server();
  const fs::path dir = folder("resume");
  const Json reg = {{"fileName", "ten.bin"}, {"transferId", "t-1"}, {"totalSize", 10}};
  ASSERT_TRUE(s.reg("resume-token-0001", "upload", "resume", reg).ok);
  LanReply r = send(post("resume-token-0001", "Content-Length: 10\r\n", "0123"));
  EXPECT_EQ(r.status, 202);
  EXPECT_EQ(r.body, R"({"ok":true,"completed":false,"offset":4})");
  EXPECT_EQ(read_file(dir / ".ten.bin.t-1.palomir.part"), "0123");

  // A raw POST without Content-Range does not overwrite the stored bytes.
  test::Answer a = s.reg("resume-token-0002", "upload", "resume", reg);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(offset_of(a), 4u);
  r = send(post("resume-token-0002", "Content-Length: 10\r\n", "0123456789"));
  EXPECT_EQ(r.body, R"({"ok":false,"message":"续传位置已变化，接收端为 4 字节，请重新获取传输地址。"})");

  ASSERT_TRUE(s.reg("resume-token-0003", "upload", "resume", reg).ok);
  r = send(post("resume-token-0003", "Content-Range: bytes 4-9/10\r\nContent-Length: 6\r\n", "456789"));
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body, R"({"ok":true,"completed":true,"offset":10})");
  EXPECT_EQ(read_file(dir / "ten.bin"), "0123456789");
  EXPECT_FALSE(fs::exists(dir / ".ten.bin.t-1.palomir.part"));
}

TEST(LanUpload, SameNameTwiceGivesTwoFiles) {
  LoopbackServer& s = server();
  const fs::path dir = folder("twice");
  for (const char* token : {"twice-token-00001", "twice-token-00002"}) {
    ASSERT_TRUE(s.reg(token, "upload", "twice", {{"fileName", "a.txt"}, {"transferId", token}, {"totalSize", 3}}).ok);
    EXPECT_EQ(send(post(token, "Content-Length: 3\r\n", "abc")).status, 201);
  }
  EXPECT_EQ(read_file(dir / "a.txt"), "abc");
  EXPECT_EQ(read_file(dir / "a (1).txt"), "abc");
}

// A phone's file named with 83 Chinese characters and ".b" (251 bytes): its
// partial file, which adds a dot, the transfer id and ".palomir.part", would
// pass the 255 bytes of a folder entry; that name is cut, the file's is not.
TEST(LanUpload, APhonesLongNameResumesAndIsSavedWhole) {
  LoopbackServer& s = server();
  const fs::path dir = folder("long");
  const std::string name = test::repeat("长", 83) + ".b";
  const std::string transfer = "7d0f2c4e-93a1-4b8e-a6f5-0c2d9e8b1a73";
  const Json reg = {{"fileName", name}, {"transferId", transfer}, {"totalSize", 10}};
  ASSERT_TRUE(s.reg("long-name-token-01", "upload", "long", reg).ok);
  LanReply r = send(post("long-name-token-01", "Content-Length: 10\r\n", "0123"));
  EXPECT_EQ(r.status, 202) << r.body;

  const test::Answer again = s.reg("long-name-token-02", "upload", "long", reg);
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(offset_of(again), 4u);
  r = send(post("long-name-token-02", "Content-Range: bytes 4-9/10\r\nContent-Length: 6\r\n", "456789"));
  EXPECT_EQ(r.status, 201) << r.body;
  EXPECT_EQ(read_file(dir / name), "0123456789");

  // The same name again: " (1)" makes it exactly 255 bytes.
  const Json second = {{"fileName", name}, {"transferId", "second"}, {"totalSize", 3}};
  ASSERT_TRUE(s.reg("long-name-token-03", "upload", "long", second).ok);
  EXPECT_EQ(send(post("long-name-token-03", "Content-Length: 3\r\n", "abc")).status, 201);
  const std::string variant = name.substr(0, name.size() - 2) + " (1).b";
  EXPECT_EQ(variant.size(), 255u);
  EXPECT_EQ(read_file(dir / variant), "abc");
  // No partial file is left.
  for (const auto& e : fs::directory_iterator(dir)) EXPECT_FALSE(e.path().string().ends_with(".palomir.part"));
}

TEST(LanUpload, OvershootLeavesThePartialUnchanged) {
  LoopbackServer& s = server();
  const fs::path dir = folder("over");
  struct Case {
    const char* what;
    Json reg;
    std::string headers, body;
    std::uint64_t stored_total;  // the total recorded beside the stored bytes, the one the resume states
  };
  const std::vector<Case> cases = {
      {"raw past the total", {{"totalSize", 6}}, "Content-Range: bytes 4-9/6\r\nContent-Length: 6\r\n", "456789", 6},
      {"range total smaller", {{"totalSize", 10}}, "Content-Range: bytes 4-9/5\r\nContent-Length: 6\r\n", "456789", 5},
      {"multipart past the total",
       {{"totalSize", 6}},
       "Content-Type: multipart/form-data; boundary=XY\r\nContent-Range: bytes 4-9/6\r\nContent-Length: " +
           std::to_string(multipart("XY", "456789").size()) + "\r\n",
       multipart("XY", "456789"), 6},
  };
  int n = 0;
  for (const Case& c : cases) {
    test::write_upload_partial(s.dir(), "share/over/.o.bin.t.palomir.part", "0123", c.stored_total);
    const std::string token = "over-token-00000" + std::to_string(n++);
    Json reg = {{"fileName", "o.bin"}, {"transferId", "t"}};
    reg.update(c.reg);
    ASSERT_TRUE(s.reg(token, "upload", "over", reg).ok) << c.what;
    const LanReply r = send(post(token, c.headers, c.body));
    EXPECT_EQ(r.body, R"({"ok":false,"message":"接收文件超过预期大小，请重新传输。"})") << c.what;
    EXPECT_EQ(read_file(dir / ".o.bin.t.palomir.part"), "0123") << c.what;
  }
}

TEST(LanUpload, BodyRules) {
  LoopbackServer& s = server();
  struct Case {
    const char* what;
    Json reg;        // besides fileName "f.bin" and transferId "t"
    std::string partial;  // stored before the request; empty: none
    std::string headers, body;
    std::string reply;     // expected body
    std::string stored;    // the partial file's content afterwards ("-": gone)
    std::string final_file;  // content of f.bin ("-": absent)
  };
  const std::string mp = "Content-Type: multipart/form-data; boundary=B\r\n";
  auto cl = [](const std::string& body) { return "Content-Length: " + std::to_string(body.size()) + "\r\n"; };
  const std::string good = multipart("B", "hello");
  const std::vector<Case> cases = {
      {"no length", {{"totalSize", 3}}, "", "", "", R"({"ok":false,"message":"上传必须提供 Content-Length。"})", "-", "-"},
      {"no total: content length", Json::object(), "", cl("abc"), "abc", R"({"ok":true,"completed":true,"offset":3})", "-", "abc"},
      {"empty file", {{"totalSize", 0}}, "", cl(""), "", R"({"ok":true,"completed":true,"offset":0})", "-", ""},
      {"byte past total 0", {{"totalSize", 0}}, "", cl("x"), "x", R"({"ok":false,"message":"接收文件超过预期大小，请重新传输。"})", "-", "-"},
      {"multipart restarts", {{"totalSize", 5}}, "0123", mp + cl(good), good, R"({"ok":true,"completed":true,"offset":5})", "-", "hello"},
      {"multipart without total", Json::object(), "", mp + cl(good), good, R"({"ok":true,"completed":true,"offset":5})", "-", "hello"},
      {"unparsed range keeps partial", {{"totalSize", 9}}, "0123", mp + "Content-Range: bytes 0-4/*\r\n" + cl(good), good,
       R"({"ok":false,"message":"续传位置已变化，接收端为 4 字节，请重新获取传输地址。"})", "0123", "-"},
      {"raw resume past the stored end", {{"totalSize", 10}}, "0123", "Content-Range: bytes 6-9/10\r\n" + cl("6789"),
       "6789", R"({"ok":false,"message":"续传位置已变化，接收端为 4 字节，请重新获取传输地址。"})", "0123", "-"},
      {"multipart resumed", {{"totalSize", 9}}, "0123", mp + "Content-Range: bytes 4-8/9\r\n" + cl(good), good,
       R"({"ok":true,"completed":true,"offset":9})", "-", "0123hello"},
      {"bad opening", {{"totalSize", 5}}, "", mp + cl("x" + good), "x" + good,
       R"({"ok":false,"message":"局域网上传 multipart 边界不正确。"})", "-", "-"},
      {"headers never end", {{"totalSize", 5}}, "", mp + "Content-Length: 30\r\n", "--B\r\nX: y\r\n",
       R"({"ok":false,"message":"局域网上传 multipart 文件头不完整。"})", "-", "-"},
      {"length too short", {{"totalSize", 5}}, "", mp + "Content-Length: " + std::to_string(good.size() - 6) + "\r\n", good,
       R"({"ok":false,"message":"局域网上传 multipart 长度不正确。"})", "-", "-"},
      {"closing without line end", {{"totalSize", 5}}, "", mp + cl(good), good.substr(0, good.size() - 2) + "xx",
       R"({"ok":false,"message":"局域网上传结束边界不正确。"})", "hello", "-"},
      {"boundary without value is raw", {{"totalSize", 3}}, "", "Content-Type: multipart/form-data; boundary=\r\n" + cl("abc"),
       "abc", R"({"ok":true,"completed":true,"offset":3})", "-", "abc"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string sub = "rules" + std::to_string(n);
    const fs::path dir = folder(sub);
    if (!c.partial.empty())
      test::write_upload_partial(s.dir(), "share/" + sub + "/.f.bin.t.palomir.part", c.partial,
                                 c.reg["totalSize"].get<std::uint64_t>());
    const std::string token = "rules-token-00000" + std::to_string(n++);
    Json reg = {{"fileName", "f.bin"}, {"transferId", "t"}};
    reg.update(c.reg);
    ASSERT_TRUE(s.reg(token, "upload", sub, reg).ok) << c.what;
    const LanReply r = send(post(token, c.headers, c.body));
    EXPECT_EQ(r.body, c.reply) << c.what;
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size())) << c.what;
    const fs::path partial = dir / ".f.bin.t.palomir.part";
    EXPECT_EQ(fs::exists(partial) ? read_file(partial) : "-", c.stored) << c.what;
    EXPECT_EQ(fs::exists(dir / "f.bin") ? read_file(dir / "f.bin") : "-", c.final_file) << c.what;
  }
}

// An upload request whose body is sent in steps over one open connection.
class OpenUpload {
 public:
  OpenUpload(const std::string& head_and_first_bytes) : fd_(test::connect_loopback(server().port())) {
    send(head_and_first_bytes);
  }
  void send(std::string_view bytes) { EXPECT_TRUE(test::send_all(fd_.get(), bytes)); }
  // Ends the body and answers what the server replied.
  LanReply reply() {
    ::shutdown(fd_.get(), SHUT_WR);
    return parse_reply(test::read_until_closed(fd_.get(), std::chrono::steady_clock::now() + 10s).bytes);
  }

 private:
  unique_fd fd_;
};

// Waits until the file at `path` holds `length` bytes: the server has written
// what was sent so far.
void wait_for_length(const fs::path& path, std::uint64_t length) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  struct stat st {};
  while (!(::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) == length) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(st.st_size, static_cast<off_t>(length)) << path;
}

// A phone resumes an upload on a new connection while an older one of the
// same transfer has stalled; the stalled one then delivers the bytes it still
// had. They reach neither the partial file nor the completed file. A newer
// connection that starts before the stored end takes nothing over.
TEST(LanUpload, AStalledConnectionWritesNothingOnceANewerOneResumed) {
  LoopbackServer& s = server();
  constexpr std::uint64_t kTotal = 200'000, kStored = 50'000, kStalledSent = 10'000, kLate = 50'000;
  constexpr std::uint64_t kResumeAt = kStored + kStalledSent;
  const std::string source = test::pattern(kTotal);
  auto range = [&](std::uint64_t from) {
    return "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(kTotal - 1) + "/" +
           std::to_string(kTotal) + "\r\n";
  };
  const std::string taken_over = R"({"ok":false,"message":"此上传已在新的连接上继续，本连接不再写入。"})";
  const std::string completed = R"({"ok":true,"completed":true,"offset":200000})";
  struct Case {
    const char* what;
    std::uint64_t newer_from;    // where the newer request's body starts
    bool multipart;              // the newer request's body
    bool late_while_newer_runs;  // the late bytes come between the newer one's two halves
    std::string newer_reply, stalled_reply;
  };
  const std::vector<Case> cases = {
      {"late bytes after the newer one completed", kResumeAt, false, false, completed, taken_over},
      {"late bytes while the newer one is writing", kResumeAt, false, true, completed, taken_over},
      {"late bytes after a multipart resume completed", kResumeAt, true, false, completed, taken_over},
      // The stalled one then delivers all it has left and completes the file.
      {"a newer one from an outdated offset", kStored, false, false,
       R"({"ok":false,"message":"续传位置已变化，接收端为 60000 字节，请重新获取传输地址。"})", completed},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string sub = "stalled" + std::to_string(n);
    const fs::path dir = folder(sub);
    const fs::path partial = dir / ".s.bin.t.palomir.part";
    test::write_upload_partial(s.dir(), "share/" + sub + "/.s.bin.t.palomir.part", source.substr(0, kStored), kTotal);
    const Json reg = {{"fileName", "s.bin"}, {"transferId", "t"}, {"totalSize", kTotal}};
    const std::string token = "stalled-token-" + std::to_string(n++) + "-";

    ASSERT_EQ(offset_of(s.reg(token + "older", "upload", sub, reg)), kStored) << c.what;
    OpenUpload stalled(post(token + "older", range(kStored) + "Content-Length: " + std::to_string(kTotal - kStored) + "\r\n",
                            source.substr(kStored, kStalledSent)));
    wait_for_length(partial, kResumeAt);

    ASSERT_EQ(offset_of(s.reg(token + "newer", "upload", sub, reg)), kResumeAt) << c.what;
    std::string body = source.substr(c.newer_from);
    std::string headers = range(c.newer_from);
    if (c.multipart) {
      body = multipart("B", body);
      headers += "Content-Type: multipart/form-data; boundary=B\r\n";
    }
    headers += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    const std::size_t half = body.size() / 2;
    OpenUpload newer(post(token + "newer", headers, body.substr(0, half)));
    const bool stalled_completes = c.stalled_reply == completed;
    const std::string late = source.substr(kResumeAt, stalled_completes ? kTotal - kResumeAt : kLate);
    LanReply stalled_reply;
    if (c.late_while_newer_runs) {
      wait_for_length(partial, kResumeAt + half);
      stalled.send(late);
      stalled_reply = stalled.reply();
    }
    newer.send(body.substr(half));
    const LanReply newer_reply = newer.reply();
    if (!c.late_while_newer_runs) {
      stalled.send(late);
      stalled_reply = stalled.reply();
    }

    EXPECT_EQ(newer_reply.body, c.newer_reply) << c.what;
    EXPECT_EQ(stalled_reply.body, c.stalled_reply) << c.what;
    const std::string saved = fs::exists(dir / "s.bin") ? read_file(dir / "s.bin") : "";
    EXPECT_EQ(saved.size(), kTotal) << c.what;
    EXPECT_TRUE(saved == source) << c.what << ": the saved file is not the source";
    EXPECT_FALSE(fs::exists(partial)) << c.what;
  }
}

// The relay pull of the same transfer into the same partial file, as a phone's
// relay upload asks for it.
test::Answer relay_pull(const std::string& sub, std::uint64_t total, const std::string& url) {
  return server().runner().call("write_file_from_url_resumable",
                                Json{{"rootId", server().root_id()}, {"relativePath", sub}, {"fileName", "s.bin"},
                                     {"transferId", "t"}, {"totalSize", total}, {"downloadUrl", url}});
}

const std::string kTakenOver = R"({"ok":false,"message":"此上传已在新的连接上继续，本连接不再写入。"})";

// A LAN connection stalls mid-body; the phone falls back to the relay, whose
// pull completes the transfer from the stored end; the stalled connection then
// delivers its bytes. They reach neither the completed file nor anything else.
TEST(LanUpload, AStalledConnectionWritesNothingOnceARelayPullTookOver) {
  LoopbackServer& s = server();
  constexpr std::uint64_t kTotal = 200'000, kStored = 50'000, kStalledSent = 10'000;
  constexpr std::uint64_t kResumeAt = kStored + kStalledSent;
  const std::string source = test::pattern(kTotal);
  test::LoopbackHttpServer relay([&](const test::HttpRequest& r) { return test::serve_file(r, source); });
  const std::string sub = "relay-after-stall";
  const fs::path dir = folder(sub);
  const fs::path partial = dir / ".s.bin.t.palomir.part";
  test::write_upload_partial(s.dir(), "share/" + sub + "/.s.bin.t.palomir.part", source.substr(0, kStored), kTotal);
  const Json reg = {{"fileName", "s.bin"}, {"transferId", "t"}, {"totalSize", kTotal}};
  ASSERT_EQ(offset_of(s.reg("relay-after-stall-token", "upload", sub, reg)), kStored);
  OpenUpload stalled(post("relay-after-stall-token",
                          "Content-Range: bytes 50000-199999/200000\r\nContent-Length: 150000\r\n",
                          source.substr(kStored, kStalledSent)));
  wait_for_length(partial, kResumeAt);

  const test::Answer pulled = relay_pull(sub, kTotal, relay.url("/f"));
  ASSERT_TRUE(pulled.ok) << pulled.error;
  EXPECT_EQ(relay.requests().back().header("Range"), "bytes=60000-");
  stalled.send(source.substr(kResumeAt, 50'000));
  EXPECT_EQ(stalled.reply().body, kTakenOver);
  EXPECT_TRUE(read_file(dir / "s.bin") == source) << "the saved file is not the source";
  EXPECT_FALSE(fs::exists(partial));
}

// A relay pull is under way (held by its server before any body byte, or after
// a whole batch of them is on disk and more are held in memory) when the phone
// resumes on the LAN from the stored end and completes. The pull then writes
// nothing more and fails; the file is the source.
TEST(LanUpload, ALanResumeTakesOverFromARelayPullUnderWay) {
  LoopbackServer& s = server();
  constexpr std::uint64_t kTotal = 600'000, kStored = 50'000;
  const std::string source = test::pattern(kTotal);
  struct Case {
    const char* what;
    std::uint64_t held_at;  // the relay's body byte it waits before
    std::uint64_t stored;   // what the partial file holds meanwhile
  };
  const std::vector<Case> cases = {
      {"before the first body byte", 0, kStored},
      {"with a batch written and bytes held", kFileWriteBatchBytes + 1000, kStored + kFileWriteBatchBytes},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto gate = std::make_shared<test::Gate>();
    test::LoopbackHttpServer relay([&](const test::HttpRequest& r) {
      test::HttpReply reply = test::serve_file(r, source);
      reply.holds.push_back({c.held_at, gate});
      return reply;
    });
    const std::string sub = "relay-taken-over" + std::to_string(n);
    const fs::path dir = folder(sub);
    const fs::path partial = dir / ".s.bin.t.palomir.part";
    test::write_upload_partial(s.dir(), "share/" + sub + "/.s.bin.t.palomir.part", source.substr(0, kStored), kTotal);

    auto pull = std::async(std::launch::async, [&] { return relay_pull(sub, kTotal, relay.url("/f")); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (relay.requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(relay.requests().empty());
    wait_for_length(partial, c.stored);

    const std::string token = "relay-taken-over-token-" + std::to_string(n++);
    const Json reg = {{"fileName", "s.bin"}, {"transferId", "t"}, {"totalSize", kTotal}};
    ASSERT_EQ(offset_of(s.reg(token, "upload", sub, reg)), c.stored);
    const std::string rest = source.substr(c.stored);
    const LanReply resumed = send(post(token,
                                       "Content-Range: bytes " + std::to_string(c.stored) + "-" +
                                           std::to_string(kTotal - 1) + "/" + std::to_string(kTotal) +
                                           "\r\nContent-Length: " + std::to_string(rest.size()) + "\r\n",
                                       rest));
    EXPECT_EQ(resumed.body, R"({"ok":true,"completed":true,"offset":600000})");
    gate->open();
    const test::Answer pulled = pull.get();
    EXPECT_FALSE(pulled.ok);
    EXPECT_NE(pulled.error.find("此上传已在新的连接上继续"), std::string::npos) << pulled.error;
    EXPECT_TRUE(read_file(dir / "s.bin") == source) << "the saved file is not the source";
    EXPECT_FALSE(fs::exists(partial));
  }
}

std::string content_range(std::uint64_t from, std::uint64_t total) {
  return "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(total - 1) + "/" +
         std::to_string(total) + "\r\n";
}

// An upload begun as a file of 100,000 bytes and cut at 40,000 is resumed,
// over the LAN or by the relay pull, as a file of another total: the bytes of
// two files would join into one, so the resume is refused and the partial
// stays; a resume with the true total then completes the source.
TEST(LanUpload, AResumeStatingAnotherTotalIsRefused) {
  LoopbackServer& s = server();
  constexpr std::uint64_t kTotal = 100'000, kCut = 40'000;
  const std::string source = test::pattern(kTotal);
  struct Case {
    const char* what;
    std::uint64_t other_total;
    bool relay;  // the other total comes from a relay pull, else from a LAN connection
  };
  const std::vector<Case> cases = {
      {"a smaller total over the LAN", 60'000, false},
      {"a larger total over the LAN", 150'000, false},
      {"a smaller total from the relay", 60'000, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "other-total" + std::to_string(n);
    const fs::path dir = folder(sub);
    const fs::path partial = dir / ".s.bin.t.palomir.part";
    const Json reg = {{"fileName", "s.bin"}, {"transferId", "t"}, {"totalSize", kTotal}};
    const std::string token = "other-total-token-" + std::to_string(n++) + "-";
    ASSERT_TRUE(s.reg(token + "a", "upload", sub, reg).ok);
    // Cut: the connection ends after 40,000 of the 100,000 bytes it announced.
    LanReply r = send(post(token + "a", content_range(0, kTotal) + "Content-Length: 100000\r\n", source.substr(0, kCut)));
    ASSERT_EQ(r.body, R"({"ok":true,"completed":false,"offset":40000})");

    const std::string other = test::pattern(c.other_total);
    const std::string refusal = "续传的文件大小与已保存部分不符：接收端为 100000 字节，本次为 " +
                                std::to_string(c.other_total) + " 字节。";
    if (c.relay) {
      test::LoopbackHttpServer relay([&](const test::HttpRequest& q) { return test::serve_file(q, other); });
      const test::Answer pulled = relay_pull(sub, c.other_total, relay.url("/f"));
      EXPECT_FALSE(pulled.ok);
      EXPECT_EQ(pulled.error, refusal);
    } else {
      ASSERT_EQ(offset_of(s.reg(token + "b", "upload", sub, reg)), kCut);
      const std::string rest = other.substr(kCut);
      r = send(post(token + "b", content_range(kCut, c.other_total) + "Content-Length: " + std::to_string(rest.size()) + "\r\n", rest));
      EXPECT_EQ(r.status, 403);
      EXPECT_EQ(r.body, R"({"ok":false,"message":")" + refusal + R"("})");
    }
    EXPECT_FALSE(fs::exists(dir / "s.bin")) << "a file was completed from two files";
    EXPECT_TRUE(read_file(partial) == source.substr(0, kCut)) << "the partial changed";

    ASSERT_EQ(offset_of(s.reg(token + "c", "upload", sub, reg)), kCut);
    r = send(post(token + "c", content_range(kCut, kTotal) + "Content-Length: 60000\r\n", source.substr(kCut)));
    EXPECT_EQ(r.body, R"({"ok":true,"completed":true,"offset":100000})");
    EXPECT_TRUE(read_file(dir / "s.bin") == source) << "the saved file is not the source";
    EXPECT_FALSE(fs::exists(partial));
    EXPECT_FALSE(fs::exists(dir / ".s.bin.t.palomir.size")) << "the record outlived its partial";
  }
}

// An upload into a file system that fails: a partial that cannot be made or
// recorded leaves neither itself nor a record behind; a kept partial keeps its
// record.
TEST(LanUpload, AFailingFileSystemLeavesNoRecordWithoutItsPartial) {
  PALOMIR_RUN_WHERE_MOUNTING_IS_ALLOWED();
  LoopbackServer& s = server();
  const std::string source = test::pattern(8192);
  struct Case {
    const char* what;
    std::string mount_options;
    bool kept;  // the source's first page stored, and its record, before the request
    bool fill;  // no space left when the request comes
    std::string reply;
    bool lone_record = false;  // an older upload's record stands alone before the request
  };
  const std::vector<Case> cases = {
      {"no space for the record's bytes", "size=64k", false, true,
       R"x({"ok":false,"message":"创建临时文件失败：No space left on device (os error 28)"})x"},
      {"no file entry left for the partial", "nr_inodes=2", false, false,
       R"x({"ok":false,"message":"创建临时文件失败：No space left on device (os error 28)"})x"},
      {"no file entry left, and an older record standing alone", "nr_inodes=2", false, false,
       R"x({"ok":false,"message":"创建临时文件失败：No space left on device (os error 28)"})x", true},
      {"a kept partial cannot grow", "size=64k", true, true,
       R"x({"ok":false,"message":"写入上传文件失败：No space left on device (os error 28)"})x"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "failing-fs" + std::to_string(n);
    const test::SmallMount small(folder(sub), c.mount_options);
    if (!small.mounted()) GTEST_SKIP() << small.failure();
    const fs::path dir = s.share() / sub;
    const fs::path partial = dir / ".s.bin.t.palomir.part";
    const fs::path record = dir / ".s.bin.t.palomir.size";
    std::uint64_t from = 0;
    if (c.kept) {
      from = 4096;
      s.dir().write("share/" + sub + "/.s.bin.t.palomir.part", source.substr(0, from));
      s.dir().write("share/" + sub + "/.s.bin.t.palomir.size", "8192\n");
    }
    if (c.lone_record) s.dir().write("share/" + sub + "/.s.bin.t.palomir.size", "5000\n");
    const std::string token = "failing-fs-token-" + std::to_string(n++);
    // Registered while there is room: the registration checks the free space.
    ASSERT_TRUE(s.reg(token, "upload", sub, {{"fileName", "s.bin"}, {"transferId", "t"}, {"totalSize", 8192}}).ok);
    if (c.fill) small.fill();
    const std::string rest = source.substr(from);
    const LanReply r = send(post(token, content_range(from, 8192) + "Content-Length: " + std::to_string(rest.size()) + "\r\n", rest));
    EXPECT_EQ(r.body, c.reply);
    EXPECT_FALSE(fs::exists(dir / "s.bin"));
    if (c.kept) {
      EXPECT_TRUE(read_file(partial) == source.substr(0, from)) << "the kept partial changed";
      EXPECT_EQ(read_file(record), "8192\n");
    } else {
      EXPECT_FALSE(fs::exists(record)) << "a record without its partial";
      EXPECT_FALSE(fs::exists(partial));
    }
  }
}

// The partial cannot be made (a folder stands under its name, as a folder the
// user may not write refuses it): the upload fails before any byte is written,
// and a record standing there alone does not stay to speak for bytes to come.
TEST(LanUpload, APartialThatCannotBeMadeLeavesNoRecord) {
  LoopbackServer& s = server();
  struct Case {
    const char* what;
    bool lone_record;
  };
  const Case cases[] = {
      {"nothing beside the folder", false},
      {"an older upload's record standing alone", true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sub = "unmakeable" + std::to_string(n);
    const fs::path dir = folder(sub);
    fs::create_directories(dir / ".s.bin.t.palomir.part" / "inside");
    if (c.lone_record) s.dir().write("share/" + sub + "/.s.bin.t.palomir.size", "5000\n");
    const std::string token = "unmakeable-token-" + std::to_string(n++);
    ASSERT_TRUE(s.reg(token, "upload", sub, {{"fileName", "s.bin"}, {"transferId", "t"}, {"totalSize", 3}}).ok);
    const LanReply r = send(post(token, "Content-Length: 3\r\n", "abc"));
    EXPECT_EQ(r.body, R"x({"ok":false,"message":"创建临时文件失败：Is a directory (os error 21)"})x");
    EXPECT_FALSE(fs::exists(dir / ".s.bin.t.palomir.size")) << "a record stands without its partial";
    EXPECT_TRUE(fs::is_directory(dir / ".s.bin.t.palomir.part" / "inside"));
  }
}

// A relay pull of a transfer has stored its first bytes and stalls; a LAN
// resume of the same transfer then states another total. The pull recorded its
// total before its first byte, so the bytes of two files do not join: the
// resume is refused and the partial kept, and the pull then completes the file
// equal to its source.
TEST(LanUpload, ARelayPullsPartialIsHeldToItsTotalFromItsFirstByte) {
  LoopbackServer& s = server();
  constexpr std::uint64_t kTotal = 800'000, kOtherTotal = 600'000;
  constexpr std::uint64_t kStored = kFileWriteBatchBytes;
  const std::string source = test::pattern(kTotal);
  const std::string other(kOtherTotal, '#');
  const auto gate = std::make_shared<test::Gate>();
  test::LoopbackHttpServer relay([&](const test::HttpRequest& r) {
    test::HttpReply reply = test::serve_file(r, source);
    reply.holds.push_back({kStored + 1000, gate});
    return reply;
  });
  const std::string sub = "pull-total";
  const fs::path dir = folder(sub);
  const fs::path partial = dir / ".s.bin.t.palomir.part";
  auto pull = std::async(std::launch::async, [&] { return relay_pull(sub, kTotal, relay.url("/f")); });
  wait_for_length(partial, kStored);

  const Json reg = {{"fileName", "s.bin"}, {"transferId", "t"}, {"totalSize", kOtherTotal}};
  ASSERT_EQ(offset_of(s.reg("pull-total-token-other", "upload", sub, reg)), kStored);
  const std::string rest = other.substr(kStored);
  const LanReply r = send(post("pull-total-token-other",
                               content_range(kStored, kOtherTotal) + "Content-Length: " + std::to_string(rest.size()) + "\r\n",
                               rest));
  EXPECT_EQ(r.body, R"({"ok":false,"message":"续传的文件大小与已保存部分不符：接收端为 800000 字节，本次为 600000 字节。"})")
      << "a resume of another file's size was let onto the pull's bytes";
  EXPECT_FALSE(fs::exists(dir / "s.bin")) << "a file was completed from two files";
  EXPECT_TRUE(read_file(partial) == source.substr(0, kStored)) << "the partial changed";

  gate->open();
  const test::Answer pulled = pull.get();
  EXPECT_TRUE(pulled.ok) << pulled.error;
  EXPECT_TRUE(fs::exists(dir / "s.bin") && read_file(dir / "s.bin") == source) << "the saved file is not the source";
  EXPECT_FALSE(fs::exists(dir / ".s.bin.t.palomir.size")) << "the record outlived its partial";
}

// Phone 1's IMG_0001.JPG is cut part-way and the phone sleeps; a minute later
// phone 2 sends its own IMG_0001.JPG into the same folder (camera names collide
// as a matter of course). Phone 1's bytes stay, and its resume completes its
// own file.
TEST(LanUpload, APausedPhoneKeepsItsBytesWhoeverSendsAFileOfItsName) {
  LoopbackServer& s = server();
  constexpr std::uint64_t kTotal = 300'000, kCut = 100'000;
  const std::string phone1 = test::pattern(kTotal);
  const std::string phone2(200'000, 'p');
  const std::string sub = "paused-phone";
  const fs::path dir = folder(sub);
  const Json reg1 = {{"fileName", "IMG_0001.JPG"}, {"transferId", "t-phone1"}, {"totalSize", kTotal}};
  ASSERT_TRUE(s.reg("paused-phone-token-1a", "upload", sub, reg1).ok);
  LanReply r = send(post("paused-phone-token-1a", content_range(0, kTotal) + "Content-Length: 300000\r\n", phone1.substr(0, kCut)));
  ASSERT_EQ(r.body, R"({"ok":true,"completed":false,"offset":100000})");
  const fs::path partial = dir / ".IMG_0001.JPG.t-phone1.palomir.part";
  const fs::path record = dir / ".IMG_0001.JPG.t-phone1.palomir.size";
  for (const fs::path& p : {partial, record}) fs::last_write_time(p, fs::last_write_time(p) - 61s);

  const Json reg2 = {{"fileName", "IMG_0001.JPG"}, {"transferId", "t-phone2"}, {"totalSize", phone2.size()}};
  ASSERT_TRUE(s.reg("paused-phone-token-2a", "upload", sub, reg2).ok);
  r = send(post("paused-phone-token-2a", "Content-Length: 200000\r\n", phone2));
  ASSERT_EQ(r.body, R"({"ok":true,"completed":true,"offset":200000})");
  ASSERT_TRUE(s.runner().state.partial_sweeper->wait_idle(10s)) << "the folder's sweep did not end";
  EXPECT_TRUE(fs::exists(partial)) << "phone 1's partial went when phone 2 sent a file of its name";
  EXPECT_TRUE(fs::exists(record)) << "phone 1's record went when phone 2 sent a file of its name";

  const test::Answer again = s.reg("paused-phone-token-1b", "upload", sub, reg1);
  ASSERT_TRUE(again.ok) << again.error;
  EXPECT_EQ(offset_of(again), kCut) << "phone 1's resume is offered another offset";
  r = send(post("paused-phone-token-1b", content_range(kCut, kTotal) + "Content-Length: 200000\r\n", phone1.substr(kCut)));
  EXPECT_EQ(r.body, R"({"ok":true,"completed":true,"offset":300000})");
  EXPECT_TRUE(read_file(dir / "IMG_0001.JPG") == phone2) << "phone 2's file changed";
  EXPECT_TRUE(fs::exists(dir / "IMG_0001 (1).JPG") && read_file(dir / "IMG_0001 (1).JPG") == phone1)
      << "phone 1's file is not its source";
}

TEST(LanUpload, RefusalDuringALargeBodyIsDelivered) {
  LoopbackServer& s = server();
  folder("big");
  ASSERT_TRUE(s.reg("big-refusal-token", "upload", "big", {{"fileName", "b.bin"}, {"totalSize", 10}}).ok);
  // 4 MiB announced and sent at once while the server refuses at the head.
  const std::string body(4 * 1024 * 1024, 'b');
  const LanReply r = parse_reply(raw_exchange(s.port(), post("big-refusal-token", "Content-Length: " + std::to_string(body.size()) + "\r\n", body), false));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"ok":false,"message":"接收文件超过预期大小，请重新传输。"})");
}

}  // namespace
}  // namespace palomir
