// An upload from offset 400 into this program's own LAN server: the client's
// request framing and the receiver's resume rules agree.
#include <gtest/gtest.h>

#include "files/resumable_target.hpp"
#include "http_client/url_upload.hpp"
#include "lan/lan_host.hpp"
#include "lan/lan_register.hpp"
#include "lan/lan_server.hpp"
#include "support/file_tree.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {

TEST(LanCrossCheck, UploadFromOffset400EndsCreatedWithIdenticalBytes) {
  test::TempDir dir;
  std::filesystem::create_directory(dir / "share");
  const auto root = std::filesystem::canonical(dir / "share");
  std::string content(1000, '\0');
  // The step of 7 is odd, so the bytes repeat only every 256 places. 400 is no multiple of 256:
  // byte 0 is 3 and byte 400 is 243, so a body sent from the wrong start would show.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 3);
  const auto source = dir.write("photo.bin", content);
  // The name joins the file name and the transfer id that the registration below repeats,
  // "photo.bin" and "t-400"; that is how the partial is matched to it.
  test::write_upload_partial(dir, "share/." + std::string("photo.bin") + ".t-400" + std::string(kPartialSuffix),
                             content.substr(0, 400), 1000);

  LanState state = LanState::create(0);
  const Generation cancel;
  ASSERT_TRUE(state.authorized_roots->with(
      [&](std::vector<AuthorizedRoot>& roots) { roots.push_back({root.string(), "share", root.string()}); }));
  auto listener = bind_lan_listener("127.0.0.1");
  ASSERT_TRUE(listener) << listener.error();
  const std::uint16_t port = listener.value().port;
  start_lan_accept_thread(std::move(listener.value().fd), state);
  set_lan_probe_address("127.0.0.1");

  const std::string token = "cross-check-token-0400";
  const LanTransferRegistration registration{token, "upload", root.string(), std::nullopt,
                                             "photo.bin", "t-400", 1000};
  const auto registered = register_lan_transfer(registration, std::nullopt, cancel, state);
  ASSERT_TRUE(registered) << registered.error();
  // The registration carries only the total of 1000, so the 400 comes from the partial on disk.
  EXPECT_EQ(registered.value().offset, 400u);

  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/lan-transfer/" + token;
  // Capture ends before the first assertion on the result, so failure messages still reach the
  // real output.
  testing::internal::CaptureStdout();
  const auto sent = send_file_upload(url, source, "application/octet-stream", 1000, 400, std::nullopt, cancel);
  const std::string log = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_NE(log.find("upload.response status=201 Created"), std::string::npos) << log;
  // 400 bytes come from the partial and 600 from the request; comparing the whole file catches a
  // gap or overlap where they join.
  EXPECT_EQ(test::read_file(root / "photo.bin"), content);
}

}  // namespace
}  // namespace palomir
