/*
 * Makes small and very large images with libvips, has them thumbnailed, and decodes the returned
 * data URLs to check size, bands, sample format and colour. Broken or unsupported files are
 * written by hand and must give an exact error text. Most cases call the blocking function in this
 * process; the memory test sends commands to a separate driver process so that its peak can be
 * measured apart from the image building done here.
 */
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <vips/vips8>

#include "base/base64.hpp"
#include "files/thumbnail.hpp"
#include "support/driver.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {
namespace fs = std::filesystem;
using vips::VImage;

// The tests build their own images with libvips, so the library is started once before the first
// of them runs.
class Thumbnail : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(VIPS_INIT("test"), 0); }
};

// A w × h image of one colour; `pixel` has one value per band.
VImage solid(int w, int h, std::vector<double> pixel, VipsBandFormat format = VIPS_FORMAT_UCHAR) {
  // The black image supplies only the size and, after the cast, the sample format; new_from_image
  // takes both from it and fills each band with its value. The cast therefore has to come first.
  return VImage::black(w, h, VImage::option()->set("bands", static_cast<int>(pixel.size())))
      .cast(format)
      .new_from_image(pixel);
}

// Frames of `frame_h` rows stacked as the pages of an animation.
VImage animation(const std::vector<VImage>& frames) {
  VImage all = VImage::arrayjoin(frames, VImage::option()->set("across", 1));
  // libvips images can be shared, so metadata is set on a copy. Two 10 × 10 frames make a 10 × 20
  // image, and a page-height of 10 tells the saver where to cut it.
  all = all.copy();
  all.set("page-height", frames.front().height());
  return all;
}

// The PNG inside a thumbnail data URL.
VImage decode_answer(const std::string& data_url) {
  EXPECT_TRUE(data_url.starts_with("data:image/png;base64,")) << data_url.substr(0, 40);
  // The prefix "data:image/png;base64," is 22 characters long.
  const auto png = base64_decode(data_url.substr(22));
  EXPECT_TRUE(png);
  EXPECT_TRUE(png->starts_with("\x89PNG"));
  // The loader reads the buffer lazily: decode it before the buffer goes away.
  return VImage::new_from_buffer(png->data(), png->size(), "").copy_memory();
}

// A PNG that declares `w` × `h` pixels of RGB and stops after its header: the
// size check must refuse it before any pixel is asked for.
std::string png_header_only(std::uint32_t w, std::uint32_t h) {
  // CRC-32 as PNG chunks use it, one bit at a time. 0u - (c & 1u) is all ones when the low bit is
  // set and zero otherwise, so the polynomial is applied only for a set bit.
  auto crc32 = [](std::string_view bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
      c ^= b;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c ^ 0xFFFFFFFFu;
  };
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
  };
  // The length field leaves out the 4 type bytes while the checksum includes them: IHDR is passed
  // 17 bytes and declares 13, and IEND declares 0.
  auto chunk = [&](const std::string& type_and_data) {
    return be32(static_cast<std::uint32_t>(type_and_data.size() - 4)) + type_and_data + be32(crc32(type_and_data));
  };
  // Explicit lengths keep the NUL bytes of the header fields in the string. The zeros in IDAT are
  // no valid zlib stream, so reading pixels would fail in another way than the size check.
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR" + be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5)) +
         chunk("IDAT" + std::string(16, '\0')) + chunk("IEND");
}

