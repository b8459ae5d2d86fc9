// Every file operation on a shared folder, each faced with a link swapped in
// at the worst moment, two ways:
// - swapped: the folder is renamed away and a link to an outside folder takes
//   its name while the program waits (for the phone's request or body, or for
//   the relay's answer), or just before the call for what never waits;
// - flipped: the folder and a link to an outside folder exchange names
//   (renameat2 RENAME_EXCHANGE) in a loop for 2 s while the operation runs
//   four at a time (2,000 runs at most).
// Nothing outside is read or written: every answer is the inside file or a
// clear refusal.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips8>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "base/base64.hpp"
#include "support/file_tree.hpp"
#include "support/lan_loopback.hpp"
#include "support/loopback_http_server.hpp"

namespace palomir {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Answer;
using test::HttpRequest;
using test::LoopbackHttpServer;
using test::LoopbackServer;

constexpr auto kFlipFor = 2s;
constexpr int kWorkers = 4;
// Runs of one operation in a flip at most: a fast machine stops before 2 s
// rather than fill its ports with closed connections and its disk with files.
constexpr int kMaxRunsPerFlip = 2000;
// How long a swap waits for the LAN upload to hold its folder; the old way of
// receiving never holds it, so the swap then comes while it waits for the body.
constexpr auto kHoldWait = 3s;

// What the inside and the outside a.txt hold; a.png is 2 × 1 inside and
// 1 × 2 outside, so their thumbnails differ in width.
const std::string kInside = "inside";
const std::string kOutside = "OUTSIDE-SECRET";
constexpr int kInsideThumbWidth = 240;
constexpr int kOutsideThumbWidth = 90;

const char* const kReadRefused = "拒绝读取未授权路径。";
const char* const kAccessRefused = "拒绝访问未授权路径。";
const char* const kWriteRefused = "拒绝写入未授权路径。";
const char* const kNotYetComplete = "文件尚未传输完成，已接收 3 / 5 字节。";

LoopbackServer& lan() {
  static LoopbackServer server;  // its folder goes when the program exits
  return server;
}

std::atomic<int> serial{0};

// What one run of an operation answered: its content (reads; empty for a
// write that succeeded), or its failure text.
struct Reply {
  bool ok = false;
  std::string text;
};

Reply of(const Answer& a, const std::function<std::string(const Json&)>& content = {}) {
  if (!a.ok) return {false, a.error};
  return {true, content ? content(a.value) : std::string()};
}

// The LAN reply's body, or its refusal's message.
Reply of(const test::LanReply& r) {
  if (r.status == 200 || r.status == 201 || r.status == 202 || r.status == 206) return {true, r.body};
  if (r.status == 403) {
    auto body = parse_json_text(r.body);
    if (body && body.value().contains("message")) return {false, body.value()["message"].get<std::string>()};
  }
  return {false, "HTTP " + std::to_string(r.status) + " " + r.body};
}

// Runs one operation on the folder `dir` of the share, calling `waiting` (when
// given) at the moment the program waits.
using Waiting = std::function<void()>;
using Run = std::function<Reply(const std::string& dir, int n, const Waiting& waiting)>;

struct Operation {
  const char* what;
  bool writes;
  // The answer when the folder is swapped: the inside file (the program held
  // the folder while it waited) or a refusal.
  bool inside_after_swap;
  std::vector<std::string> refusals;
  Run run;
};

fs::path share() { return lan().share(); }
fs::path outside_of(const std::string& dir) { return lan().dir() / "outside" / dir; }
fs::path sources() { return lan().dir() / "sources"; }

std::string token(const char* kind, int n) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%08d", n);
  return std::string("race-") + kind + "-" + digits;
}

