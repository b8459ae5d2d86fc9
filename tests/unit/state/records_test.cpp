/*
 * Checks how the desktop state records are read from JSON and written back. Reader cases go
 * through two routes, an already parsed value and raw text, and the exact error message of each is
 * compared. Failures that exist only in raw text have a test of their own. The writer tests
 * compare complete output strings, so key order, escaping and indentation are all fixed by them,
 * and they read the output back to prove that nothing is lost.
 */
#include <gtest/gtest.h>

#include "state/records.hpp"

namespace palomir {
namespace {

constexpr const char* kPhone = R"({"id":"p1","name":"手机","lastSeen":"刚刚","online":true})";
constexpr const char* kLog = R"({"time":"10:00","type":"upload","action":"上传","detail":"a.txt"})";

// The phones argument is spliced in as raw JSON, so a caller can put a value of any type in that
// place. The other seven fields are valid, which leaves the phones as the sole cause of an error
// unless the caller edits the result.
std::string state_with(const std::string& phones) {
  return R"({"deviceId":"d","deviceName":"n","authToken":"t","authUserId":"u","authAccount":"a",)"
         R"("authDisplayName":"x","connectedPhones":)" + phones + R"(,"logs":[)" + kLog + "]}";
}

// Reads DesktopState from text both as a command argument (already parsed)
// and as a state file; answers "" on success or the error.
std::string read_error(const std::string& text, JsonSource source) {
  // The text route hands over the raw characters, so it can report things that a parsed tree no
  // longer shows, such as a repeated key or characters after the end.
  if (source == JsonSource::Text) {
    auto r = read_record_text<DesktopState>(text, read_desktop_state);
    return r ? "" : r.error();
  }
  // The parse happens before the reader is involved, so the texts in the ReaderErrors table have
  // to be well-formed JSON.
  auto r = read_desktop_state(Json::parse(text), JsonSource::Value);
  return r ? "" : r.error();
}

TEST(StateRecords, ReaderErrors) {
  struct Case {
    const char* what;
    std::string text;
    std::string value_error;  // as a command argument
    std::string text_error;   // in a state file; same as value_error when empty
  };
  const std::string ok = "";
  // Some rows edit the valid text in place: insert at position 1 puts extra keys directly after
  // the opening brace, and the null token row replaces the three characters "t", quotes included.
  // The row {"deviceName":5} also lacks deviceId, yet the wrong type is what gets reported, so a
  // bad value met while reading wins over a field found missing at the end.
  const std::vector<Case> cases = {
      {"all keys", state_with(std::string("[") + kPhone + "]"), ok, ok},
      {"keys in another order",
       R"({"logs":[],"connectedPhones":[],"authDisplayName":"","authAccount":"","authUserId":"","authToken":"","deviceName":"","deviceId":""})",
       ok, ok},
      {"extra keys of any value",
       state_with("[]").insert(1, R"("zz":{"a":[1,null]},"deviceid":null,)"), ok, ok},
      {"key differing in case only",
       R"({"deviceid":"d","deviceName":"n","authToken":"t","authUserId":"u","authAccount":"a","authDisplayName":"x","connectedPhones":[],"logs":[]})",
       "missing field `deviceId`"},
      {"empty object", "{}", "missing field `deviceId`"},
      {"missing and wrong-typed", R"({"deviceName":5})", "invalid type: integer `5`, expected a string"},
      {"null token", state_with("[]").replace(state_with("[]").find("\"t\""), 3, "null"),
       "invalid type: null, expected a string"},
      {"null list", state_with("null"), "invalid type: null, expected a sequence"},
      {"online as number", state_with(R"([{"id":"p","name":"n","lastSeen":"l","online":1}])"),
       "invalid type: integer `1`, expected a boolean"},
      {"online as text", state_with(R"([{"id":"p","name":"n","lastSeen":"l","online":"true"}])"),
       "invalid type: string \"true\", expected a boolean"},
      {"online null", state_with(R"([{"id":"p","name":"n","lastSeen":"l","online":null}])"),
       "invalid type: null, expected a boolean"},
      {"third element lacks lastSeen",
       state_with(std::string("[") + kPhone + "," + kPhone + R"(,{"id":"p","name":"n","online":false}])"),
       "missing field `lastSeen`"},
      {"element neither object nor array", state_with("[5]"),
       "invalid type: integer `5`, expected struct ConnectedPhone"},
      {"phone in array form", state_with(R"([["p","n","l",false]])"), ok, ok},
      {"not a record", R"("x")", "invalid type: string \"x\", expected struct DesktopState"},
      {"null record", "null", "invalid type: null, expected struct DesktopState"},
      {"array of eight", R"(["d","n","t","u","a","x",[],[]])", ok, ok},
      {"array of seven", R"(["d","n","t","u","a","x",[]])",
       "invalid length 7, expected struct DesktopState with 8 elements"},
      {"array of nine", R"(["d","n","t","u","a","x",[],[],1])",
       "invalid length 9, expected fewer elements in array", "trailing characters"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_error(c.text, JsonSource::Value), c.value_error) << c.what;
    // Only the row with nine elements has a text error of its own. There the value route can count
    // the whole array and reports length 9, while the text route stops after the eighth element
    // and reports trailing characters. Everywhere else the empty entry falls back to the value
    // error.
    EXPECT_EQ(read_error(c.text, JsonSource::Text), c.text_error.empty() ? c.value_error : c.text_error)
        << c.what;
  }
}

TEST(StateRecords, FileTextOnlyFailures) {
  // These are matched by fragment because the full message may say more than the fragment. The
  // last row starts with a UTF-8 byte order mark, which the reader does not skip.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"deviceId":"a","deviceId":"b"})", "duplicate field `deviceId`"},
      {state_with("[]") + " x", "syntax error"},
      {"", "syntax error"},
      {"\xEF\xBB\xBF" + state_with("[]"), "expected value"},
  };
  for (const auto& [text, fragment] : cases) {
    auto r = read_record_text<DesktopState>(text, read_desktop_state);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().find(fragment), std::string::npos) << text << " -> " << r.error();
  }
  // The four JSON whitespace characters are accepted around the record, so the failure of the row
  // ending in " x" above is due to the x and not to the space.
  EXPECT_TRUE(read_record_text<DesktopState>(" \t\r\n" + state_with("[]") + "\n ", read_desktop_state));
}

