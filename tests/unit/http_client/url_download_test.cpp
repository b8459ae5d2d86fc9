#include "http_client/url_download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "files/batched_file_writer.hpp"
#include "files/partial_record.hpp"
#include "progress/transfer_progress.hpp"
#include "support/file_tree.hpp"
#include "support/loopback_http_server.hpp"
#include "support/mount_namespace.hpp"
#include "support/small_mount.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::HttpRequest;
using test::LoopbackHttpServer;
using test::RangeMode;
using test::pattern;

// Short limits, for the cases about stalls: they fail in well under a second or two.
constexpr HttpTimeouts kFast{Millis{500}, Millis{1500}, Millis{800}, std::nullopt};
// The program's own limits, for every case that is not about time: far beyond the pauses
// of a starved loopback server on a loaded machine, so that no limit fires in them.
constexpr HttpTimeouts kPatient = kDownloadTimeouts;
// A stalled server's pause: far longer than the limits under test, so that only the
// client's limit can end the exchange in time (a stopping server never waits for it).
constexpr auto kServerStall = 60s;
// How long a started save may take to make its partial: its connection and answer head on
// loopback, with room for a machine loaded by other builds.
constexpr auto kPartialAppears = 30s;

const std::string kSuffix = kPartialKept;

// The writers of the partials that every save of these tests claims from.
PartialWriters& writers() {
  static PartialWriters shared;
  return shared;
}

struct Record {
  std::uint64_t saved, total;
  std::chrono::steady_clock::time_point at;
};

struct Recorder {
  std::vector<Record> records;
  DownloadProgress callback() {
    return [this](std::uint64_t saved, std::uint64_t total) {
      records.push_back({saved, total, std::chrono::steady_clock::now()});
      return true;
    };
  }
};

const std::string kFile = pattern(2000);