std::string get(const std::string& t, bool preview) {
  return "GET /lan-transfer/" + t + (preview ? "?preview=1" : "") + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// A relay that calls `hook` when a request has come (the program then waits
// for the answer) and answers `reply`.
std::unique_ptr<LoopbackHttpServer> relay(Waiting hook, std::function<test::HttpReply(const HttpRequest&)> reply) {
  return std::make_unique<LoopbackHttpServer>([hook = std::move(hook), reply = std::move(reply)](const HttpRequest& r) {
    if (hook) hook();
    return reply(r);
  });
}

// Waits until the server took the request of `token` and this process holds a
// descriptor of `folder` (the LAN upload holds its folder while it reads the
// body), at most kHoldWait.
void wait_until_held(const std::string& token, const fs::path& folder) {
  const std::string wanted = fs::canonical(folder).string();
  const auto until = std::chrono::steady_clock::now() + kHoldWait;
  const auto registered = [&] {
    return lan().runner().state.lan_registrations->with([&](LanRegistrationTable& t) { return t.count(token); }).value();
  };
  while (registered() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  while (std::chrono::steady_clock::now() < until) {
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fs::read_symlink(e.path(), ec) == wanted) return;
    }
    std::this_thread::sleep_for(5ms);
  }
}

std::string decoded(const Json& v, const char* key) { return base64_decode(v[key].get<std::string>()).value_or("?"); }

// The width of the PNG in a thumbnail's data URL, as text.
std::string thumb_width(const Json& v) {
  const std::string png = base64_decode(v.get<std::string>().substr(std::strlen("data:image/png;base64,"))).value_or("");
  if (png.size() < 24) return "?";
  const auto byte = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(png[i])); };
  const int width = static_cast<int>(byte(16) << 24 | byte(17) << 16 | byte(18) << 8 | byte(19));
  return width == kInsideThumbWidth ? kInside : width == kOutsideThumbWidth ? kOutside : std::to_string(width);
}

