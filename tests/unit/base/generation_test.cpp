#include "base/generation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace palomir {
namespace {

// A transfer's check stops it once the generation moved past its snapshot, or once its own
// name was stopped, whenever that was: the page may stop a step whose command has not begun.
TEST(CancelCheck, StopsByItsGenerationOrItsName) {
  using Act = std::function<void(Generation&, StoppedNames&)>;
  const Act advance = [](Generation& g, StoppedNames&) { g.advance(); };
  const auto stop = [](std::string name) { return Act([=](Generation&, StoppedNames& s) { s.add(name); }); };
  struct Case {
    const char* what;
    Act before_check;
    Act after_check;
    std::string name;
    bool cancelled;
  };
  const std::vector<Case> cases = {
      {"nothing happened", {}, {}, "save-1", false},
      {"the generation moved after the check was made", {}, advance, "save-1", true},
      {"the generation moved before: the snapshot holds it", advance, {}, "save-1", false},
      {"its name stopped after the check was made", {}, stop("save-1"), "save-1", true},
      {"its name stopped before the check was made", stop("save-1"), {}, "save-1", true},
      {"other names stopped", stop("save-2"), stop("save-12"), "save-1", false},
      {"no name: an empty stop names nothing", stop(""), stop(""), "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Generation generation;
    StoppedNames stopped;
    if (c.before_check) c.before_check(generation, stopped);
    const CancelCheck check = CancelSource(generation, stopped, c.name).check();
    if (c.after_check) c.after_check(generation, stopped);
    EXPECT_EQ(check.cancelled(), c.cancelled);
  }
}

// The names are bounded: the oldest goes once the newest comes past the limit, and a name
// stopped twice takes one place.
TEST(StoppedNames, KeepsTheNewestOnes) {
  StoppedNames stopped;
  for (std::size_t i = 0; i < StoppedNames::kMaxNames; ++i) stopped.add("t" + std::to_string(i));
  stopped.add("t1");
  EXPECT_TRUE(stopped.contains("t0"));
  stopped.add("newest");
  EXPECT_FALSE(stopped.contains("t0"));
  EXPECT_TRUE(stopped.contains("t1"));
  EXPECT_TRUE(stopped.contains("newest"));
}

}  // namespace
}  // namespace palomir