TEST(UrlDownload, TableOfAnswers) {
  struct Case {
    const char* what;
    std::size_t partial_bytes;  // of kFile already in the partial file
    std::optional<std::uint64_t> expected_total;
    std::function<HttpReply(const HttpRequest&)> reply;
    std::string error;          // empty: succeeds with kFile saved
    std::size_t partial_after;  // bytes left in the partial on failure
    std::optional<std::string> range_sent;
    std::pair<std::uint64_t, std::uint64_t> first_record;
    bool recorded = true;  // the partial's source (kFile) is recorded beside it
  };
  const std::vector<Case> cases = {
      {"fresh download", 0, {}, [](auto& r) { return serve_file(r, kFile); }, "", 0, {}, {0, 2000}},
      {"resumed with 206", 1000, {}, [](auto& r) { return serve_file(r, kFile); }, "", 0,
       "bytes=1000-", {1000, 2000}},
      {"server ignores Range: started again", 1000, {},
       [](auto& r) { return serve_file(r, kFile, RangeMode::Ignore); }, "", 0, "bytes=1000-", {0, 2000}},
      {"206 starting elsewhere: never appended, started again", 1000, {},
       [](auto& r) { return serve_file(r, kFile, RangeMode::WrongStart); }, "", 0, "bytes=1000-",
       {0, 2000}},
      {"expected total above the file", 0, 5000, [](auto& r) { return serve_file(r, kFile); },
       "文件保存不完整：2000/5000 字节。" + kSuffix, 2000, {}, {0, 5000}},
      {"connection dropped 10 bytes early", 0, {},
       [](auto& r) {
         auto reply = serve_file(r, kFile);
         reply.drop_after = 1990;
         return reply;
       },
       "临时文件下载不完整，请重试。" + kSuffix, 1990, {}, {0, 2000}},
      {"206 short of its Content-Range total without a length", 1000, {},
       [](auto& r) {
         auto reply = serve_file(r, kFile);
         reply.content_length.reset();
         reply.drop_after = 500;
         return reply;
       },
       "文件保存不完整：1500/2000 字节。" + kSuffix, 1500, "bytes=1000-", {1000, 2000}},
      {"404 with a JSON message", 0, {},
       [](auto&) { return test::reply_text(404, "Not Found", R"({"message":" gone "})"); },
       "临时文件保存失败：404 Not Found， gone ", 0, {}, {}},
      {"403 with a blank JSON message", 0, {},
       [](auto&) { return test::reply_text(403, "Forbidden", " {\"message\":\"  \"} \n"); },
       "临时文件保存失败：403 Forbidden，{\"message\":\"  \"}", 0, {}, {}},
      {"500 with an empty body", 0, {}, [](auto&) { return test::reply_text(500, "Oops", ""); },
       "临时文件保存失败：500 Internal Server Error", 0, {}, {}},
      {"unknown status", 0, {}, [](auto&) { return test::reply_text(599, "X", "busy"); },
       "临时文件保存失败：599 <unknown status code>，busy", 0, {}, {}},
      {"error body longer than the cap", 0, {},
       [](auto&) { return test::reply_text(502, "Bad", std::string(kMaxErrorBodyBytes * 4, 'x')); },
       "临时文件保存失败：502 Bad Gateway，" + std::string(kMaxErrorBodyBytes, 'x'), 0, {}, {}},
      {"a refusal keeps the bytes of an earlier save, and says so", 1000, {},
       [](auto&) { return test::reply_text(404, "Not Found", "gone"); },
       "临时文件保存失败：404 Not Found，gone" + kSuffix, 1000, "bytes=1000-", {}},
      {"a partial that holds everything still asks, and keeps it on a refusal", 2000, {},
       [](auto&) { return test::reply_text(416, "Range Not Satisfiable", ""); },
       "临时文件保存失败：416 Range Not Satisfiable" + kSuffix, 2000, "bytes=2000-", {}},
      // Left by an earlier version, or by a kill before its source was recorded: its
      // bytes may be any file's.
      {"a partial without a record of its source starts over", 1000, {},
       [](auto& r) { return serve_file(r, kFile); }, "", 0, {}, {0, 2000}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    LoopbackHttpServer server(c.reply);
    const auto target = dir / "sub" / "x.bin";
    const auto partial = dir / "sub" / ".x.bin.palomir.part";
    const auto record = dir / "sub" / ".x.bin.palomir.size";
    if (c.partial_bytes > 0) dir.write("sub/.x.bin.palomir.part", kFile.substr(0, c.partial_bytes));
    // The size of the file the partial began from, as a save records it beside the partial.
    if (c.partial_bytes > 0 && c.recorded) dir.write("sub/.x.bin.palomir.size", "2000\n");
    Recorder rec;
    const auto got = download_url_with_progress(server.url("/f"), target, std::nullopt, c.expected_total,
                                                ExistingFile::kKeep, writers(), rec.callback(), kPatient);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got.value().size, kFile.size());
      EXPECT_EQ(got.value().path, target);
      EXPECT_EQ(test::read_file(target), kFile);
      EXPECT_FALSE(std::filesystem::exists(partial));
      EXPECT_FALSE(std::filesystem::exists(record));
      ASSERT_GE(rec.records.size(), 2u);
      EXPECT_EQ(rec.records.back().saved, 2000u);
      EXPECT_EQ(rec.records.back().total, 2000u);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      EXPECT_FALSE(std::filesystem::exists(target));
      EXPECT_EQ(test::read_file(partial), kFile.substr(0, c.partial_after));
      // Kept bytes keep the record of their source, for the next save to resume.
      if (c.partial_after > 0) {
        const auto kept = read_partial_record(AT_FDCWD, record.string());
        EXPECT_TRUE(kept && kept->total == 2000) << "the record beside the kept bytes: " << test::read_file(record);
      }
    }
    if (c.first_record.second != 0) {
      ASSERT_FALSE(rec.records.empty());
      EXPECT_EQ(std::make_pair(rec.records.front().saved, rec.records.front().total), c.first_record);
    }
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().header("Range"), c.range_sent);
    EXPECT_FALSE(requests.front().header("Expect"));
    if (requests.size() > 1) {
      EXPECT_FALSE(requests.back().header("Range"));
    }
  }
}