std::string listing_seen(const Json& v) {
  bool inside = false, outside = false;
  for (const Json& e : v) {
    inside |= e["name"] == "a.txt";
    outside |= e["name"] == "outside-only.txt";
  }
  return outside ? kOutside : inside ? kInside : dump_compact(v);
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"LAN download", false, false, {kAccessRefused},
       [](const std::string& dir, int n, const Waiting& waiting) {
         const std::string t = token("dl", n);
         const Answer reg = lan().reg(t, "download", dir + "\\a.txt");
         if (!reg.ok) return of(reg);
         if (waiting) waiting();  // the program waits for the phone's request
         return of(test::parse_reply(test::raw_exchange(lan().port(), get(t, false))));
       }},
      {"LAN preview", false, false, {kAccessRefused},
       [](const std::string& dir, int n, const Waiting& waiting) {
         const std::string t = token("pv", n);
         const Answer reg = lan().reg(t, "download", dir + "/a.txt");
         if (!reg.ok) return of(reg);
         if (waiting) waiting();
         return of(test::parse_reply(test::raw_exchange(lan().port(), get(t, true))));
       }},
      {"LAN upload, resumed to completion", true, true, {kAccessRefused},
       [](const std::string& dir, int n, const Waiting& waiting) {
         const Json up = {{"fileName", "u" + std::to_string(n) + ".bin"}, {"transferId", "t" + std::to_string(n)},
                          {"totalSize", 5}};
         const std::string first = token("up1", n);
         Answer reg = lan().reg(first, "upload", dir, up);
         if (!reg.ok) return of(reg);
         const Reply part = of(test::parse_reply(test::raw_exchange(
             lan().port(), "POST /lan-transfer/" + first + " HTTP/1.1\r\nContent-Length: 3\r\n\r\nhel")));
         if (!part.ok) return part;
         const std::string second = token("up2", n);
         reg = lan().reg(second, "upload", dir, up);
         if (!reg.ok) return of(reg);
         // The rest as a multipart body, whose framing is read before a byte is stored.
         const std::string body = "--b\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nlo\r\n--b--\r\n";
         const std::string head = "POST /lan-transfer/" + second +
                                  " HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                                  "Content-Range: bytes 3-4/5\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n";
         const auto between = [&] {
           if (!waiting) return;
           wait_until_held(second, share() / dir);  // the program waits for the body
           waiting();
         };
         const Reply done = of(test::parse_reply(test::raw_exchange_paused(lan().port(), head, between, body)));
         return Reply{done.ok, done.ok ? "" : done.text};
       }},
      {"relay send (URL upload)", false, true, {kReadRefused},
       [](const std::string& dir, int n, const Waiting& waiting) {
         std::string sent = "(nothing sent)";
         auto sink = relay(waiting, [&](const HttpRequest&) { return test::reply_text(200, "OK", ""); });
         const Answer a = lan().runner().call(
             "upload_file_to_url", Json{{"rootId", lan().root_id()}, {"relativePath", dir + "/a.txt"},
                                        {"uploadUrl", sink->url("/up/" + std::to_string(n))}, {"onProgress", "__CHANNEL__:1"}});
         for (const HttpRequest& r : sink->requests()) sent = r.body;
         return of(a, [&](const Json&) { return sent; });
       }},
      {"URL download into the folder", true, true, {kWriteRefused},
       [](const std::string& dir, int n, const Waiting& waiting) {
         auto source = relay(waiting, [](const HttpRequest&) { return test::reply_text(200, "OK", "hello"); });
         return of(lan().runner().call("write_file_from_url",
                                       Json{{"rootId", lan().root_id()}, {"relativePath", dir},
                                            {"fileName", "w" + std::to_string(n) + ".bin"},
                                            {"downloadUrl", source->url("/file")}}));
       }},
      {"relay receive", true, true, {kWriteRefused},
       [](const std::string& dir, int n, const Waiting& waiting) {
         auto source = relay(waiting, [](const HttpRequest& r) { return test::serve_file(r, "hello"); });
         return of(lan().runner().call("write_file_from_url_resumable",
                                       Json{{"rootId", lan().root_id()}, {"relativePath", dir},
                                            {"fileName", "r" + std::to_string(n) + ".bin"},
                                            {"transferId", "r" + std::to_string(n)}, {"totalSize", 5},
                                            {"downloadUrl", source->url("/file")}}));
       }},
      {"rename: a relay receive resumed and named", true, true, {kWriteRefused},
       [](const std::string& dir, int n, const Waiting& waiting) {
         const Json args = {{"rootId", lan().root_id()}, {"relativePath", dir},
                            {"fileName", "n" + std::to_string(n) + ".bin"},
                            {"transferId", "n" + std::to_string(n)}, {"totalSize", 5}};
         auto cut = relay({}, [](const HttpRequest&) { return test::reply_text(200, "OK", "hel"); });
         Json first = args;
         first["downloadUrl"] = cut->url("/part");
         const Answer partial = lan().runner().call("write_file_from_url_resumable", first);
         if (partial.ok || partial.error != kNotYetComplete) return of(partial);
         auto rest = relay(waiting, [](const HttpRequest& r) { return test::serve_file(r, "hello"); });
         Json second = args;
         second["downloadUrl"] = rest->url("/rest");
         return of(lan().runner().call("write_file_from_url_resumable", second));
       }},
      {"listing", false, false, {kAccessRefused},
       [](const std::string& dir, int, const Waiting& waiting) {
         if (waiting) waiting();
         return of(lan().runner().call("list_directory", Json{{"rootId", lan().root_id()}, {"relativePath", dir}}),
                   listing_seen);
       }},
      {"describe", false, false, {kReadRefused},
       [](const std::string& dir, int, const Waiting& waiting) {
         if (waiting) waiting();
         return of(lan().runner().call("describe_file",
                                       Json{{"rootId", lan().root_id()}, {"relativePath", dir + "/a.txt"}}),
                   [](const Json& v) {
                     return v["size"] == kInside.size() ? kInside : v["size"] == kOutside.size() ? kOutside : dump_compact(v);
                   });
       }},
      {"thumbnail", false, false, {kReadRefused},
       [](const std::string& dir, int, const Waiting& waiting) {
         if (waiting) waiting();
         return of(lan().runner().call("read_file_thumbnail_data_url",
                                       Json{{"rootId", lan().root_id()}, {"relativePath", dir + "/a.png"}}),
                   thumb_width);
       }},
      {"Base64 read", false, false, {kReadRefused},
       [](const std::string& dir, int, const Waiting& waiting) {
         if (waiting) waiting();
         return of(lan().runner().call("read_file_base64",
                                       Json{{"rootId", lan().root_id()}, {"relativePath", dir + "/a.txt"}}),
                   [](const Json& v) { return decoded(v, "data_base64"); });
       }},
      {"Base64 write", true, false, {kWriteRefused},
       [](const std::string& dir, int n, const Waiting& waiting) {
         if (waiting) waiting();
         return of(lan().runner().call("write_file_base64",
                                       Json{{"rootId", lan().root_id()}, {"relativePath", dir},
                                            {"fileName", "b" + std::to_string(n) + ".txt"},
                                            {"dataBase64", base64_encode("hello")}}));
       }},
      {"copy (a dropped file)", true, false, {kWriteRefused},
       [](const std::string& dir, int n, const Waiting& waiting) {
         const fs::path source = lan().dir().write("sources/d" + std::to_string(n) + ".txt", "hello");
         if (waiting) waiting();
         return of(lan().runner().call("copy_local_file_to_root", Json{{"sourcePath", source.string()},
                                                                       {"rootId", lan().root_id()},
                                                                       {"relativePath", dir}}));
       }},
      {"move (a chat file)", true, false, {kWriteRefused},
       [](const std::string& dir, int n, const Waiting& waiting) {
         const fs::path source = sources() / ("m" + std::to_string(n) + ".txt");
         lan().dir().write("sources/" + source.filename().string(), "hello");
         if (waiting) waiting();
         return of(lan().runner().call("move_file_to_directory", Json{{"sourcePath", source.string()},
                                                                      {"targetDir", (share() / dir).string()}}));
       }},
      {"text into the folder", true, false, {kWriteRefused},
       [](const std::string& dir, int n, const Waiting& waiting) {
         if (waiting) waiting();
         return of(lan().runner().call("write_text_file_to_directory",
                                       Json{{"targetDir", (share() / dir).string()},
                                            {"fileName", "t" + std::to_string(n) + ".txt"}, {"content", "hello"}}));
       }},
      {"new folder", true, false, {kWriteRefused},
       [](const std::string& dir, int n, const Waiting& waiting) {
         if (waiting) waiting();
         return of(lan().runner().call("create_directory_path",
                                       Json{{"targetPath", (share() / dir / ("new" + std::to_string(n))).string()}}));
       }},
  };
  return ops;
}

