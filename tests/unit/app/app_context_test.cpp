/*
 * Builds application contexts from the configuration and a list of page assets, then checks both
 * halves: the window settings and version come from the configuration, while a requested path is
 * resolved against the assets given.
 */
#include "app/app_context.hpp"

#include <gtest/gtest.h>

namespace palomir {
namespace {

TEST(AppContext, WindowComesFromTheConfiguration) {
  auto ctx = generate_application_context({}, {});
  ASSERT_TRUE(ctx) << ctx.error();
  const WindowSettings& w = ctx.value().window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Palomir 手机电脑辅助工具");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ((std::vector<int>{w.width, w.height, w.min_width, w.min_height}),
            (std::vector<int>{1120, 760, 980, 640}));
  EXPECT_EQ(ctx.value().version, "1.1.19");
  EXPECT_TRUE(ctx.value().updater.contains("pubkey"));
}

TEST(AppContext, RoutesFallBackToThePage) {
  const PageAsset assets[] = {
      {"/index.html", "page"},
      {"/assets/app.js", "js"},
      {"/about.html", "about"},
      {"/docs/index.html", "docs"},
  };
  auto ctx = generate_application_context(assets, {});
  ASSERT_TRUE(ctx);
  // The query and fragment are cut before the lookup, "/about" finds "/about.html", and "/docs"
  // finds "/docs/index.html". A path that matches nothing gets "/index.html", even
  // "/assets/missing.js".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "page"},
      {"", "page"},
      {"/index.html", "page"},
      {"/assets/app.js", "js"},
      {"/assets/app.js?v=2#x", "js"},
      {"/about", "about"},
      {"/docs", "docs"},
      {"/docs/", "docs"},
      {"/remote/device-1/files", "page"},
      {"/assets/missing.js", "page"},
  };
  for (const auto& [path, body] : cases) {
    const PageAsset* a = ctx.value().asset_for(path);
    ASSERT_NE(a, nullptr) << path;
    EXPECT_EQ(a->bytes, body) << path;
  }
  // Without assets there is no page to fall back to, so the lookup answers null.
  auto empty = generate_application_context({}, {});
  EXPECT_EQ(empty.value().asset_for("/"), nullptr);
}

}  // namespace
}  // namespace palomir