TEST(UrlDownload, RedirectsReachOnlyHttpAndKeepAuthorizationOnItsHost) {
  test::TempDir dir;
  const auto secret = dir.write("secret.txt", "local secret");
  LoopbackHttpServer other([](const HttpRequest& r) { return serve_file(r, kFile); });
  int hops = 0;
  LoopbackHttpServer server([&](const HttpRequest& r) -> HttpReply {
    if (r.target == "/same") return test::reply_redirect(302, "/file");
    if (r.target == "/other") return test::reply_redirect(307, other.url("/file"));
    if (r.target == "/local") return test::reply_redirect(302, "file://" + secret.string());
    if (r.target.starts_with("/loop")) return test::reply_redirect(302, "/loop?" + std::to_string(++hops));
    return serve_file(r, kFile);
  });
  struct Case {
    const char* what;
    std::string url;
    std::string error_prefix;  // empty: succeeds
    bool other_host;
  };
  const std::vector<Case> cases = {
      {"same host", server.url("/same"), "", false},
      {"other host", server.url("/other"), "", true},
      {"redirect to file://", server.url("/local"), "请求临时文件失败：", false},
      {"file:// URL", "file://" + secret.string(), "请求临时文件失败：", false},
      {"more than 10 redirects", server.url("/loop"), "请求临时文件失败：", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto target = dir / "out" / "x.bin";
    std::filesystem::remove(target);
    std::filesystem::remove(partial_path_for(target));
    const std::size_t other_before = other.requests().size();
    const auto got = download_url_to_file(c.url, target, "Bearer t0ken", std::nullopt, ExistingFile::kKeep, writers(), kPatient);
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(test::read_file(target), kFile);
      EXPECT_EQ(server.requests().back().header("Authorization"), "Bearer t0ken");
    } else {
      ASSERT_FALSE(got);
      EXPECT_TRUE(got.error().starts_with(c.error_prefix)) << got.error();
      // Nothing was written, so nothing was kept.
      EXPECT_FALSE(got.error().ends_with(kSuffix)) << got.error();
      EXPECT_FALSE(std::filesystem::exists(target));
      EXPECT_NE(test::read_file(partial_path_for(target)), "local secret");
    }
    if (c.other_host) {
      ASSERT_EQ(other.requests().size(), other_before + 1);
      EXPECT_FALSE(other.requests().back().header("Authorization"));
    }
  }
  EXPECT_LE(hops, 11);
}

TEST(UrlDownload, StallsFailByTheirTimeLimitAndKeepWhatArrived) {
  struct Case {
    const char* what;
    HttpReply reply;
    HttpTimeouts timeouts;  // short only where the case is about
    std::string error;  // the whole text; the suffix follows only where bytes were kept
    std::size_t partial_after;
  };
  HttpReply head_stall = test::reply_text(200, "OK", kFile);
  head_stall.stall_before_head = kServerStall;
  HttpReply body_stall = test::reply_text(200, "OK", kFile);
  body_stall.holds = {{700, std::make_shared<test::Gate>()}};  // never opened
  const std::vector<Case> cases = {
      {"no head", head_stall, {kPatient.connect, kFast.head, kPatient.idle, std::nullopt},
       "请求临时文件失败：timed out: no response within 1500 ms", 0},
      {"body stops", body_stall, {kPatient.connect, kPatient.head, kFast.idle, std::nullopt},
       "读取远程文件失败：timed out: no data moved for 800 ms" + kSuffix, 700},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    LoopbackHttpServer server([&](const HttpRequest&) { return c.reply; });
    const auto started = std::chrono::steady_clock::now();
    const auto got = download_url_to_file(server.url("/f"), dir / "x.bin", std::nullopt, std::nullopt,
                                          ExistingFile::kKeep, writers(), c.timeouts);
    // Ended by the client, not by the server's late answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, kServerStall);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(test::read_file(dir / ".x.bin.palomir.part"), kFile.substr(0, c.partial_after));
  }
}

