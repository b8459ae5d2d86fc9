/*
 * Registers LAN transfers through the command runner and checks both the answer and the table
 * entry left behind. Most tests build a fixture that lays out and authorises a folder, then state
 * just the fields that differ from a valid download. After the answer they look into the runner's
 * state or the folder for what was stored, resumed or swept. The probe address and the cancel
 * generation live outside the fixture, so a change to them outlasts the test that made it. The
 * purge test needs none of this and works on a bare table.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/counters.hpp"
#include "files/abandoned_partials.hpp"
#include "files/folder_handle.hpp"
#include "files/file_names.hpp"
#include "lan/lan_host.hpp"
#include "lan/lan_register.hpp"
#include "support/fake_host.hpp"
#include "support/file_tree.hpp"
#include "support/sweep_gate.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace palomir {
namespace {

using test::Answer;
using test::CommandRunner;
using test::TempDir;

// Sixteen characters. The refusal cases are built from it: one drops the last character to leave
// fifteen, others put an underscore or an accented letter in its place.
constexpr const char* kToken = "0123456789abcdef";

// An authorised folder "share" (sub/, a.txt, sub/b.bin) beside an "outside" folder.
struct Fixture {
  // Declared before the runner so that it is destroyed after it: the folder still exists while the
  // runner's state is torn down.
  TempDir dir;
  CommandRunner runner;
  std::string root_id;
  Fixture() {
    // The answered endpoint is built from this address and the port below, so both are set before
    // a test registers anything.
    set_lan_probe_address("127.0.0.1");
    dir.write("share/a.txt", "hello");
    dir.write("share/sub/b.bin", "0123456789");
    dir.write("outside/o.txt", "o");
    root_id = test::authorise_folder(runner.state, dir / "share", "share");
    runner.state.lan_port = 4321;
  }
  // Registers with base values overridden by `change` (null removes a key).
  Answer reg(const Json& change) {
    // A valid download of a.txt. A case that changes one field is therefore refused for that field
    // and not for another.
    Json r = {{"token", kToken}, {"direction", "download"}, {"rootId", root_id}, {"relativePath", "a.txt"}};
    for (const auto& [k, v] : change.items()) {
      // The string "__absent__" takes the key out of the registration, while a null is sent on as
      // null. A missing field and a null one can so be tested apart.
      if (v.is_string() && v == "__absent__") r.erase(k);
      else r[k] = v;
    }
    // The number after the colon is the channel's id, which a stored entry's progress reports back
    // as 1.
    return runner.call("register_lan_transfer_token", Json{{"registration", r}, {"onProgress", "__CHANNEL__:1"}});
  }
  std::size_t entries() {
    return runner.state.lan_registrations->with([](LanRegistrationTable& t) { return t.size(); }).value();
  }
  // The entry is returned by value, so a test goes on reading its own copy after the callback has
  // given the table back.
  LanRegistrationEntry entry(const std::string& token) {
    return runner.state.lan_registrations->with([&](LanRegistrationTable& t) { return t.at(token); }).value();
  }
};

TEST(LanRegister, RefusalsStoreNothing) {
  Fixture f;
  struct Case {
    Json change;
    std::string error;  // prefix
  };
  // The upload cases set relativePath to "sub" where the file name is under test, because the base
  // path a.txt is a file and would be refused first. The last two cases fail while the arguments
  // are read, which is why their errors name the argument and the command.
  const std::vector<Case> cases = {
      {{{"token", "0123456789abcde"}}, "局域网传输令牌格式不正确。"},
      {{{"token", "0123456789abcde_"}}, "局域网传输令牌格式不正确。"},
      {{{"token", "0123456789abcdeé"}}, "局域网传输令牌格式不正确。"},
      {{{"direction", "Download"}}, "局域网传输方向不正确。"},
      {{{"direction", "download "}}, "局域网传输方向不正确。"},
      {{{"rootId", "elsewhere"}}, "目录未授权。"},
      {{{"relativePath", "sub"}}, "局域网下载目标必须是文件。"},
      {{{"relativePath", "sub\\..\\..\\outside\\o.txt"}}, "拒绝访问未授权路径。"},
      {{{"relativePath", "sub\\..\\..\\missing\\o.txt"}}, "拒绝访问未授权路径。"},  // outside, there or not
      {{{"relativePath", "/etc/hostname"}}, "拒绝访问未授权路径。"},
      {{{"direction", "upload"}, {"fileName", "x.txt"}}, "局域网上传目标必须是文件夹。"},
      {{{"direction", "upload"}, {"relativePath", "sub"}, {"fileName", "   "}}, "局域网上传缺少文件名。"},
      {{{"direction", "upload"}, {"relativePath", "sub"}, {"fileName", "__absent__"}}, "局域网上传缺少文件名。"},
      {{{"totalSize", -1}}, "invalid args `registration` for command `register_lan_transfer_token`: invalid value: integer `-1`, expected u64"},
      {{{"token", "__absent__"}}, "invalid args `registration` for command `register_lan_transfer_token`: missing field `token`"},
  };
  for (const Case& c : cases) {
    const Answer a = f.reg(c.change);
    EXPECT_FALSE(a.ok) << c.change;
    // rfind from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(a.error.rfind(c.error, 0), 0u) << c.change << " -> " << a.error;
  }
  // All cases share one fixture, so a single count at the end shows that none of them stored an
  // entry.
  EXPECT_EQ(f.entries(), 0u);
}

TEST(LanRegister, DownloadAndProbeAnswerTheEndpoint) {
  Fixture f;
  // The expiry is 600 seconds after a moment inside the call. Reading the clock before and after
  // gives bounds that hold even when a second ticks over in between.
  const std::uint64_t before = unix_seconds_now();
  Answer a = f.reg({{"token", "  " + std::string(kToken) + " "}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["endpoint"], "http://127.0.0.1:4321/lan-transfer/" + std::string(kToken));
  EXPECT_GE(a.value["expiresAt"].get<std::uint64_t>(), before + 600);
  EXPECT_LE(a.value["expiresAt"].get<std::uint64_t>(), unix_seconds_now() + 600);
  EXPECT_EQ(a.value["offset"], 0);
  // Looking values up by key says nothing about their order, so the text itself is checked for
  // endpoint coming first.
  EXPECT_EQ(dump_compact(a.value).rfind("{\"endpoint\":", 0), 0u);

  // A probe is not examined; an array form reads the seven values in order.
  a = f.runner.call("register_lan_transfer_token",
                    Json{{"registration", Json::array({"probe-token-000000", "probe", "unknown-root", nullptr,
                                                       nullptr, nullptr, nullptr})},
                         {"onProgress", "__CHANNEL__:2"}});
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.value["offset"], 0);
  // The unknown root is stored as sent, where a download naming one is refused.
  EXPECT_EQ(f.entry("probe-token-000000").root_id, "unknown-root");
}

// The entry is stored before the address is looked up, so a registration can answer with an error
// and still leave its token in the table.
TEST(LanRegister, UndetectableAddressFailsButKeepsTheEntry) {
  Fixture f;
  set_lan_probe_address("255.255.255.255");  // a UDP socket may not connect to broadcast
  const Answer a = f.reg(Json::object());
  // Put back before the checks, since get_lan_host below is expected to answer this address again.
  set_lan_probe_address("127.0.0.1");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error.rfind("局域网地址检测失败：", 0), 0u) << a.error;
  EXPECT_EQ(f.entries(), 1u);
  EXPECT_EQ(f.runner.call("get_lan_host").value, "127.0.0.1");
}

TEST(LanRegister, SameTokenKeepsOnlyTheSecond) {
  Fixture f;
  // Moves the generation on first, so the entry's snapshot has to match a value that changed just
  // before the registration.
  cancel_generation.advance();
  ASSERT_TRUE(f.reg(Json::object()).ok);
  // The id and the file name are stored without the characters a name may not hold: "a/b" becomes
  // "ab" and "q?.txt" becomes "q.txt". The relative path keeps its backslash.
  ASSERT_TRUE(f.reg({{"relativePath", "sub\\b.bin"}, {"transferId", "a/b"}, {"fileName", "q?.txt"}}).ok);
  EXPECT_EQ(f.entries(), 1u);
  const LanRegistrationEntry e = f.entry(kToken);
  EXPECT_EQ(e.relative_path, "sub\\b.bin");
  EXPECT_EQ(e.transfer_id, "ab");
  EXPECT_EQ(e.file_name, "q.txt");
  EXPECT_EQ(e.cancel.snapshot(), cancel_generation.current());
  EXPECT_FALSE(e.cancel.cancelled());
  ASSERT_TRUE(e.progress);
  EXPECT_EQ(e.progress->id(), 1u);
}

TEST(LanRegister, UploadOffsetFromThePartialFile) {
  Fixture f;
  // The partial's name is made of the file name and the transfer id, and the last argument is the
  // whole file's size, kept in a record beside it. These 300 bytes are found again only by
  // photo.jpg with t-1.
  test::write_upload_partial(f.dir, "share/sub/.photo.jpg.t-1.palomir.part", std::string(300, 'x'), 1000);
  test::write_upload_partial(f.dir, "share/sub/.photo.jpg.legacy.palomir.part", std::string(7, 'x'), 1000);
  // Bytes without a record of their file's size (from before records were kept): never added to.
  f.dir.write("share/sub/.photo.jpg.t-bare.palomir.part", std::string(50, 'x'));
  const Json up = {{"direction", "upload"}, {"relativePath", "sub"}, {"fileName", "photo.jpg"}, {"transferId", "t-1"}};
  struct Case {
    Json change;
    std::uint64_t offset;
  };
  const std::uint64_t avail = FolderHandle::open(f.dir / "share", "").value().available_bytes("").value();
  const Case cases[] = {
      {{{"totalSize", 200}}, 200},  // capped at the announced size
      {Json::object(), 300},        // no total: no space check
      {{{"totalSize", 1000}}, 300},
      {{{"transferId", nullptr}}, 7},  // a missing id reads the "legacy" partial
      {{{"fileName", "other.jpg"}}, 0},
      {{{"transferId", "t-bare"}, {"totalSize", 1000}}, 0},  // a partial without a record starts over
  };
  for (const Case& c : cases) {
    // update overwrites a key with null instead of removing it, so the legacy case does send a
    // null transferId.
    Json change = up;
    change.update(c.change);
    const Answer a = f.reg(change);
    ASSERT_TRUE(a.ok) << c.change << a.error;
    EXPECT_EQ(a.value["offset"], c.offset) << c.change;
  }
  Json huge = up;
  // With 300 bytes already there, the upload still needs the free space plus 2^40 bytes. That
  // margin keeps it too large even if other programs free some disk space after it was measured.
  huge["totalSize"] = 300 + avail + (1ull << 40);
  const Answer a = f.reg(huge);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error.rfind("目标磁盘空间不足，还需要 ", 0), 0u) << a.error;
}

// Registering an upload into a folder, over the LAN or through the relay, asks
// for a sweep of it: a stopped upload's partial, untouched for longer than a
// sender comes back, goes with its record, while a paused phone's partial of
// another file of the same name stays. The sweep runs on a thread of its own: the page's loop,
// which registers, does not wait for a folder of 100,000 entries.
TEST(LanRegister, AnUploadIntoTheFolderSweepsItOffTheRegisteringThread) {
  struct Case {
    const char* what;
    const char* command;
    Json args;
    bool swept;
  };
  // The id t-new matches neither partial in the folder, so what happens to them comes from the
  // sweep and not from this upload resuming one.
  const Json lan_upload = {{"direction", "upload"}, {"relativePath", "sub"}, {"fileName", "photo.jpg"}, {"transferId", "t-new"}, {"totalSize", 10}};
  const Case cases[] = {
      {"a LAN upload of the same name", "register_lan_transfer_token", lan_upload, true},
      {"a relay upload of the same name", "prepare_resumable_upload_target",
       {{"relativePath", "sub"}, {"fileName", "photo.jpg"}, {"transferId", "t-new"}, {"totalSize", 10}}, true},
      {"a LAN upload into another folder", "register_lan_transfer_token",
       {{"direction", "upload"}, {"relativePath", ""}, {"fileName", "photo.jpg"}, {"transferId", "t-new"}, {"totalSize", 10}}, false},
      {"a LAN download of a file in the folder", "register_lan_transfer_token",
       {{"direction", "download"}, {"relativePath", "sub/b.bin"}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    const fs::path stopped = test::write_upload_partial(f.dir, "share/sub/.photo.jpg.t-old.palomir.part", "xxxx", 10);
    // Only the partial is made old. Its size record keeps a fresh time and is still expected to go
    // with it.
    fs::last_write_time(stopped, fs::last_write_time(stopped) - kAbandonedPartialAge - std::chrono::hours(1));
    // Another phone's photo.jpg, of another size, paused a minute ago.
    const fs::path paused = test::write_upload_partial(f.dir, "share/sub/.photo.jpg.t-paused.palomir.part", "xx", 12);
    fs::last_write_time(paused, fs::last_write_time(paused) - std::chrono::seconds(61));
    Json args = c.args;
    // Added here because the root id is known only once this case's fixture has authorised its
    // folder.
    args["rootId"] = f.root_id;
    // Armed before the call, as the sweep could otherwise run past the gate before the test starts
    // to wait for it.
    test::SweepGate::arm();
    const Answer a = std::string(c.command) == "register_lan_transfer_token"
                         ? f.reg(args)
                         : f.runner.call(c.command, args);
    ASSERT_TRUE(a.ok) << a.error;
    // The other cases expect no sweep of the folder, so waiting for one would just use up the ten
    // seconds.
    if (c.swept) {
      ASSERT_TRUE(test::SweepGate::wait_reached(std::chrono::seconds(10))) << "no sweep of the folder came";
      EXPECT_NE(test::SweepGate::reached_by(), std::this_thread::get_id())
          << "the sweep ran on the thread that registered the upload (the page's loop)";
    }
    // Released in every case before the wait for idle, since a sweep held at the gate could not
    // end. The files are looked at after that wait, so a late sweep cannot slip past the checks.
    test::SweepGate::release();
    ASSERT_TRUE(f.runner.state.partial_sweeper->wait_idle(std::chrono::seconds(10))) << "the sweep did not end";
    EXPECT_EQ(!fs::exists(stopped), c.swept);
    // replace_extension changes only the last part of the name: .photo.jpg.t-old.palomir.part
    // gives .photo.jpg.t-old.palomir.size.
    EXPECT_EQ(!fs::exists(fs::path(stopped).replace_extension(".size")), c.swept) << "the record and its partial part";
    EXPECT_TRUE(fs::exists(paused)) << "a paused phone's partial went because another file of its name came";
  }
}

}  // namespace
}  // namespace palomir

namespace palomir {
namespace {

// An entry is expired from the very moment of its deadline: the one due exactly now goes, and the
// one due 1000 nanoseconds later stays. The time is passed in, so the result does not depend on
// how fast the test runs.
TEST(LanRegister, PurgeDropsEntriesAtTheirDeadline) {
  const auto now = std::chrono::system_clock::now();
  LanRegistrationTable table;
  const std::pair<const char*, std::chrono::system_clock::duration> deadlines[] = {
      {"past", -std::chrono::seconds(1)}, {"now", std::chrono::seconds(0)}, {"future", std::chrono::nanoseconds(1000)}};
  for (const auto& [token, offset] : deadlines) table[token].expires_at = now + offset;
  purge_expired_registrations(table, now);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_TRUE(table.count("future"));
}

}  // namespace
}  // namespace palomir
