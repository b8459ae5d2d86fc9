// A scripted session through the palomir-cmd driver, checked against golden files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "base/base64.hpp"

#include "state/token_protection.hpp"
#include "support/driver.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_driver;
using test::TempDir;

// Fills the placeholders of a golden file, pair after pair. The search starts again from the front
// after each replacement, so a value must not contain its own key, or the loop would not end; an
// empty key has the same effect.
std::string golden(const std::string& name,
                   const std::vector<std::pair<std::string, std::string>>& values) {
  std::string text = read_file(fs::path(PALOMIR_SOURCE_DIR) / "tests" / "golden" / name);
  for (const auto& [key, value] : values)
    for (std::size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

TEST(DriverSession, WritesGoldenStateFiles) {
  TempDir home, shared;
  fs::create_directories(shared / "照片");
  fs::create_directories(shared / "文档");
  // The calls below and the text put in for ${SHARED} use this one spelling. Resolving links first
  // keeps it equal to a stored path even where the temporary folder is reached through a link.
  const std::string root = fs::canonical(shared.path()).string();
  const Json state = {{"deviceId", "desktop:1816687ec0570000"}, {"deviceName", "书房电脑"},
                      {"authToken", "tok-123"}, {"authUserId", "u-1"},
                      {"authAccount", "13800138000"}, {"authDisplayName", "小明 \"Ming\""},
                      {"connectedPhones", Json::array()}, {"logs", Json::array()}};
  // The two log entries come in two shapes, an object with named fields and a bare array of four
  // strings; the save in call 6 has to accept both.
  const Json account = Json::parse(R"({
    "logs": [{"time":"12-16 23:31","type":"upload","action":"接收文件","detail":"相册 / a.jpg\n1 MB"},
             ["12-16 23:30","connection","设备上线",""]],
    "deviceId": "desktop:1816687ec0570001",
    "connectedPhones": [{"id":"phone-1","deviceType":"phone","name":"小米手机","lastSeen":"12-16 23:30",
                         "online":true,"rootIds":["x"]}]})");

  // The order matters: the account is chosen first, so the roots added afterwards are stored under
  // it, and calls 7 and 8 read back what calls 2 to 6 wrote. Call 9 differs from a real command
  // only in its capital letter, and call 10 passes a number where an object is expected.
  const auto run = run_driver(
      {
          {{"id", 1}, {"cmd", "switch_authorized_roots_account"}, {"args", {{"accountId", "138 0013 8000"}}}},
          {{"id", 2}, {"cmd", "add_authorized_root"}, {"args", {{"path", root + "/照片"}}}},
          {{"id", 3}, {"cmd", "rename_authorized_root"}, {"args", {{"rootId", root + "/照片"}, {"name", " 相册 "}}}},
          {{"id", 4}, {"cmd", "add_authorized_root"}, {"args", {{"path", root + "/文档/"}}}},
          {{"id", 5}, {"cmd", "save_desktop_state"}, {"args", {{"state", state}}}},
          {{"id", 6}, {"cmd", "save_desktop_account_state"},
           {"args", {{"accountId", "13800138000"}, {"state", account}}}},
          {{"id", 7}, {"cmd", "load_desktop_state"}},
          {{"id", 8}, {"cmd", "list_authorized_roots"}},
          {{"id", 9}, {"cmd", "Is_linux"}},
          {{"id", 10}, {"cmd", "save_desktop_account_state"}, {"args", {{"accountId", "x"}, {"state", 5}}}},
      },
      home.path());
  // Calls 9 and 10 fail on purpose, and the status is still 0: a failed call is reported in its
  // answer and does not end the session.
  ASSERT_EQ(run.exit_status, 0);
  for (int id = 1; id <= 8; ++id) EXPECT_TRUE(run.answer(id)["ok"]) << run.answer(id).dump();
  EXPECT_EQ(run.answer(7)["value"], state) << "the token reads back in the clear";
  // Call 3 sent the name with a blank on each side; it comes back trimmed.
  EXPECT_EQ(run.answer(8)["value"][0]["name"], "相册");
  EXPECT_EQ(run.answer(9).dump(), R"({"id":9,"ok":false,"error":"Command Is_linux not found"})");
  EXPECT_EQ(run.answer(10)["error"],
            "invalid args `state` for command `save_desktop_account_state`: invalid type: integer `5`, "
            "expected struct DesktopAccountState");

  const fs::path config = home / "Palomir";
  const std::string desktop = read_file(config / "desktop_state.json");
  // The sealed token is cut out of the written file, from its marker up to the closing quote of
  // the JSON string, and then put into the golden text. Everything around it is still compared
  // byte for byte.
  const auto token_at = desktop.find(kProtectedTokenMarker);
  ASSERT_NE(token_at, std::string::npos);
  const std::string sealed = desktop.substr(token_at, desktop.find('"', token_at) - token_at);
  EXPECT_EQ(sealed.find("tok-123"), std::string::npos);
  EXPECT_EQ(desktop, golden("desktop_state.json", {{"${SEALED_TOKEN}", sealed}}));
  EXPECT_EQ(read_file(config / "accounts" / "13800138000" / "desktop_state.json"),
            golden("account_desktop_state.json", {}));
  // Call 1 gave the account as "138 0013 8000"; the folder name shows that the blanks were
  // dropped, so it meets the account saved by call 6.
  EXPECT_EQ(read_file(config / "accounts" / "13800138000" / "authorized_roots.json"),
            golden("authorized_roots.json", {{"${SHARED}", root}}));
}

TEST(Driver, EchoesIdsAndRejectsBadLines) {
  TempDir home;
  const auto run = run_driver({{{"id", "a"}, {"cmd", "is_linux"}}, {{"cmd", "file_exists"}, {"args", {{"path", "/"}}}},
                               {{"nocmd", true}}},
                              home.path());
  // Answers are picked by position here because two of the three calls carry no id to look them up
  // by.
  ASSERT_EQ(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[0].dump(), R"({"id":"a","ok":true,"value":true})");
  // A call without an id is answered without one. The root folder exists, yet the answer is a
  // plain false and not an error; no root has been authorised in this fresh home.
  EXPECT_EQ(run.lines[1].dump(), R"({"ok":true,"value":false})");
  EXPECT_FALSE(run.lines[2]["ok"]);
}

// Uploads write their transfer log to the same stdout as the answers, from other
// threads: a log line must never land inside an answer line.
TEST(Driver, AnswerLinesStayWholeBesideTheTransferLog) {
  constexpr int kUploads = 400;
  TempDir home, files;
  test::LoopbackHttpServer sink([](const test::HttpRequest&) { return test::reply_text(200, "OK", "{}"); });
  const auto source = files.write("a.bin", std::string(64, 'x'));
  std::vector<Json> calls;
  for (int id = 1; id <= kUploads; ++id)
    calls.push_back({{"id", id},
                     {"cmd", "upload_local_file_to_url"},
                     {"args", {{"path", source.string()}, {"uploadUrl", sink.url("/up")}, {"onProgress", {{"channel", true}}}}}});
  const auto run = run_driver(calls, home.path());
  ASSERT_EQ(run.exit_status, 0);
  // The value is the number of bytes sent, the 64 of a.bin, and each id needs its own answer.
  for (int id = 1; id <= kUploads; ++id) EXPECT_EQ(run.answer(id)["value"], 64) << run.answer(id).dump();
}

// Lines far longer than one read of the input, through a pipe, beside short ones: two long
// ones, so that the input buffer gives back its room after the first and grows again; the
// last line may lack its newline.
TEST(Driver, ReadsLongLinesWhole) {
  TempDir home, shared, io;
  const std::string root = fs::canonical(shared.path()).string();
  // Byte i is i * step modulo 251. As 251 is a prime, the pattern does not line up with blocks of
  // a power of two: with step 7, data moved by 4096 bytes differs by 58 modulo 251 at each place.
  // The bytes include zeros and values outside ASCII.
  const auto made_bytes = [](std::size_t size, int step) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * step % 251);
    return bytes;
  };
  // Base64 adds a third, so the two input lines have more than 4 and more than 6 million
  // characters. The different steps keep one file from passing for the other.
  const std::string first = made_bytes(3 * 1024 * 1024 + 1, 7), second = made_bytes(5 * 1024 * 1024 + 2, 11);
  const auto write_call = [&](int id, const char* name, const std::string& bytes) {
    return Json{{"id", id}, {"cmd", "write_file_base64"},
                {"args", {{"rootId", root}, {"fileName", name}, {"dataBase64", base64_encode(bytes)}}}};
  };
  // The root has to be authorised before the writes into it. A short call follows each long one,
  // so bytes read past the end of a long line must be kept for the next.
  const Json lines[] = {
      {{"id", 1}, {"cmd", "add_authorized_root"}, {"args", {{"path", root}}}},
      write_call(2, "big.bin", first),
      {{"id", 3}, {"cmd", "is_linux"}},
      write_call(4, "bigger.bin", second),
      {{"id", 5}, {"cmd", "is_linux"}},
  };
  std::string text;
  // The line feed goes in front of each line but the first, so the input ends right after the last
  // call.
  for (const Json& line : lines) text += (text.empty() ? "" : "\n") + line.dump();
  const fs::path in = io.write("in.jsonl", text);
  // Going through cat makes the input a pipe, which hands over the data in pieces. The single
  // quotes hold as long as the temporary paths contain none themselves.
  const std::string cmd = "cat '" + in.string() + "' | env XDG_CONFIG_HOME='" + home.path().string() + "' " +
                          PALOMIR_CMD + " > '" + (io.path() / "out.jsonl").string() + "'";
  // The shell returns the status of the last command in the pipeline, so this is the driver's
  // status and not that of cat.
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::istringstream out(read_file(io.path() / "out.jsonl"));
  std::map<int, Json> answers;
  for (std::string line; std::getline(out, line);) {
    const Json answer = Json::parse(line);
    answers[answer["id"].get<int>()] = answer;
  }
  // The map is keyed by id, so five entries mean five different ids were answered; a repeated id
  // would only replace its entry.
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(answers[2]["value"]["size"], first.size()) << answers[2].dump();
  EXPECT_EQ(answers[4]["value"]["size"], second.size()) << answers[4].dump();
  for (int id : {3, 5}) EXPECT_EQ(answers[id].dump(), R"({"id":)" + std::to_string(id) + R"(,"ok":true,"value":true})");
  EXPECT_EQ(read_file(shared.path() / "big.bin"), first);
  EXPECT_EQ(read_file(shared.path() / "bigger.bin"), second);
}

}  // namespace
}  // namespace palomir
