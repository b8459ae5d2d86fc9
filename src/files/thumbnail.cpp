#include "files/thumbnail.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "base/base64.hpp"
#include "base/glib_owners.hpp"
#include "base/sys_error.hpp"
#include "files/file_kind.hpp"
#include "files/readable_file.hpp"
#include "files/vips_library.hpp"

namespace palomir {
namespace fs = std::filesystem;

namespace {

// Enough leading bytes for every signature below.
constexpr std::size_t kSignatureBytes = 16;

constexpr const char* kUnknownFormat = "The image format could not be determined";
constexpr const char* kMemoryLimitExceeded = "Memory limit exceeded";

struct Signature {
  std::size_t offset;
  std::string_view magic;
  std::string_view format;
  bool decodable;
};

using namespace std::string_view_literals;
constexpr Signature kSignatures[] = {
    {0, "\x89PNG\r\n\x1a\n"sv, "PNG", true},
    {0, "\xff\xd8\xff"sv, "JPEG", true},
    {0, "GIF87a"sv, "GIF", true},
    {0, "GIF89a"sv, "GIF", true},
    {8, "WEBP"sv, "WebP", true},  // checked with "RIFF" at 0 below
    {0, "BM"sv, "BMP", false},
    {0, "\0\0\1\0"sv, "ICO", false},
    {0, "II*\0"sv, "TIFF", false},
    {0, "MM\0*"sv, "TIFF", false},
    {4, "ftypavif"sv, "AVIF", false},
    {0, "qoif"sv, "QOI", false},
    {0, "farbfeld"sv, "farbfeld", false},
    {0, "\x76\x2f\x31\x01"sv, "OpenEXR", false},
    {0, "#?RADIANCE"sv, "HDR", false},
    {0, "DDS "sv, "DDS", false},
};

bool has_magic(std::string_view head, const Signature& s) {
  if (s.format == "WebP" && !head.starts_with("RIFF")) return false;
  return head.size() >= s.offset + s.magic.size() && head.substr(s.offset, s.magic.size()) == s.magic;
}

// libvips keeps one process-wide state: load and start it once, block the
// loaders it marks untrusted, and keep no operation cache (every call decodes
// anew and nothing should hold a file open after the call).
Result<const VipsLibrary*> started_vips() {
  static const Result<const VipsLibrary*> started = []() -> Result<const VipsLibrary*> {
    TRY_ASSIGN(const VipsLibrary* vips, vips_library());
    vips->block_untrusted_set(TRUE);
    vips->cache_set_max(0);
    return vips;
  }();
  return started;
}

Result<std::string> read_head(int fd) {
  std::string head(kSignatureBytes, '\0');
  for (;;) {
    const ssize_t n = ::pread(fd, head.data(), head.size(), 0);
    if (n >= 0) {
      head.resize(static_cast<std::size_t>(n));
      return head;
    }
    if (errno != EINTR) return Error{with_sys_error(kImageReadFailed, errno)};
  }
}

}  // namespace

ImageSignature sniff_image_signature(std::string_view head) {
  for (const Signature& s : kSignatures)
    if (has_magic(head, s)) return {s.decodable, s.format};
  return {};
}

std::pair<int, int> thumbnail_size(int width, int height) {
  const double ratio = std::min(static_cast<double>(kThumbnailWidth) / width,
                                static_cast<double>(kThumbnailHeight) / height);
  const auto side = [&](int n) { return std::max(1, static_cast<int>(std::round(n * ratio))); };
  return {side(width), side(height)};
}

Result<std::string> read_file_thumbnail_blocking(const fs::path& root_path, std::string_view relative_path) {
  TRY_ASSIGN(ResolvedFile resolved, resolve_readable_file(root_path, relative_path));
  if (file_kind(resolved.file, false) != "image") return Error{kNotPreviewable};
  TRY_ASSIGN(OpenedFile opened, open_resolved_file(resolved, kImageReadFailed));

  // The format comes from the content; only the four decodable ones reach libvips.
  TRY_ASSIGN(std::string head, read_head(opened.fd.get()));
  const ImageSignature signature = sniff_image_signature(head);
  if (signature.format.empty()) return Error{std::string(kImageDecodeFailed) + kUnknownFormat};
  if (!signature.decodable)
    return Error{std::string(kImageDecodeFailed) + "The image format " + std::string(signature.format) +
                 " is not supported"};

  const Result<const VipsLibrary*> started = started_vips();
  if (!started) return Error{kImageDecodeFailed + started.error()};
  const VipsLibrary& vips = *started.value();
  // The library streams from the descriptor that was checked, so a huge file is
  // never read whole and no other file can take its place.
  g_object_ptr<VipsSource> source(vips.source_new_from_descriptor(opened.fd.get()));
  if (!source) return Error{kImageDecodeFailed + take_vips_error(vips)};

  // The header alone tells the decoded size: refuse before decoding pixels.
  g_object_ptr<VipsImage> image(vips.image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL,
                                                   "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
  if (!image) return Error{kImageDecodeFailed + take_vips_error(vips)};
  const int width = image->Xsize;
  const int height = image->Ysize;
  const std::uint64_t sample_bytes = vips.format_sizeof_unsafe(image->BandFmt);
  const std::uint64_t bytes = static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) *
                              static_cast<std::uint64_t>(image->Bands) * sample_bytes;
  if (bytes > kMaxDecodedImageBytes) return Error{std::string(kImageDecodeFailed) + kMemoryLimitExceeded};

  const auto [tw, th] = thumbnail_size(width, height);
  g_object_ptr<VipsImage> thumb;
  if (sample_bytes == 1) {
    // 8-bit images take the library's thumbnail path, which shrinks JPEG and
    // WebP while decoding them.
    image.reset();
    if (vips.thumbnail_source(source.get(), &thumb.reset(), tw, "height", th, "size", VIPS_SIZE_FORCE, "no_rotate",
                              TRUE, "option_string", "fail_on=error", nullptr) != 0)
      return Error{kImageDecodeFailed + take_vips_error(vips)};
  } else {
    // The thumbnail path would reduce deeper samples to 8 bits; a plain
    // resize keeps the image's own pixel format.
    g_object_ptr<VipsImage> resized;
    if (vips.resize(image.get(), &resized.reset(), static_cast<double>(tw) / width, "vscale",
                    static_cast<double>(th) / height, nullptr) != 0)
      return Error{kImageDecodeFailed + take_vips_error(vips)};
    // Rounding inside the resize may miss the computed size by a pixel.
    if (vips.embed(resized.get(), &thumb.reset(), 0, 0, tw, th, "extend", VIPS_EXTEND_COPY, nullptr) != 0)
      return Error{kImageDecodeFailed + take_vips_error(vips)};
  }
  // Decoding happens when pixels are asked for: do it here so that a damaged
  // file is reported as a decoding failure, not as an encoding one.
  g_object_ptr<VipsImage> pixels(vips.image_copy_memory(thumb.get()));
  // A tile that fails in a worker thread does not always fail the whole
  // evaluation; the error it left behind still marks the image as damaged.
  if (!pixels || *vips.error_buffer()) return Error{kImageDecodeFailed + take_vips_error(vips)};

  g_mem_ptr png;
  std::size_t png_size = 0;
  if (vips.pngsave_buffer(pixels.get(), &png.reset(), &png_size, "strip", TRUE, nullptr) != 0)
    return Error{kThumbnailEncodeFailed + take_vips_error(vips)};
  return kPngDataUrlPrefix + base64_encode({static_cast<const char*>(png.get()), png_size});
}

}  // namespace palomir
