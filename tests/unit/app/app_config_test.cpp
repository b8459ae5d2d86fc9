/*
 * Compares the built-in configuration with literals: version, window label, title and sizes, and
 * the updater's endpoint and key length, so a release that changes one of them must change it here
 * too.
 */
#include <gtest/gtest.h>

#include "app/app_config.hpp"

namespace palomir {
namespace {

TEST(AppConfig, CarriesWindowAndUpdaterSettings) {
  const Json& c = app_config();
  EXPECT_EQ(c["version"], "1.1.19");
  EXPECT_EQ(c["window"]["label"], "main");
  EXPECT_EQ(c["window"]["title"], "Palomir 手机电脑辅助工具");
  EXPECT_EQ(c["window"]["width"], 1120);
  EXPECT_EQ(c["window"]["minHeight"], 640);
  ASSERT_TRUE(c["updater"]["endpoints"].is_array());
  const std::string endpoint = c["updater"]["endpoints"][0];
  // The endpoint has to begin with the same document's cloudOrigin, so the two can only change
  // together.
  EXPECT_TRUE(endpoint.starts_with(c["cloudOrigin"].get<std::string>() + "/api/app/releases/"));
  EXPECT_NE(endpoint.find("appCode=palomir&platform=windows&target={{target}}&current_version={{current_version}}"),
            std::string::npos);
  EXPECT_EQ(c["updater"]["pubkey"].get<std::string>().size(), 152u);
}

}  // namespace
}  // namespace palomir
