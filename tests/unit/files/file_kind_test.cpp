/*
 * Checks that kind and content type follow from the path text alone; no file is created for the
 * paths in the table.
 */
#include <gtest/gtest.h>

#include "files/file_kind.hpp"

namespace palomir {
namespace {

TEST(FileKind, ByExtensionOnly) {
  struct Case {
    const char* path;
    // Turns the kind into "folder" whatever the name says. The content type takes no such flag, so
    // "pics.png" as a folder still answers image/png.
    bool folder;
    const char* kind;
    const char* content_type;
  };
  // The two answers are independent: "clip.ts" is a video without a content type of its own, and
  // "page.html" has a content type but the kind "other". Only the last dot of the last path
  // component counts, so "a.b/noext" has no extension, and a leading dot starts none. A trailing
  // slash is ignored, as "dir/clip.mp4/" shows.
  const std::vector<Case> cases = {
      {"photo.JPG", false, "image", "image/jpeg"},
      {"Report.PDF", false, "document", "application/pdf"},
      {"archive.tar.gz", false, "archive", "application/octet-stream"},
      {"backup.zip", false, "archive", "application/zip"},
      {".gitignore", false, "other", "application/octet-stream"},
      {"README", false, "other", "application/octet-stream"},
      {"notes.", false, "other", "application/octet-stream"},
      {"pics.png", true, "folder", "image/png"},
      {"page.html", false, "other", "text/html; charset=utf-8"},
      {"clip.ts", false, "video", "application/octet-stream"},
      {"photo.heic", false, "image", "application/octet-stream"},
      {"design.sketch", false, "design", "application/octet-stream"},
      {"notes.markdown", false, "document", "text/markdown; charset=utf-8"},
      {"a.jpeg.txt", false, "document", "text/plain; charset=utf-8"},
      {"dir/..", false, "other", "application/octet-stream"},
      {"dir/clip.mp4/", false, "video", "video/mp4"},
      {"a.b/noext", false, "other", "application/octet-stream"},
      {"sheet.et", false, "spreadsheet", "application/octet-stream"},
      {"slides.dps", false, "presentation", "application/octet-stream"},
      {"run.PS1", false, "executable", "application/octet-stream"},
      {"film.M\u212AV", false, "video", "application/octet-stream"},  // Kelvin sign lower-cases to k
      {"x.\xff", false, "other", "application/octet-stream"},
      {"data.JSON", false, "document", "application/json; charset=utf-8"},
      {"song.flac", false, "audio", "audio/flac"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file_kind(c.path, c.folder), c.kind) << c.path;
    EXPECT_EQ(content_type_for_path(c.path), c.content_type) << c.path;
  }
}

}  // namespace
}  // namespace palomir
