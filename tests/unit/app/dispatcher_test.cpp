/*
 * Exercises command dispatch from the call by name, through argument reading, to the value or
 * error text that comes back. Most tests build their own small command table and hand it to a
 * CommandRunner, while those for unknown names and platform commands use the runner's default
 * table. Error texts are compared whole, so a change of wording fails here. The last test leaves
 * the dispatcher and checks that state guarded by a lock stays unusable after its holder throws.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "app/command.hpp"
#include "app/counters.hpp"
#include "support/fake_host.hpp"

namespace palomir {
namespace {

using test::Answer;
using test::CommandRunner;

// A command of every argument kind that answers what it read.
std::vector<Command> kind_table() {
  std::vector<Command> t;
  // The descriptors after the lambda pair up by position with its parameters after the context,
  // and each carries the JSON key to read. Their order is also the order of reading, which decides
  // the key an error names, so both lists must change together.
  t.push_back(loop_command(
      "echo_all_kinds",
      [](CommandContext&, std::string text, std::optional<std::string> opt_text, std::uint64_t n,
         std::optional<std::uint64_t> opt_n, std::optional<bool> opt_flag, std::vector<std::uint8_t> bytes,
         ProgressChannel channel, std::optional<ProgressChannel> opt_channel) -> Result<Json> {
        // An absent optional is answered as JSON null, so the caller sees every key whether or not
        // it was sent.
        return Json{{"text", text},
                    {"optText", opt_text ? Json(*opt_text) : Json()},
                    {"n", n},
                    {"optN", opt_n ? Json(*opt_n) : Json()},
                    {"optFlag", opt_flag ? Json(*opt_flag) : Json()},
                    {"bytes", bytes},
                    {"channel", channel.id()},
                    {"optChannel", opt_channel ? Json(opt_channel->id()) : Json()}};
      },
      arg::Text{"text"}, arg::OptText{"optText"}, arg::U64{"n"}, arg::OptU64{"optN"},
      arg::OptBool{"optFlag"}, arg::Bytes{"bytes"}, arg::Channel{"onProgress"}, arg::OptChannel{"optProgress"}));
  return t;
}

// Holds just the four required keys, so the case with no change also shows that the optional ones
// may be left out.
Json base_args() {
  return Json{{"text", "a"}, {"n", 1}, {"bytes", Json::array()}, {"onProgress", "__CHANNEL__:7"}};
}

// Builds the wrapper shared by the argument errors. A channel string in the wrong form is reported
// without it, which is why those cases spell out the full text.
std::string bad(std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `echo_all_kinds`: " + std::string(reason);
}

TEST(Dispatcher, ArgumentKindsGiveExactTexts) {
  CommandRunner runner(kind_table());
  struct Case {
    const char* what;
    // The text "__null__" stands for sending a real JSON null, since a plain null here already
    // means that the key is taken out.
    Json change;  // merged into the base arguments; null removes a key
    std::string error;  // empty: the call succeeds
  };
  // "Invalid value" means the right JSON type but out of range, as with -1 for u64 or 256 for u8;
  // "invalid type" means another JSON type. 1e3 is whole but parses as floating point, so it is
  // refused and shown as 1000.0. 18446744073709551615 is 2^64 - 1, the largest u64, and must pass.
  // Null is accepted for optional arguments, while for a required text it is a type error,
  // distinct from the key being missing.
  const std::vector<Case> cases = {
      {"all present", Json::object(), ""},
      {"text missing", {{"text", nullptr}}, bad("text", "command echo_all_kinds missing required key text")},
      {"text null", {{"text", "__null__"}}, bad("text", "invalid type: null, expected a string")},
      {"text number", {{"text", 5}}, bad("text", "invalid type: integer `5`, expected a string")},
      {"text object", {{"text", Json::object()}}, bad("text", "invalid type: map, expected a string")},
      {"optional text null", {{"optText", "__null__"}}, ""},
      {"optional text number", {{"optText", 1}}, bad("optText", "invalid type: integer `1`, expected a string")},
      {"u64 negative", {{"n", -1}}, bad("n", "invalid value: integer `-1`, expected u64")},
      {"u64 fraction", {{"n", 1.5}}, bad("n", "invalid type: floating point `1.5`, expected u64")},
      {"u64 exponent", {{"n", Json::parse("1e3")}}, bad("n", "invalid type: floating point `1000.0`, expected u64")},
      {"u64 string", {{"n", "1"}}, bad("n", "invalid type: string \"1\", expected u64")},
      {"u64 max", {{"n", 18446744073709551615ULL}}, ""},
      {"optional u64 null", {{"optN", "__null__"}}, ""},
      {"optional u64 negative", {{"optN", -2}}, bad("optN", "invalid value: integer `-2`, expected u64")},
      {"optional boolean false", {{"optFlag", false}}, ""},
      {"optional boolean null", {{"optFlag", "__null__"}}, ""},
      {"optional boolean as text", {{"optFlag", "true"}}, bad("optFlag", "invalid type: string \"true\", expected a boolean")},
      {"optional boolean as number", {{"optFlag", 1}}, bad("optFlag", "invalid type: integer `1`, expected a boolean")},
      {"bytes 256", {{"bytes", {1, 256}}}, bad("bytes", "invalid value: integer `256`, expected u8")},
      {"bytes negative", {{"bytes", {-1}}}, bad("bytes", "invalid value: integer `-1`, expected u8")},
      {"bytes text", {{"bytes", "ab"}}, bad("bytes", "invalid type: string \"ab\", expected a sequence")},
      {"bytes element text", {{"bytes", {"a"}}}, bad("bytes", "invalid type: string \"a\", expected u8")},
      {"channel bad form", {{"onProgress", "channel-7"}},
       "invalid channel value `channel-7`, expected a string in the `__CHANNEL__:ID` format"},
      {"channel number", {{"onProgress", 7}}, bad("onProgress", "invalid type: integer `7`, expected a string")},
      {"optional channel null", {{"optProgress", "__null__"}}, ""},
      {"optional channel bad form", {{"optProgress", "channel-8"}},
       "invalid channel value `channel-8`, expected a string in the `__CHANNEL__:ID` format"},
      {"optional channel number", {{"optProgress", 8}}, bad("optProgress", "invalid type: integer `8`, expected a string")},
      {"extra keys ignored", {{"zzz", {1, 2}}}, ""},
      // The first failing key in reading order is the one reported.
      {"two bad keys", {{"n", -1}, {"text", nullptr}}, bad("text", "command echo_all_kinds missing required key text")},
  };
  for (const Case& c : cases) {
    // Starts afresh for each case, so a removed or altered key does not carry over.
    Json args = base_args();
    // With {"text", null} the key is erased and reported as missing; with {"text", "__null__"} it
    // stays with a null value and is reported as the wrong type. Any other value replaces or adds
    // the key.
    for (const auto& [k, v] : c.change.items()) {
      if (v.is_null()) args.erase(k);
      else if (v == "__null__") args[k] = nullptr;
      else args[k] = v;
    }
    const Answer a = runner.call("echo_all_kinds", args);
    if (c.error.empty()) {
      EXPECT_TRUE(a.ok) << c.what << ": " << a.error;
    } else {
      EXPECT_FALSE(a.ok) << c.what;
      EXPECT_EQ(a.error, c.error) << c.what;
    }
  }
}

// Uses values that are easily mistaken for absent or out of range: an empty optional text must
// stay "" and not turn into null, and the byte limits 0 and 255 must both pass. Only optN is left
// out, so it alone comes back as null.
TEST(Dispatcher, ReadsValuesAsGiven) {
  CommandRunner runner(kind_table());
  Json args = base_args();
  args["bytes"] = {0, 255};
  args["optText"] = "";
  args["optFlag"] = true;
  args["optProgress"] = "__CHANNEL__:8";
  const Answer a = runner.call("echo_all_kinds", args);
  ASSERT_TRUE(a.ok) << a.error;
  // Comparing the dumped text also fixes the order of the keys, which must follow the order in
  // which the command inserts them.
  EXPECT_EQ(a.value.dump(),
            R"({"text":"a","optText":"","n":1,"optN":null,"optFlag":true,"bytes":[0,255],"channel":7,"optChannel":8})");
}

// A raw body has no keys to look up, so reading stops at the first argument, and the error names
// text with a reason of its own instead of calling it missing.
TEST(Dispatcher, RawBodyIsRejectedForEveryKind) {
  CommandRunner runner(kind_table());
  const Answer a = runner.call("echo_all_kinds", RawBody{"abc"});
  EXPECT_EQ(a.error, bad("text", "command echo_all_kinds expected a value for key text but the IPC "
                                 "call used a bytes payload"));
}

TEST(Dispatcher, UnknownNamesAreNotFound) {
  CommandRunner runner;
  // Near misses on is_linux by case and by a trailing blank, then an empty name and a long one.
  // The explicit length 9 keeps the zero byte after the eight letters; a comparison that stopped
  // at that byte would wrongly find the command.
  for (const std::string& name : std::vector<std::string>{"Is_linux", "is_linux ", "", "abcdefg", std::string(32, 'a'),
                                 std::string("is_linux\0", 9)}) {
    const Answer a = runner.call(name);
    EXPECT_FALSE(a.ok);
    // The name is echoed unchanged, including the embedded zero byte, which std::string comparison
    // takes into account.
    EXPECT_EQ(a.error, "Command " + name + " not found");
  }
}

TEST(Dispatcher, PlatformCommands) {
  CommandRunner runner;
  // A command that takes no arguments ignores the keys it is sent.
  EXPECT_EQ(runner.call("is_linux", Json{{"anything", 1}}).value, true);

  // The counter is shared beyond this runner, so the test measures the change from here and does
  // not expect a fixed value.
  const auto before = cancel_generation.current();
  // An unrelated key counts as giving no transfer name, so this call advances the generation just
  // like the one with no arguments.
  EXPECT_TRUE(runner.call("cancel_active_transfer", Json{{"x", 1}}).value.is_null());
  EXPECT_TRUE(runner.call("cancel_active_transfer").value.is_null());
  // A stop by name moves no generation: only the transfer of that name stops (an empty one names none).
  EXPECT_TRUE(runner.call("cancel_active_transfer", Json{{"transfer", "save-1"}}).value.is_null());
  EXPECT_TRUE(runner.call("cancel_active_transfer", Json{{"transfer", ""}}).value.is_null());
  // Two of the four calls carried no transfer key, hence exactly 2; the named one and the empty
  // name add nothing.
  EXPECT_EQ(cancel_generation.current(), before + 2);

  const Answer missing = runner.call("file_exists");
  EXPECT_EQ(missing.error,
            "invalid args `path` for command `file_exists`: command file_exists missing required key path");
}

// A command whose body and job fail by throwing: each call reports its own
// text and the dispatcher keeps working.
TEST(Dispatcher, ThrowingBodiesReportTheirPrefix) {
  std::vector<Command> t;
  t.push_back(loop_command("throwing_loop", [](CommandContext&) -> Result<Json> {
    throw std::runtime_error("boom");
  }));
  // The body succeeds here and it is the job it returns that throws. The error is then the
  // command's own prefix, the task name and the exception text.
  t.push_back(async_command(
      "throwing_job", "缩略图任务失败：",
      [](CommandContext&) -> Result<BlockingJob> {
        return BlockingJob([]() -> Result<Json> { throw std::runtime_error("disk"); });
      }));
  // An Error returned while preparing is passed on as it is, without the prefix, because no job
  // was started. A missing rootId fails earlier still, before the body runs.
  t.push_back(async_command(
      "failing_prepare", "目录读取任务失败：",
      [](CommandContext&, std::string root) -> Result<BlockingJob> { return Error{"目录未授权。" + root}; },
      arg::Text{"rootId"}));
  t.push_back(off_loop_command("off_loop_echo", [](CommandContext&, std::string s) -> Result<Json> { return s; },
                               arg::Text{"s"}));
  CommandRunner runner(std::move(t));

  EXPECT_EQ(runner.call("throwing_loop").error, "命令执行异常结束：boom");
  EXPECT_EQ(runner.call("throwing_job").error, "缩略图任务失败：task `throwing_job` panicked: disk");
  EXPECT_EQ(runner.call("failing_prepare", Json{{"rootId", "x"}}).error, "目录未授权。x");
  EXPECT_EQ(runner.call("failing_prepare").error,
            "invalid args `rootId` for command `failing_prepare`: command failing_prepare missing required key rootId");
  // Run after the failures above, so it also shows that they did not stop the runner from
  // completing later work.
  EXPECT_EQ(runner.call("off_loop_echo", Json{{"s", "later"}}).value, "later");
  // Repeats a call that has already failed once; the text must be the same, with nothing left over
  // from the calls between.
  EXPECT_EQ(runner.call("throwing_job").error, "缩略图任务失败：task `throwing_job` panicked: disk");
}

// An exception that leaves a with callback passes through to the caller and marks that one guarded
// value as broken. Later uses get an error instead of data that may be half changed, while values
// under other guards can still be reached.
TEST(Guarded, ThrowingHolderBreaksTheLockForGood) {
  AppState state = AppState::create(0);
  EXPECT_THROW(state.current_account->with([](std::string&) -> int { throw std::runtime_error("x"); }),
               std::runtime_error);
  // Asks twice because the first refusal must not clear the broken state.
  for (int i = 0; i < 2; ++i) {
    auto r = state.current_account->with([](std::string& s) { return s; });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "账号状态被占用。");
  }
  // The other members are untouched.
  EXPECT_TRUE(state.authorized_roots->with([](auto& roots) { return roots.size(); }));
}

}  // namespace
}  // namespace palomir