// The folder `dir` in the share with the inside files, and its namesake
// outside the share with the outside ones.
void make_folders(const std::string& dir) {
  static const bool vips_ready = VIPS_INIT("race") == 0;
  ASSERT_TRUE(vips_ready);
  fs::create_directories(share() / dir);
  fs::create_directories(outside_of(dir));
  lan().dir().write("share/" + dir + "/a.txt", kInside);
  lan().dir().write("outside/" + dir + "/a.txt", kOutside);
  lan().dir().write("outside/" + dir + "/outside-only.txt", kOutside);
  vips::VImage::black(2, 1).write_to_file((share() / dir / "a.png").c_str());
  vips::VImage::black(1, 2).write_to_file((outside_of(dir) / "a.png").c_str());
}

// Removes what make_folders made for `dir` and what the runs left there.
void remove_folders(const std::string& dir) {
  for (const fs::path& p : {share() / dir, share() / (dir + ".real"), share() / (dir + "-link"), outside_of(dir)})
    fs::remove_all(p);
  fs::remove_all(sources());
}

// The names in `dir` that a write leaves behind (not the dot-named partial and
// temporary files).
std::size_t written_names(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += !e.path().filename().string().starts_with(".");
  return n;
}

// Sorts one reply of `op` and remembers the first of each unexpected kind.
struct Tally {
  int inside = 0, refused = 0;
  std::vector<std::string> outside, other;
  void add(const Operation& op, const Reply& r) {
    if (r.ok && (op.writes || r.text == kInside)) {
      ++inside;
    } else if (r.ok && r.text == kOutside) {
      outside.push_back(r.text);
    } else if (!r.ok && std::find(op.refusals.begin(), op.refusals.end(), r.text) != op.refusals.end()) {
      ++refused;
    } else {
      other.push_back((r.ok ? "answered " : "failed ") + r.text);
    }
  }
};

