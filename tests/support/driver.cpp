/*
 * Writes the calls to a file, runs the command program through the shell with its input and output
 * redirected, and parses the output lines that start with a brace. The shell command has ended
 * before the output is read, so a DriverRun is complete when returned.
 */
#include "support/driver.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace palomir::test {

const Json& DriverRun::answer(const Json& id) const {
  // The first match wins; a line without "ok", though it carries the id, is passed over.
  for (const Json& line : lines)
    if (line.contains("id") && line["id"] == id && line.contains("ok")) return line;
  throw std::runtime_error("no answer for id " + id.dump());
}

namespace {

// A single quote cannot be escaped inside single quotes, so the string is closed, \' added and the
// string reopened: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

DriverRun run_driver(const std::vector<Json>& calls, const std::filesystem::path& config_home,
                     const std::vector<std::string>& flags) {
  TempDir io;
  {
    // The block closes the stream, and so flushes it, before the shell opens the file.
    std::ofstream in(io / "in.jsonl");
    for (const Json& c : calls) in << c.dump() << "\n";
  }
  std::string cmd = "env -u APPDATA -u HOME XDG_CONFIG_HOME=" + quote(config_home.string()) + " " +
                    quote(PALOMIR_CMD);
  for (const auto& f : flags) cmd += " " + quote(f);
  cmd += " < " + quote((io / "in.jsonl").string()) + " > " + quote((io / "out.jsonl").string());
  DriverRun run;
  const int status = std::system(cmd.c_str());
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream out(read_file(io / "out.jsonl"));
  // Console lines of the program (such as the transfer log) are not answers.
  for (std::string line; std::getline(out, line);)
    if (line.starts_with("{")) run.lines.push_back(Json::parse(line));
  return run;
}

}  // namespace palomir::test
