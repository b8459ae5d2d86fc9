// Tests that mount a small file system (support/small_mount.hpp) need the
// privilege to mount. Where this process lacks it, the test runs again in a
// child with a user and a mount namespace of its own, in which an unprivileged
// user may mount a tmpfs; where the machine allows no such namespace either,
// the test is skipped with the reason.
#pragma once

#include <optional>
#include <string>

namespace palomir::test {

// How the calling test went in a namespace of its own.
struct ElsewhereOutcome {
  bool skipped = false;
  std::string reason;  // why it was skipped, or how it ended
  bool passed = false;
};

// Nothing when this process may mount (or is already such a child): the test
// runs here. Otherwise runs the calling test (the current gtest test, alone)
// in a child with a user and mount namespace of its own and answers how it went.
std::optional<ElsewhereOutcome> run_where_mounting_is_allowed();

}  // namespace palomir::test

// At the top of a test that mounts: runs it where it may mount, and ends it
// here with the outcome of that run.
#define PALOMIR_RUN_WHERE_MOUNTING_IS_ALLOWED()                                             \
  if (const auto elsewhere = ::palomir::test::run_where_mounting_is_allowed()) {           \
    if (elsewhere->skipped) GTEST_SKIP() << elsewhere->reason;                             \
    EXPECT_TRUE(elsewhere->passed) << "in a user and mount namespace of its own: " << elsewhere->reason; \
    return;                                                                                 \
  }