TEST(UrlDownload, ProgressRecordsAreThrottledAndCancelKeepsThePartial) {
  test::TempDir dir;
  const std::string content = pattern(64 * 1024);
  constexpr std::size_t kFirstPart = 8 * 1024;
  std::vector<HttpReply::Hold> holds;
  LoopbackHttpServer server([&](const HttpRequest& r) {
    HttpReply reply = serve_file(r, content);
    reply.piece_size = 4096;  // 16 pieces, one every 60 ms: about a second
    reply.piece_delay = 60ms;
    reply.holds = holds;
    return reply;
  });

  // The body leaves once the first record is made, so all of its pacing comes after the
  // moment the throttle starts, however late a loaded machine gets there.
  const auto paced = std::make_shared<test::Gate>();
  holds = {{0, paced}};
  Recorder rec;
  const DownloadProgress record = rec.callback();
  const auto started = std::chrono::steady_clock::now();
  const auto got = download_url_with_progress(
      server.url("/f"), dir / "x.bin", std::nullopt, std::nullopt, ExistingFile::kKeep, writers(),
      [&](std::uint64_t saved, std::uint64_t total) {
        paced->open();
        return record(saved, total);
      },
      kPatient);
  ASSERT_TRUE(got) << got.error();
  // One record before the first byte, one with every byte, and throttled ones between
  // them while the body came over most of a second.
  ASSERT_GE(rec.records.size(), 3u);
  EXPECT_EQ(rec.records.front().saved, 0u);
  EXPECT_EQ(rec.records.back().saved, content.size());
  // Each record between the first and the last was let through at least the throttle's
  // interval after the one before it, the earliest one after the transfer's start. This
  // clock starts before the transfer's and reads each record after it was let through, so
  // a loaded machine can only make the span look longer than the records needed.
  const std::size_t between = rec.records.size() - 2;
  EXPECT_GE(rec.records[between].at - started, static_cast<int>(between) * kProgressInterval) << between << " records between";

  // A callback that says stop: the partial keeps what arrived. The body's first part leaves
  // once the first record has lasted longer than the throttle's interval, so the record it
  // brings is due; the rest waits until that record has said stop.
  const auto first_part = std::make_shared<test::Gate>();
  const auto rest = std::make_shared<test::Gate>();
  holds = {{0, first_part}, {kFirstPart, rest}};
  int calls = 0;
  const auto stopped = download_url_with_progress(
      server.url("/f"), dir / "y.bin", std::nullopt, std::nullopt, ExistingFile::kKeep, writers(),
      [&](std::uint64_t, std::uint64_t) {
        if (++calls == 1) {
          std::this_thread::sleep_for(kProgressInterval + 50ms);
          first_part->open();
          return true;
        }
        rest->open();
        return false;
      },
      kPatient);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), std::string(kSaveCancelled) + kSuffix);
  EXPECT_EQ(calls, 2);
  const auto kept = test::read_file(dir / ".y.bin.palomir.part");
  EXPECT_GT(kept.size(), 0u);
  EXPECT_LE(kept.size(), kFirstPart);
  EXPECT_EQ(kept, content.substr(0, kept.size()));
}

