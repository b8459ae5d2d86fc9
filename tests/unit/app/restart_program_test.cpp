/*
 * Checks which path restart_program_path chooses for starting the program again. On Linux the link
 * /proc/self/exe reads with " (deleted)" at its end once the running file has been removed or
 * replaced, and that ending is what allows the installed program to be chosen. In the other cases
 * the answer is /proc/self/exe itself, which still opens the running program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/restart_program.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

TEST(RestartProgram, RunsTheInstalledProgramOnlyWhenTheRunningOneWasReplaced) {
  test::TempDir dir;
  const auto installed = dir.write("usr/bin/palomir", "#!/bin/sh\n");
  ::chmod(installed.c_str(), 0755);
  // With no execute bit for anyone, not even root could run this file, so the case does not depend
  // on who runs the tests.
  const auto not_executable = dir.write("usr/bin/plain", "data");
  ::chmod(not_executable.c_str(), 0644);
  // Folders normally carry execute bits too, as search permission, so looking at permissions alone
  // would accept this one.
  const auto folder = dir / "usr";

  struct Case {
    const char* what;
    // The link's text is passed in, so a replaced program can be imitated without replacing one.
    std::string self_link;
    std::filesystem::path installed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"replaced by the package", "/usr/bin/palomir (deleted)", installed, installed.string()},
      {"a build elsewhere, replaced", "/home/u/build/palomir (deleted)", installed, installed.string()},
      {"not replaced: the running program", "/usr/bin/palomir", installed, "/proc/self/exe"},
      {"a build elsewhere, not replaced", "/home/u/build/palomir", installed, "/proc/self/exe"},
      {"replaced but nothing installed", "/usr/bin/palomir (deleted)", dir / "missing", "/proc/self/exe"},
      {"replaced but the installed file cannot run", "/usr/bin/palomir (deleted)", not_executable, "/proc/self/exe"},
      {"replaced but a folder is installed", "/usr/bin/palomir (deleted)", folder, "/proc/self/exe"},
      {"the link unreadable", "", installed, "/proc/self/exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(restart_program_path(c.self_link, c.installed), c.expected);
  }
}

TEST(RestartProgram, ThisTestProgramIsNotReplaced) {
  test::TempDir dir;
  const auto installed = dir.write("palomir", "#!/bin/sh\n");
  ::chmod(installed.c_str(), 0755);
  // Without a link text the function has to look at the real process. The installed file can be
  // run, so only the finding that this test program was not replaced leads to this answer.
  EXPECT_EQ(restart_program_path(installed), "/proc/self/exe");
}

}  // namespace
}  // namespace palomir