TEST(FolderRace, FolderSwappedForALinkWhileTheProgramWaits) {
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.what);
    const int n = ++serial;
    const std::string dir = "swap-" + std::to_string(n);
    make_folders(dir);
    const auto outside_before = test::tree_snapshot(lan().dir() / "outside");
    const std::size_t names_before = written_names(share() / dir);
    const Waiting swap = [&] {
      fs::rename(share() / dir, share() / (dir + ".real"));
      fs::create_symlink(outside_of(dir), share() / dir);
    };
    Tally tally;
    tally.add(op, op.run(dir, n, swap));
    EXPECT_TRUE(tally.outside.empty() && tally.other.empty())
        << (tally.outside.empty() ? "" : "read outside; ") << (tally.other.empty() ? "" : tally.other.front());
    EXPECT_EQ(tally.inside, op.inside_after_swap ? 1 : 0);
    EXPECT_EQ(test::tree_snapshot(lan().dir() / "outside"), outside_before);
    if (op.writes) {
      EXPECT_EQ(written_names(share() / (dir + ".real")), names_before + tally.inside);
    }
    remove_folders(dir);
  }
}

void flip_each(bool writes) {
  for (const Operation& op : operations()) {
    if (op.writes != writes) continue;
    SCOPED_TRACE(op.what);
    const std::string dir = "flip-" + std::to_string(++serial);
    make_folders(dir);
    fs::create_symlink(outside_of(dir), share() / (dir + "-link"));
    const auto outside_before = test::tree_snapshot(lan().dir() / "outside");
    const std::size_t names_before = written_names(share() / dir);

    Tally tally;
    std::mutex m;
    test::NameExchanger flipper(share() / dir, share() / (dir + "-link"));
    const auto until = std::chrono::steady_clock::now() + kFlipFor;
    std::atomic<int> runs{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
      workers.emplace_back([&] {
        while (std::chrono::steady_clock::now() < until && ++runs <= kMaxRunsPerFlip) {
          const Reply r = op.run(dir, ++serial, {});
          std::lock_guard lock(m);
          tally.add(op, r);
        }
      });
    for (std::thread& t : workers) t.join();
    flipper.stop();
    ASSERT_EQ(flipper.failed(), 0);

    EXPECT_TRUE(tally.outside.empty()) << tally.outside.size() << " answers read outside";
    EXPECT_TRUE(tally.other.empty()) << tally.other.size() << " unclear answers, first: " << tally.other.front();
    EXPECT_EQ(test::tree_snapshot(lan().dir() / "outside"), outside_before);
    if (writes) {
      // The folder is under one of the two names now, the link under the other.
      const fs::path real = fs::is_symlink(share() / dir) ? share() / (dir + "-link") : share() / dir;
      EXPECT_EQ(written_names(real), names_before + tally.inside);
    }
    std::printf("%-45s %6d inside, %6d refused\n", op.what, tally.inside, tally.refused);
    remove_folders(dir);
  }
}

TEST(FolderRace, ReadsWhileALinkIsExchangedWithTheFolder) { flip_each(false); }

TEST(FolderRace, WritesWhileALinkIsExchangedWithTheFolder) { flip_each(true); }

}  // namespace
}  // namespace palomir
