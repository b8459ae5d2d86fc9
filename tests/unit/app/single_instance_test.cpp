#include "app/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <future>
#include <thread>

#include "support/temp_dir.hpp"

namespace palomir {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// Serves hand-overs on the primary's listener until `want` were taken or 5 s passed.
std::future<int> serve(int listener, int want) {
  return std::async(std::launch::async, [listener, want] {
    int taken = 0;
    for (int i = 0; i < 100 && taken < want; ++i) {
      pollfd p{listener, POLLIN, 0};
      if (::poll(&p, 1, 50) == 1) taken += take_show_requests(listener);
    }
    return taken;
  });
}

TEST(SingleInstance, SecondLaunchHandsOverToTheFirst) {
  TempDir dir;
  auto first = claim_single_instance(dir.path(), "app");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first.value().role, InstanceRole::Primary);

  auto second = claim_single_instance(dir.path(), "app");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second.value().role, InstanceRole::Secondary);
  EXPECT_FALSE(second.value().lock);

  auto served = serve(first.value().listener.get(), 2);
  for (int i = 0; i < 2; ++i) {
    const Status handed = ask_primary_to_show(second.value().socket_path, 3s);
    EXPECT_TRUE(handed) << handed.error();
  }
  EXPECT_EQ(served.get(), 2);
}

TEST(SingleInstance, LockIsFreedWhenThePrimaryEnds) {
  TempDir dir;
  {
    auto first = claim_single_instance(dir.path(), "app");
    ASSERT_TRUE(first);
    ASSERT_EQ(first.value().role, InstanceRole::Primary);
  }
  // The old socket file is still there; the next primary replaces it and serves.
  auto next = claim_single_instance(dir.path(), "app");
  ASSERT_TRUE(next) << next.error();
  ASSERT_EQ(next.value().role, InstanceRole::Primary);
  auto served = serve(next.value().listener.get(), 1);
  EXPECT_TRUE(ask_primary_to_show(next.value().socket_path, 3s));
  EXPECT_EQ(served.get(), 1);
}

TEST(SingleInstance, HandOverFailures) {
  TempDir dir;
  // A primary that holds the lock but never listens (still starting, or hung):
  // the second launch gives up after its patience.
  auto first = claim_single_instance(dir.path(), "app");
  ASSERT_TRUE(first);
  const auto started = std::chrono::steady_clock::now();
  const Status silent = ask_primary_to_show(dir / "nobody.sock", 200ms);
  EXPECT_FALSE(silent);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);

  const std::string long_name(200, 'x');
  const Status too_long = ask_primary_to_show(dir / long_name, 10ms);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().rfind("单实例套接字路径过长：", 0), 0u);
  auto claim = claim_single_instance(dir.path(), long_name);
  ASSERT_FALSE(claim);
}

}  // namespace
}  // namespace palomir