// Bodies of several write batches: the partial file holds every byte that
// arrived when the exchange ends early, each progress record counts bytes that
// are in the file, and the next save resumes from there to the same file.
TEST(UrlDownload, LargeBodiesCutShortKeepEveryByteAndResume) {
  const std::string content = pattern(3 * kFileWriteBatchBytes + 4321);
  struct Case {
    const char* what;
    std::optional<std::size_t> drop_after;
    int cancel_at_record;  // 0: never
    std::string error;
  };
  const std::vector<Case> cases = {
      {"dropped between batch ends", 2 * kFileWriteBatchBytes + 777, 0, "临时文件下载不完整，请重试。" + kSuffix},
      {"dropped right at a batch end", kFileWriteBatchBytes, 0, "临时文件下载不完整，请重试。" + kSuffix},
      {"cancelled by a progress record", std::nullopt, 2, std::string(kSaveCancelled) + kSuffix},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    bool first = true;
    LoopbackHttpServer server([&](const HttpRequest& r) {
      HttpReply reply = serve_file(r, content);
      reply.piece_size = kFileWriteBatchBytes / 4;  // records come part-way through
      reply.piece_delay = 70ms;
      if (std::exchange(first, false)) reply.drop_after = c.drop_after;
      return reply;
    });
    const auto target = dir / "x.bin";
    const auto partial = partial_path_for(target);
    std::uint64_t last_saved = 0;
    int records = 0;
    int cancel_at_record = c.cancel_at_record;
    const DownloadProgress progress = [&](std::uint64_t saved, std::uint64_t) {
      EXPECT_EQ(std::filesystem::file_size(partial), saved) << "record " << records;
      last_saved = saved;
      return ++records != cancel_at_record;
    };
    const auto cut = download_url_with_progress(server.url("/f"), target, std::nullopt, std::nullopt,
                                                ExistingFile::kKeep, writers(), progress, kPatient);
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), c.error);
    const std::string kept = test::read_file(partial);
    if (c.drop_after) {
      EXPECT_EQ(kept.size(), *c.drop_after);
    }
    if (c.cancel_at_record) {
      EXPECT_EQ(kept.size(), last_saved);
    }
    EXPECT_GT(kept.size(), 0u);
    EXPECT_TRUE(kept == std::string_view(content).substr(0, kept.size()));

    cancel_at_record = 0;
    const auto resumed = download_url_with_progress(server.url("/f"), target, std::nullopt, std::nullopt,
                                                    ExistingFile::kKeep, writers(), progress, kPatient);
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(server.requests().back().header("Range"), "bytes=" + std::to_string(kept.size()) + "-");
    EXPECT_TRUE(test::read_file(target) == content);
    EXPECT_EQ(last_saved, content.size());
  }
}

// A save cut half-way keeps its partial file; a later save resumes from it only for the
// same target and a file of the same size, and otherwise starts over rather than join two
// files' bytes. Names longer than a folder entry are cut alike for their partials unless
// each keeps a mark of its whole name.
TEST(UrlDownload, APartialIsResumedOnlyByItsOwnTargetAndSource) {
  const std::string stem = test::repeat("长", 80);
  const std::string a = pattern(2000);
  const std::string b = std::string(2000, '#');  // as long as `a`: only the names tell them apart
  const std::string longer = test::repeat("0123456789", 300);  // begins otherwise than `a`
  struct Case {
    const char* what;
    std::string first_name;
    const std::string* first_file;
    std::string second_name;
    const std::string* second_file;
    std::optional<std::string> second_range;  // sent by the second save's first request
    bool first_resumes_after;                  // the first's partial is still there for it
  };
  const std::vector<Case> cases = {
      {"the same file to the same name resumes", "x.bin", &a, "x.bin", &a, "bytes=1000-", false},
      {"the same file to the same long name resumes", stem + "1.jpg", &a, stem + "1.jpg", &a, "bytes=1000-", false},
      {"another file to the same name starts over", "x.bin", &a, "x.bin", &longer, "bytes=1000-", false},
      {"two long names cut alike keep their own partials", stem + "1.jpg", &a, stem + "2.jpg", &b, std::nullopt,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string* served = c.first_file;
    bool cut = true;
    LoopbackHttpServer server([&](const HttpRequest& r) {
      HttpReply reply = serve_file(r, *served);
      if (cut) reply.drop_after = 1000;
      return reply;
    });
    const auto first = download_url_to_file(server.url("/1"), dir / c.first_name, std::nullopt, std::nullopt,
                                            ExistingFile::kKeep, writers(), kPatient);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "临时文件下载不完整，请重试。" + kSuffix);

    served = c.second_file;
    cut = false;
    const std::size_t before = server.requests().size();
    const auto second = download_url_to_file(server.url("/2"), dir / c.second_name, std::nullopt, std::nullopt,
                                             ExistingFile::kKeep, writers(), kPatient);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(second.value().path, dir / c.second_name);
    EXPECT_TRUE(test::read_file(dir / c.second_name) == *c.second_file);
    EXPECT_EQ(server.requests().at(before).header("Range"), c.second_range);

    if (c.first_resumes_after) {
      served = c.first_file;
      const auto resumed = download_url_to_file(server.url("/1"), dir / c.first_name, std::nullopt, std::nullopt,
                                                ExistingFile::kKeep, writers(), kPatient);
      ASSERT_TRUE(resumed) << resumed.error();
      EXPECT_EQ(server.requests().back().header("Range"), "bytes=1000-");
      EXPECT_TRUE(test::read_file(dir / c.first_name) == *c.first_file);
    }
  }
}