// The box is 240 × 180, and the smaller of the two scales applies, also when enlarging. 1080 ×
// 1920 is scaled by 180/1920, giving 101.25 and so 101 wide; a side that would shrink below one
// pixel stays 1.
TEST_F(Thumbnail, SizeFitsTheBoxBothWays) {
  const struct {
    int w, h, tw, th;
  } cases[] = {
      {4000, 3000, 240, 180}, {1920, 1080, 240, 135}, {1080, 1920, 101, 180}, {1000, 500, 240, 120},
      {300, 300, 180, 180},   {240, 180, 240, 180},   {100, 50, 240, 120},    {3, 2, 240, 160},
      {1, 10000, 1, 180},     {10000, 1, 240, 1},     {1, 1, 180, 180},       {100000, 1, 240, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thumbnail_size(c.w, c.h), std::make_pair(c.tw, c.th)) << c.w << "x" << c.h;
}

TEST_F(Thumbnail, FormatComesFromTheContent) {
  test::TempDir t;
  const fs::path root = t.path();
  solid(400, 300, {255, 0, 0}).pngsave((root / "photo.png").c_str());
  solid(1920, 1080, {0, 128, 255}).jpegsave((root / "wide.jpg").c_str());
  solid(100, 50, {9, 9, 9}).jpegsave((root / "IMG_0001.JPG").c_str());
  solid(1080, 1920, {0, 255, 0}).webpsave((root / "tall.webp").c_str());
  solid(3, 2, {1, 2, 3}).pngsave((root / "png-named.png").c_str());
  fs::rename(root / "png-named.png", root / "png-named.jpg");
  animation({solid(10, 10, {255, 0, 0}), solid(10, 10, {0, 0, 255})}).gifsave((root / "anim.gif").c_str());
  solid(1, 10000, {200}).pngsave((root / "strip.png").c_str());
  solid(10000, 1, {200}).pngsave((root / "line.png").c_str());
  solid(50, 50, {10, 200}).pngsave((root / "grey-alpha.png").c_str());
  // The RGB16 tag makes the saver write 16-bit samples, which the deep.png format check at the end
  // depends on.
  solid(60, 45, {1000, 2000, 3000, 65535}, VIPS_FORMAT_USHORT)
      .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
      .pngsave((root / "deep.png").c_str());
  t.write("text.png", "hello, this is not an image");
  t.write("empty.png", "");
  // The first bytes are enough for BMP and TIFF to be named in the error. The lengths are explicit
  // because the literals contain NUL bytes.
  t.write("old.bmp", std::string("BM\x36\x00\x00\x00", 6) + std::string(48, '\0'));
  t.write("scan.tiff", std::string("II*\0", 4) + std::string(20, '\0'));
  t.write("vector.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");
  t.write("notes.txt", "text");
  // Three bands of 20000 × 20000 are 1.2 GB and are refused; the one-band JPEG of that size in the
  // next test is 400 MB and passes.
  t.write("huge.png", png_header_only(20000, 20000));

  const struct {
    const char* file;
    std::string expected;  // "WxH bands" or "!" and the failure
  } cases[] = {
      {"photo.png", "240x180 3"},
      {"wide.jpg", "240x135 3"},
      {"IMG_0001.JPG", "240x120 3"},
      {"tall.webp", "101x180 3"},
      {"png-named.jpg", "240x160 3"},
      {"anim.gif", "180x180"},
      {"strip.png", "1x180 1"},
      {"line.png", "240x1 1"},
      {"grey-alpha.png", "180x180 2"},
      {"deep.png", "240x180 4"},
      {"text.png", "!图片解码失败：The image format could not be determined"},
      {"empty.png", "!图片解码失败：The image format could not be determined"},
      {"vector.svg", "!图片解码失败：The image format could not be determined"},
      {"old.bmp", "!图片解码失败：The image format BMP is not supported"},
      {"scan.tiff", "!图片解码失败：The image format TIFF is not supported"},
      {"huge.png", "!图片解码失败：Memory limit exceeded"},
      {"notes.txt", "!该文件不是可预览的图片。"},
      {"missing.png", "!文件不可读取：No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto r = read_file_thumbnail_blocking(root, c.file);
    // notes.txt and text.png both hold plain text but fail differently: the name decides whether
    // decoding is tried, the content decides the format.
    if (c.expected.starts_with("!")) {
      ASSERT_FALSE(r) << c.file;
      EXPECT_EQ(r.error(), c.expected.substr(1)) << c.file;
      continue;
    }
    ASSERT_TRUE(r) << c.file << ": " << r.error();
    const VImage png = decode_answer(r.value());
    const std::string size = std::to_string(png.width()) + "x" + std::to_string(png.height());
    if (std::string(c.file) == "anim.gif") {
      EXPECT_EQ(size, c.expected);
      // The first frame (red), not the second (blue).
      const std::vector<double> px = png.getpoint(90, 90);
      EXPECT_GT(px[0], 200) << c.file;
      EXPECT_LT(px[2], 50) << c.file;
    } else {
      EXPECT_EQ(size + " " + std::to_string(png.bands()), c.expected) << c.file;
    }
  }
  // The pixel format survives: 16-bit samples stay 16-bit.
  const VImage deep = decode_answer(read_file_thumbnail_blocking(root, "deep.png").value());
  EXPECT_EQ(deep.format(), VIPS_FORMAT_USHORT);
  const VImage grey = decode_answer(read_file_thumbnail_blocking(root, "strip.png").value());
  EXPECT_EQ(grey.format(), VIPS_FORMAT_UCHAR);
}

// A 20000 × 20000 image whose pixels fit the decoding budget is thumbnailed in
// a stream: the process that does it stays far below the image's 400 MB.
TEST_F(Thumbnail, HugeImageIsThumbnailedWithBoundedMemory) {
  test::TempDir t;
  fs::create_directories(t / "root");
  solid(20000, 20000, {128}).jpegsave((t / "root/huge.jpg").c_str());
  // The second command is written before the first is answered, so the test relies on a root's id
  // being its canonical path.
  const std::string root = fs::canonical(t / "root").string();
  const auto run = test::run_driver(
      {Json{{"id", 1}, {"cmd", "add_authorized_root"}, {"args", {{"path", root}}}},
       Json{{"id", 2}, {"cmd", "read_file_thumbnail_data_url"}, {"args", {{"rootId", root}, {"relativePath", "huge.jpg"}}}}},
      t / "config");
  const Json& answer = run.answer(2);
  ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
  const VImage png = decode_answer(answer["value"].get<std::string>());
  EXPECT_EQ(png.width(), 180);
  EXPECT_EQ(png.height(), 180);
  struct rusage usage;
  // RUSAGE_CHILDREN covers only children already waited for and gives the peak of the largest one,
  // in kilobytes on Linux. The memory this process used to build the JPEG is not in it.
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  constexpr long kPeakLimitKb = 150 * 1024;
  EXPECT_LT(usage.ru_maxrss, kPeakLimitKb);
}

}  // namespace
}  // namespace palomir
