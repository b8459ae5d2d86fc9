// Small PNG previews of images inside authorised folders, as data URLs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace palomir {

inline constexpr int kThumbnailWidth = 240;
inline constexpr int kThumbnailHeight = 180;
// Images whose decoded pixels would take more than this are refused before any
// pixel is decoded: the decoder's memory budget for one image.
inline constexpr std::uint64_t kMaxDecodedImageBytes = 512ull * 1024 * 1024;

inline constexpr const char* kNotPreviewable = "该文件不是可预览的图片。";
inline constexpr const char* kImageReadFailed = "图片读取失败：";
inline constexpr const char* kImageDecodeFailed = "图片解码失败：";
inline constexpr const char* kThumbnailEncodeFailed = "缩略图生成失败：";
inline constexpr const char* kPngDataUrlPrefix = "data:image/png;base64,";

// What the leading bytes of a file say it is.
struct ImageSignature {
  bool decodable = false;  // PNG, JPEG, GIF or WebP
  std::string_view format;  // empty when no known signature matches
};
ImageSignature sniff_image_signature(std::string_view head);

// The size that fits a w × h image into the box, enlarging or shrinking, with
// halves rounded away from zero and no side below 1.
std::pair<int, int> thumbnail_size(int width, int height);

// `root_path` as authorized_root_path answers it; `relative_path` as sent.
Result<std::string> read_file_thumbnail_blocking(const std::filesystem::path& root_path,
                                                 std::string_view relative_path);

}  // namespace palomir