// A save into a file system that fails: a partial that cannot be made or
// recorded leaves neither itself nor a record behind, and a kept partial keeps
// its record.
TEST(UrlDownload, AFailingFileSystemLeavesNoRecordWithoutItsPartial) {
  PALOMIR_RUN_WHERE_MOUNTING_IS_ALLOWED();
  const std::string source = pattern(8192);
  struct Case {
    const char* what;
    std::string mount_options;
    bool kept;   // a partial of the source's first page, and its record, before the save
    bool fill;   // no space left when the save starts
    std::string error_prefix;
    bool lone_record = false;  // an earlier save's record stands alone before the save
  };
  const std::vector<Case> cases = {
      {"no space for the record's bytes", "size=64k", false, true, "创建临时文件失败：No space left on device"},
      {"no file entry left for a second file", "nr_inodes=2", false, false,
       "创建临时文件失败：No space left on device"},
      {"no file entry left, and an earlier record standing alone", "nr_inodes=2", false, false,
       "创建临时文件失败：No space left on device", true},
      {"a kept partial cannot grow", "size=64k", true, true, "写入临时文件失败：No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const test::SmallMount small(dir / "small", c.mount_options);
    if (!small.mounted()) GTEST_SKIP() << small.failure();
    const auto partial = dir / "small" / ".x.bin.palomir.part";
    const auto record = dir / "small" / ".x.bin.palomir.size";
    if (c.kept) {
      dir.write("small/.x.bin.palomir.part", source.substr(0, 4096));
      dir.write("small/.x.bin.palomir.size", "8192\n");
    }
    if (c.lone_record) dir.write("small/.x.bin.palomir.size", "5000\n");
    if (c.fill) small.fill();
    LoopbackHttpServer server([&](const HttpRequest& r) { return serve_file(r, source); });

    const auto saved = download_url_to_file(server.url("/f"), dir / "small" / "x.bin", std::nullopt, std::nullopt,
                                            ExistingFile::kKeep, writers(), kPatient);
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().starts_with(c.error_prefix)) << saved.error();
    if (c.kept) {
      EXPECT_EQ(server.requests().back().header("Range"), "bytes=4096-");
      EXPECT_TRUE(test::read_file(partial) == source.substr(0, 4096)) << "the kept partial changed";
      EXPECT_EQ(test::read_file(record), "8192\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(record)) << "a record without its partial";
      EXPECT_FALSE(std::filesystem::exists(partial));
    }
  }
}

// A second save to a target while one runs would take the first one's partial from under it,
// or have its own unfinished bytes renamed onto the target: it is refused, and the first
// completes whole.
TEST(UrlDownload, ASecondSaveToATargetWhileOneRunsIsRefused) {
  struct Case {
    const char* what;
    std::string second_target;  // in the folder
  };
  const std::vector<Case> cases = {
      {"the same path", "t.bin"},
      {"another spelling of it", "sub/../t.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    dir.write("t.bin", "earlier");
    const auto half = std::make_shared<test::Gate>();
    LoopbackHttpServer server([&](const HttpRequest& r) {
      HttpReply reply = serve_file(r, kFile);
      reply.holds = {{1000, half}};
      return reply;
    });
    std::optional<Result<SavedFile>> first;
    std::thread running([&] {
      first = download_url_to_file(server.url("/f"), dir / "t.bin", std::nullopt, std::nullopt,
                                   ExistingFile::kReplace, writers(), kPatient);
    });
    // The first save has its answer's head and its partial: it runs.
    const auto deadline = std::chrono::steady_clock::now() + kPartialAppears;
    while (!std::filesystem::exists(partial_path_for(dir / "t.bin")) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    if (!std::filesystem::exists(partial_path_for(dir / "t.bin"))) {
      half->open();
      running.join();
      FAIL() << "the first save made no partial within " << kPartialAppears.count() << " s; it answered "
             << (first ? (*first ? "a saved file" : first->error()) : "nothing");
    }
    const auto second = download_url_to_file(server.url("/f"), dir / c.second_target, std::nullopt, std::nullopt,
                                             ExistingFile::kReplace, writers(), kPatient);
    half->open();
    running.join();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), kSaveRunning);
    EXPECT_EQ(server.requests().size(), 1u);
    ASSERT_TRUE(first && *first) << (first ? first->error() : "no answer");
    EXPECT_EQ(test::read_file(dir / "t.bin"), kFile);
  }
}

// Where a complete download lands: an empty file stated as empty (by the caller or by the
// answer's length) is a file; a target the user chose to replace is replaced in one step once
// the download is complete, and not at all when it fails or stops, or when the body cannot
// show that it is whole: that body takes the next free name, as a name from elsewhere does.
TEST(UrlDownload, EmptyFilesAndExistingTargets) {
  struct Case {
    const char* what;
    std::optional<std::uint64_t> expected_total;
    ExistingFile existing;
    std::function<HttpReply(const HttpRequest&)> reply;
    bool stop_at_first_record;
    std::string error;                  // empty: saved
    std::string saved_as;               // the name written, when saved
    std::string saved_bytes;            // what it holds
    std::optional<std::string> before;  // a file already under the target's name
    std::optional<std::string> after;   // what that name holds at the end
  };
  const auto empty = [](const HttpRequest&) { return test::reply_text(200, "OK", ""); };
  const auto file = [](const HttpRequest& r) { return serve_file(r, kFile); };
  const auto missing = [](const HttpRequest&) { return test::reply_text(404, "Not Found", ""); };
  const auto lost_body = [](const HttpRequest&) {
    HttpReply reply = test::reply_text(200, "OK", "");
    reply.content_length = 10;
    return reply;
  };
  // Bodies without a Content-Length: chunked, or ended only by the connection's close;
  // cut after 1000 bytes, or whole.
  const auto unsized = [](bool chunked, bool cut) {
    return [=](const HttpRequest& r) {
      HttpReply reply = serve_file(r, kFile);
      reply.content_length.reset();
      reply.chunked = chunked;
      if (cut) reply.drop_after = 1000;
      return reply;
    };
  };
  const auto empty_unsized = [](const HttpRequest&) {
    HttpReply reply = test::reply_text(200, "OK", "");
    reply.content_length.reset();
    return reply;
  };
  const std::vector<Case> cases = {
      {"an empty file announced as empty", 0, ExistingFile::kKeep, empty, false, "", "t.bin", "", {}, ""},
      {"an empty answer of Content-Length 0 is an empty file", {}, ExistingFile::kKeep, empty, false, "", "t.bin", "",
       {}, ""},
      {"an empty answer without a length where nothing was announced", {}, ExistingFile::kKeep, empty_unsized, false,
       kSavedEmpty, "", "", {}, {}},
      {"an empty answer where bytes were announced", 2000, ExistingFile::kKeep, empty, false,
       "文件保存不完整：0/2000 字节。", "", "", {}, {}},
      {"announced empty, but the body lost on the way", 0, ExistingFile::kKeep, lost_body, false,
       "临时文件下载不完整，请重试。", "", "", {}, {}},
      {"announced empty, grown since: saved whole", 0, ExistingFile::kKeep, file, false, "", "t.bin", kFile, {}, kFile},
      {"a chosen target is replaced", 2000, ExistingFile::kReplace, file, false, "", "t.bin", kFile, "earlier", kFile},
      {"an empty file replaces a chosen target", 0, ExistingFile::kReplace, empty, false, "", "t.bin", "", "earlier", ""},
      {"a name from elsewhere takes the next free one", 2000, ExistingFile::kKeep, file, false, "", "t (1).bin", kFile,
       "earlier", "earlier"},
      {"a failed save leaves the chosen target alone", 2000, ExistingFile::kReplace, missing, false,
       "临时文件保存失败：404 Not Found", "", "", "earlier", "earlier"},
      {"a stopped save leaves the chosen target alone", 2000, ExistingFile::kReplace, file, true,
       std::string(kSaveCancelled), "", "", "earlier", "earlier"},
      {"a chunked body cut before its last chunk is no file", {}, ExistingFile::kReplace, unsized(true, true), false,
       "临时文件下载不完整，请重试。", "", "", "earlier", "earlier"},
      {"a whole chunked body replaces a chosen target", {}, ExistingFile::kReplace, unsized(true, false), false, "",
       "t.bin", kFile, "earlier", kFile},
      {"a body ended by the close, cut, keeps the chosen target and takes a free name", {}, ExistingFile::kReplace,
       unsized(false, true), false, "", "t (1).bin", kFile.substr(0, 1000), "earlier", "earlier"},
      {"a body ended by the close cannot show it is whole either", {}, ExistingFile::kReplace, unsized(false, false),
       false, "", "t (1).bin", kFile, "earlier", "earlier"},
      {"a body ended by the close at the announced size replaces", 2000, ExistingFile::kReplace,
       unsized(false, false), false, "", "t.bin", kFile, "earlier", kFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    LoopbackHttpServer server(c.reply);
    const auto target = dir / "t.bin";
    if (c.before) dir.write("t.bin", *c.before);
    bool stopped = false;
    const DownloadProgress progress = [&](std::uint64_t, std::uint64_t) {
      // Until the download is complete, the name holds what it held.
      EXPECT_EQ(std::filesystem::exists(target), c.before.has_value());
      if (c.before) {
        EXPECT_EQ(test::read_file(target), *c.before);
      }
      return !(c.stop_at_first_record && !std::exchange(stopped, true));
    };
    const auto got = download_url_with_progress(server.url("/f"), target, "  ", c.expected_total, c.existing, writers(),
                                                progress, kPatient);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(got.value().path, dir / c.saved_as);
      EXPECT_EQ(got.value().size, c.saved_bytes.size());
      EXPECT_TRUE(test::read_file(dir / c.saved_as) == c.saved_bytes);
      EXPECT_FALSE(std::filesystem::exists(partial_path_for(target)));
      EXPECT_FALSE(std::filesystem::exists(dir / ".t.bin.palomir.size"));
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
    }
    if (c.after) {
      EXPECT_TRUE(test::read_file(target) == *c.after);
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
    // A blank authorization is not sent.
    EXPECT_FALSE(server.requests().back().header("Authorization"));
  }
}

// The partial file cannot be made (here a folder stands under its name, as a folder the user
// may not write refuses it): the save fails before any byte is written, keeps nothing (a
// record standing there alone included) and says nothing of a kept part. The folder is left
// as it was.
TEST(UrlDownload, APartialThatCannotBeMadeKeepsNothingAndSaysSo) {
  test::TempDir dir;
  LoopbackHttpServer server([](const HttpRequest& r) { return serve_file(r, kFile); });
  std::filesystem::create_directories(dir / ".t.bin.palomir.part" / "inside");
  dir.write(".t.bin.palomir.size", "2000\n");
  const auto got = download_url_to_file(server.url("/f"), dir / "t.bin", std::nullopt, std::nullopt,
                                        ExistingFile::kKeep, writers(), kPatient);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "创建临时文件失败：Is a directory (os error 21)");
  EXPECT_FALSE(std::filesystem::exists(dir / "t.bin"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / ".t.bin.palomir.part" / "inside"));
  EXPECT_FALSE(std::filesystem::exists(dir / ".t.bin.palomir.size")) << "a record stands without its partial";
}

TEST(UrlDownload, AChosenTargetThatIsAFolderIsNotReplaced) {
  test::TempDir dir;
  LoopbackHttpServer server([](const HttpRequest& r) { return serve_file(r, kFile); });
  std::filesystem::create_directories(dir / "t.bin" / "inside");
  const auto got = download_url_to_file(server.url("/f"), dir / "t.bin", std::nullopt, 2000,
                                        ExistingFile::kReplace, writers(), kPatient);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("保存文件失败：")) << got.error();
  EXPECT_TRUE(std::filesystem::is_directory(dir / "t.bin" / "inside"));
  EXPECT_EQ(test::read_file(dir / ".t.bin.palomir.part"), kFile);
}

}  // namespace
}  // namespace palomir