TEST(StateRecords, WritersKeepOrderAndEscapeOnlyWhatJsonNeeds) {
  DesktopState s;
  s.deviceId = "a\"b\\c\nd\x01 中文/";
  s.deviceName = "办公室电脑";
  s.connectedPhones = {{"p", "n", "l", true}};
  s.logs = {{"t", "upload", "a", "d"}};
  const std::string compact = dump_compact(to_json(s));
  // Fields left unset are written as empty strings instead of being omitted. The reader depends on
  // this, because it rejects a record with a missing field.
  EXPECT_EQ(compact,
            R"({"deviceId":"a\"b\\c\nd\u0001 中文/","deviceName":"办公室电脑","authToken":"","authUserId":"",)"
            R"("authAccount":"","authDisplayName":"","connectedPhones":[{"id":"p","name":"n","lastSeen":"l","online":true}],)"
            R"("logs":[{"time":"t","type":"upload","action":"a","detail":"d"}]})");
  // Compact and indented output must both read back to an equal record, so the layout carries no
  // meaning.
  for (const std::string& text : {compact, dump_pretty(to_json(s))}) {
    auto back = read_record_text<DesktopState>(text, read_desktop_state);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back.value(), s);
  }
  DesktopAccountState a{"id", {}, {}};
  // Pins the indented layout: two spaces a level, empty lists on one line and no newline at the
  // end.
  EXPECT_EQ(dump_pretty(to_json(a)), "{\n  \"deviceId\": \"id\",\n  \"connectedPhones\": [],\n  \"logs\": []\n}");
}

TEST(StateRecords, VisitorExtraKeysAreDroppedOnWrite) {
  // The input carries three keys that the record has no place for: deviceType, approvedAt and
  // rootIds. Reading accepts them and writing leaves them out, so a read followed by a write
  // reduces such an entry to its four known keys.
  const Json phone = Json::parse(
      R"({"id":"p","deviceType":"phone","name":"n","approvedAt":1,"lastSeen":"l","rootIds":["r"],"online":false})");
  auto r = read_connected_phone(phone, JsonSource::Value);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(dump_compact(to_json(r.value())), R"({"id":"p","name":"n","lastSeen":"l","online":false})");
}

}  // namespace
}  // namespace palomir
