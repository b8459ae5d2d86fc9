// The file commands through the JSON-lines driver, over a small tree with
// nested folders, a name that is not UTF-8 and links in, out and nowhere.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "support/driver.hpp"
#include "support/file_tree.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"

namespace palomir {
namespace {
namespace fs = std::filesystem;

// Stamped on the tree's entries so that the expected answers can hold the modification time as
// literal text.
constexpr long kFixedTime = 1700000000;

// Asks for the size of the entry itself without following a link. The tests need it for folders,
// whose size depends on the file system and so cannot be written into the expected text.
std::uint64_t own_size(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return static_cast<std::uint64_t>(st.st_size);
}

// Builds the shared folder and, beside it, an outside folder that no command may reach. Both lie
// under one temporary root, so a snapshot of that root can show a write that went astray.
struct Fixture {
  test::TempDir tmp;
  // Initialised from tmp, so tmp must stay declared before it.
  fs::path root = tmp / "share";
  Fixture() {
    tmp.write("share/readme.md", "# hi\n");
    tmp.write("share/Photo.JPG", "not really a jpeg");
    tmp.write("share/docs/b.txt", "bee");
    tmp.write("share/docs/deep/c.json", "{}");
    // These bytes are not valid UTF-8. The expected listing of the root has no entry for this
    // file, so such a name is left out instead of failing the whole call.
    tmp.write("share/\xff\xfe-raw.bin", "raw");
    tmp.write("outside/secret.txt", "secret");
    // Link targets are relative to the folder holding the link. The listing reports the length of
    // the target text as the size of a link, so docs/b.txt gives 10, ../outside/secret.txt gives
    // 21 and gone.txt gives 8; changing a target here changes the expected answers.
    fs::create_symlink("docs/b.txt", root / "link-in.txt");
    fs::create_symlink("../outside/secret.txt", root / "link-out.txt");
    fs::create_symlink("../outside", root / "link-out-dir");
    fs::create_symlink("gone.txt", root / "dangling.txt");
    // The times are set last because creating an entry updates the time of the folder around it.
    // The dangling link has no target to stamp, so its time has to go on the link itself.
    for (const char* p : {"readme.md", "Photo.JPG", "docs/b.txt", "docs/deep/c.json", "\xff\xfe-raw.bin", "docs",
                          "docs/deep", "link-in.txt", "link-out.txt", "link-out-dir", "dangling.txt"})
      test::set_mtime(root / p, kFixedTime);
  }
};

// Builds one request for the driver. The id is what ties an answer back to its request, so it must
// be unique within a run.
Json call(int id, const char* cmd, Json args) { return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}; }

// Sends reading commands and then writing commands to the driver over one tree, compares the
// answers as exact text, and finally compares snapshots of the disk, so a command that refused but
// wrote anyway would still be caught.
TEST(DriverFiles, GoldenAnswersAndNothingWrittenOutside) {
  Fixture f;
  // The root id is compared as text, as call 13 shows by being refused for one added slash. The
  // canonical path is used so that links in the temporary folder's own path cannot make the two
  // sides differ.
  const std::string root = fs::canonical(f.root).string();
  const std::string outside = fs::canonical(f.tmp / "outside").string();
  const fs::path config = f.tmp / "config";
  // The shared folder is left out of the snapshot because call 30 is expected to write into it.
  const auto before = test::tree_snapshot(f.tmp.path(), f.root);

  // Ids 2 to 6 are meant to succeed and those from 10 on to be refused, by a parent path, an
  // absolute path, a link leading out, a dangling link, a folder in place of a file, or
  // backslashes used as separators.
  const std::vector<Json> calls = {
      call(1, "add_authorized_root", {{"path", root}}),
      call(2, "list_directory", {{"rootId", root}}),
      call(3, "list_directory", {{"rootId", root}, {"relativePath", "docs"}}),
      call(4, "describe_file", {{"rootId", root}, {"relativePath", "docs/b.txt"}}),
      call(5, "describe_file", {{"rootId", root}, {"relativePath", "link-in.txt"}}),
      call(6, "describe_file", {{"rootId", root}, {"relativePath", "Photo.JPG"}}),
      call(10, "list_directory", {{"rootId", root}, {"relativePath", ".."}}),
      call(11, "list_directory", {{"rootId", root}, {"relativePath", outside}}),
      call(12, "list_directory", {{"rootId", root}, {"relativePath", "link-out-dir"}}),
      call(13, "list_directory", {{"rootId", root + "/"}}),
      call(20, "describe_file", {{"rootId", root}, {"relativePath", "../outside/secret.txt"}}),
      call(21, "describe_file", {{"rootId", root}, {"relativePath", outside + "/secret.txt"}}),
      call(22, "describe_file", {{"rootId", root}, {"relativePath", "link-out.txt"}}),
      call(23, "describe_file", {{"rootId", root}, {"relativePath", "link-out-dir/secret.txt"}}),
      call(24, "describe_file", {{"rootId", root}, {"relativePath", "dangling.txt"}}),
      call(25, "describe_file", {{"rootId", root}, {"relativePath", "docs"}}),
      call(26, "read_file_thumbnail_data_url", {{"rootId", root}, {"relativePath", "link-out.txt"}}),
      call(27, "read_file_base64", {{"rootId", root}, {"relativePath", "..\\outside\\secret.txt"}}),
  };
  // Writes run apart: listings are asynchronous and would see them.
  const std::vector<Json> writes = {
      call(1, "add_authorized_root", {{"path", root}}),
      call(30, "write_file_base64", {{"rootId", root}, {"fileName", "../../escape.txt"}, {"dataBase64", "aGk="}}),
      call(31, "write_file_base64",
           {{"rootId", root}, {"relativePath", "../outside"}, {"fileName", "escape.txt"}, {"dataBase64", "aGk="}}),
      call(32, "write_file_base64",
           {{"rootId", root}, {"relativePath", "link-out-dir"}, {"fileName", "escape.txt"}, {"dataBase64", "aGk="}}),
      call(33, "copy_local_file_to_root",
           {{"sourcePath", outside + "/secret.txt"}, {"rootId", root}, {"relativePath", ".."}}),
      call(34, "copy_local_file_to_root",
           {{"sourcePath", outside + "/secret.txt"}, {"rootId", root}, {"relativePath", "/tmp"}}),
  };
  const auto run = test::run_driver(calls, config);
  ASSERT_EQ(run.exit_status, 0);
  // A run of its own over the same configuration folder, started once the listings have been
  // answered.
  const auto write_run = test::run_driver(writes, config);
  ASSERT_EQ(write_run.exit_status, 0);

  // Read after both runs. That is fine because the one write that succeeds goes into the root, not
  // into docs or the folder below it.
  const std::string docs_size = std::to_string(own_size(f.root / "docs"));
  const std::string deep_size = std::to_string(own_size(f.root / "docs/deep"));
  // Folders come first, then the other entries by name without regard to case, so Photo.JPG stands
  // between link-out.txt and readme.md. A link to a folder is listed as kind other. Answer 5 names
  // docs\b.txt although link-in.txt was asked for, so a link that stays inside is resolved to its
  // target. Answer 24 needs the J delimiter because its text contains a closing parenthesis
  // followed by a quote, which would end a plain raw string.
  const std::map<int, std::string> expected = {
      {2, R"({"id":2,"ok":true,"value":[)"
          R"({"name":"docs","kind":"folder","size":)" + docs_size + R"(,"modified_at":"1700000000","relative_path":"docs"},)"
          R"({"name":"dangling.txt","kind":"document","size":8,"modified_at":"1700000000","relative_path":"dangling.txt"},)"
          R"({"name":"link-in.txt","kind":"document","size":10,"modified_at":"1700000000","relative_path":"link-in.txt"},)"
          R"({"name":"link-out-dir","kind":"other","size":10,"modified_at":"1700000000","relative_path":"link-out-dir"},)"
          R"({"name":"link-out.txt","kind":"document","size":21,"modified_at":"1700000000","relative_path":"link-out.txt"},)"
          R"({"name":"Photo.JPG","kind":"image","size":17,"modified_at":"1700000000","relative_path":"Photo.JPG"},)"
          R"({"name":"readme.md","kind":"document","size":5,"modified_at":"1700000000","relative_path":"readme.md"}]})"},
      {3, R"({"id":3,"ok":true,"value":[)"
          R"({"name":"deep","kind":"folder","size":)" + deep_size + R"(,"modified_at":"1700000000","relative_path":"docs\\deep"},)"
          R"({"name":"b.txt","kind":"document","size":3,"modified_at":"1700000000","relative_path":"docs\\b.txt"}]})"},
      {4, R"({"id":4,"ok":true,"value":{"id":"docs\\b.txt","name":"b.txt","kind":"document","size":3,"modified_at":"1700000000","relative_path":"docs\\b.txt","content_type":"text/plain; charset=utf-8"}})"},
      {5, R"({"id":5,"ok":true,"value":{"id":"docs\\b.txt","name":"b.txt","kind":"document","size":3,"modified_at":"1700000000","relative_path":"docs\\b.txt","content_type":"text/plain; charset=utf-8"}})"},
      {6, R"({"id":6,"ok":true,"value":{"id":"Photo.JPG","name":"Photo.JPG","kind":"image","size":17,"modified_at":"1700000000","relative_path":"Photo.JPG","content_type":"image/jpeg"}})"},
      {10, R"({"id":10,"ok":false,"error":"拒绝访问未授权路径。"})"},
      {11, R"({"id":11,"ok":false,"error":"拒绝访问未授权路径。"})"},
      {12, R"({"id":12,"ok":false,"error":"拒绝访问未授权路径。"})"},
      {13, R"({"id":13,"ok":false,"error":"目录未授权。"})"},
      {20, R"({"id":20,"ok":false,"error":"拒绝读取未授权路径。"})"},
      {21, R"({"id":21,"ok":false,"error":"拒绝读取未授权路径。"})"},
      {22, R"({"id":22,"ok":false,"error":"拒绝读取未授权路径。"})"},
      {23, R"({"id":23,"ok":false,"error":"拒绝读取未授权路径。"})"},
      {24, R"J({"id":24,"ok":false,"error":"文件不可读取：No such file or directory (os error 2)"})J"},
      {25, R"({"id":25,"ok":false,"error":"只能下载文件，不能下载文件夹。"})"},
      {26, R"({"id":26,"ok":false,"error":"拒绝读取未授权路径。"})"},
      {27, R"({"id":27,"ok":false,"error":"拒绝读取未授权路径。"})"},
      {30, R"({"id":30,"ok":true,"value":{"id":"escape.txt","name":"escape.txt","kind":"document","size":2,"modified_at":")"},
      {31, R"({"id":31,"ok":false,"error":"拒绝写入未授权路径。"})"},
      {32, R"({"id":32,"ok":false,"error":"拒绝写入未授权路径。"})"},
      {33, R"({"id":33,"ok":false,"error":"拒绝写入未授权路径。"})"},
      {34, R"({"id":34,"ok":false,"error":"拒绝写入未授权路径。"})"},
  };
  for (const auto& [id, text] : expected) {
    // Ids from 30 on belong to the writing run, and the smaller ones in this table to the reading
    // run.
    const std::string got = dump_compact(id >= 30 ? write_run.answer(id) : run.answer(id));
    if (id == 30) {
      EXPECT_TRUE(got.starts_with(text)) << got;  // the write's own time follows
    } else {
      EXPECT_EQ(got, text) << "call " << id;
    }
  }

  // Nothing changed outside the authorised folder but the program's own config.
  auto after = test::tree_snapshot(f.tmp.path(), f.root);
  // The configuration folder did not exist when the first snapshot was taken, so its entries have
  // to be dropped before the two can be equal.
  std::erase_if(after, [&](const auto& kv) { return fs::path(kv.first).string().starts_with(config.string()); });
  EXPECT_EQ(after, before);
  // The name ../../escape.txt was reduced to its last part, so the file lies directly in the
  // shared folder.
  EXPECT_EQ(test::read_file(f.root / "escape.txt"), "hi");
  // Two levels above the shared folder is the folder that holds the test's own one, which the
  // snapshots do not cover. This looks for a stray file in the system's temporary folder as well.
  for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("escape")) << e.path();
}

// Paths that leave the folder on their text, each beside the same path to
// something that is not there: every command taking a path inside the folder
// refuses both alike, so a caller cannot probe the disk outside.
TEST(DriverFiles, APathLeavingTheFolderIsRefusedWhetherOrNotItsTargetExists) {
  Fixture f;
  const std::string root = fs::canonical(f.root).string();
  const std::string outside = fs::canonical(f.tmp / "outside").string();
  // Extra parent steps at the file system root have no effect, so 40 of them reach the root from
  // any likely depth, and the etc\passwd added below then names a file that exists.
  const std::string up_to_top = test::repeat("..\\", 40);  // far more ".." than the folder is deep
  // Apart from their targets the pairs differ in how they leave: by a parent step, by an absolute
  // path, through a link, or by going into docs first and then up two levels, which a check of the
  // first component alone would miss.
  const struct {
    std::string exists, missing;
  } paths[] = {
      {"../outside/secret.txt", "../outside/no-such.txt"},
      {"../outside", "../no-such-folder"},
      {up_to_top + "etc\\passwd", up_to_top + "etc\\no-such-palomir"},
      {outside + "/secret.txt", outside + "/no-such.txt"},
      {"docs/../../outside/secret.txt", "docs/../../outside/no-such.txt"},
      {"link-out-dir/secret.txt", "link-out-dir/no-such.txt"},  // out through a link
  };
  const char* const kRead = "拒绝读取未授权路径。";
  const char* const kAccess = "拒绝访问未授权路径。";
  const char* const kWrite = "拒绝写入未授权路径。";
  const std::string token = "token-0123456789abcdef";
  // Each entry builds a full set of arguments in which the path is the one thing wrong, so the
  // refusal cannot come from another missing or invalid field. The functions capture local
  // variables by reference and must not outlive this test.
  const struct {
    const char* cmd;
    std::function<Json(const std::string&)> args;
    const char* refusal;
  } commands[] = {
      {"describe_file", [&](auto& p) { return Json{{"rootId", root}, {"relativePath", p}}; }, kRead},
      {"read_file_base64", [&](auto& p) { return Json{{"rootId", root}, {"relativePath", p}}; }, kRead},
      {"read_file_thumbnail_data_url", [&](auto& p) { return Json{{"rootId", root}, {"relativePath", p}}; }, kRead},
      {"open_authorized_file", [&](auto& p) { return Json{{"rootId", root}, {"relativePath", p}}; }, kRead},
      {"upload_file_to_url",
       [&](auto& p) {
         // The expected error is the path refusal and not a connection error, so the path must be
         // checked before the upload contacts the given URL. The download commands below rely on
         // the same order.
         return Json{{"rootId", root}, {"relativePath", p}, {"uploadUrl", "http://127.0.0.1:9/up"},
                     {"onProgress", {{"channel", true}}}};
       },
       kRead},
      {"list_directory", [&](auto& p) { return Json{{"rootId", root}, {"relativePath", p}}; }, kAccess},
      {"write_file_base64",
       [&](auto& p) { return Json{{"rootId", root}, {"relativePath", p}, {"fileName", "x.txt"}, {"dataBase64", "aGk="}}; },
       kWrite},
      {"copy_local_file_to_root",
       [&](auto& p) {
         // The source is a readable file inside the shared folder, which leaves the target path as
         // the reason to refuse.
         return Json{{"sourcePath", (f.root / "readme.md").string()}, {"rootId", root}, {"relativePath", p}};
       },
       kWrite},
      {"write_file_from_url",
       [&](auto& p) {
         return Json{{"rootId", root}, {"relativePath", p}, {"fileName", "x.txt"},
                     {"downloadUrl", "http://127.0.0.1:9/x"}};
       },
       kWrite},
      {"prepare_resumable_upload_target",
       [&](auto& p) {
         return Json{{"rootId", root}, {"relativePath", p}, {"fileName", "x.txt"}, {"transferId", "t1"},
                     {"totalSize", 5}};
       },
       kWrite},
      {"write_file_from_url_resumable",
       [&](auto& p) {
         return Json{{"rootId", root}, {"relativePath", p}, {"fileName", "x.txt"}, {"transferId", "t1"},
                     {"totalSize", 5}, {"downloadUrl", "http://127.0.0.1:9/x"}};
       },
       kWrite},
      {"register_lan_transfer_token",
       [&](auto& p) {
         // A registration only prepares a later transfer, yet the path is judged here already.
         // Both directions answer with the access message, although an upload would end in a
         // write.
         return Json{{"registration", {{"token", token}, {"direction", "download"}, {"rootId", root},
                                       {"relativePath", p}}},
                     {"onProgress", {{"channel", true}}}};
       },
       kAccess},
      {"register_lan_transfer_token",
       [&](auto& p) {
         return Json{{"registration", {{"token", token}, {"direction", "upload"}, {"rootId", root},
                                       {"relativePath", p}, {"fileName", "x.txt"}, {"totalSize", 5}}},
                     {"onProgress", {{"channel", true}}}};
       },
       kAccess},
  };
  // The folder is shared by the request with id 0, so the questions that follow start at id 1.
  std::vector<Json> calls = {call(0, "add_authorized_root", {{"path", root}})};
  struct Asked {
    std::string what;
    const char* refusal;
  };
  std::vector<Asked> asked;
  for (const auto& c : commands) {
    for (const auto& p : paths) {
      // Both members of a pair are recorded with the same expected message. That equality is the
      // point of the test: a different answer would tell the caller whether the target exists.
      for (const std::string* path : {&p.exists, &p.missing}) {
        // The id is the list's size before the new request is added, so the first question gets 1.
        // The entry at index i of asked therefore belongs to answer i + 1, and the two lists must
        // be extended together.
        calls.push_back(call(static_cast<int>(calls.size()), c.cmd, c.args(*path)));
        asked.push_back({std::string(c.cmd) + " " + *path, c.refusal});
      }
    }
  }
  // Here the shared folder is part of the snapshot and only the configuration is left out, so a
  // refused command may not leave a partial file or an empty folder inside it either.
  const auto before = test::tree_snapshot(f.tmp.path(), f.tmp / "config");
  const auto run = test::run_driver(calls, f.tmp / "config");
  ASSERT_EQ(run.exit_status, 0);
  // With 13 command entries, 6 pairs and 2 paths in each pair, this checks 156 answers.
  for (std::size_t i = 0; i < asked.size(); ++i)
    EXPECT_EQ(dump_compact(run.answer(static_cast<int>(i + 1))),
              dump_compact(Json{{"id", i + 1}, {"ok", false}, {"error", asked[i].refusal}}))
        << asked[i].what;
  EXPECT_EQ(test::tree_snapshot(f.tmp.path(), f.tmp / "config"), before);
}

// The shared folder, or a folder above it, swapped for a link after it was
// shared (by someone with write access to the folder above): what the link
// names is never read, listed or written; every command refuses.
TEST(DriverFiles, ASharedFolderSwappedForALinkIsRefused) {
  // The Linux text for ELOOP, the error reported when a path is opened with link following
  // forbidden and a link is met. Seeing it shows that the refusal came from the open itself and
  // not from a comparison of path text.
  const char* const kLinked = "Too many levels of symbolic links (os error 40)";
  const struct {
    const char* what;
    // Turns the tree into the attacked one; `shared` is the folder's path as
    // it was shared.
    std::function<void(test::TempDir&, const fs::path& shared)> swap;
  } swaps[] = {
      {"the folder itself, for a link to the outside folder",
       [](test::TempDir& tmp, const fs::path& shared) {
         // The real folder has to be moved away first, because a link cannot be created under a
         // name that is taken.
         fs::rename(shared, tmp / "moved-away");
         fs::create_symlink(tmp / "outside", shared);
       }},
      {"the folder itself, for a relative link",
       [](test::TempDir& tmp, const fs::path& shared) {
         // A relative target is resolved from the folder holding the link, here above, so
         // ../outside leads to the same outside folder as the absolute link does.
         fs::rename(shared, tmp / "moved-away");
         fs::create_symlink("../outside", shared);
       }},
      {"a folder above it, for a link to a tree holding the same names",
       [](test::TempDir& tmp, const fs::path& shared) {
         // The outside folder is moved to decoy/share, and above then becomes a link to decoy. The
         // old path now ends in a real folder named share with secret.txt inside, so a check of
         // the last component alone would find nothing unusual.
         fs::create_directories(tmp / "decoy");
         fs::rename(tmp / "outside", tmp / "decoy" / shared.filename());
         fs::rename(shared.parent_path(), tmp / "moved-away");
         fs::create_symlink(tmp / "decoy", shared.parent_path());
       }},
  };
  for (const auto& s : swaps) {
    // A swap rearranges the tree for good, so each one starts from a new tree.
    test::TempDir tmp;
    // Only the temporary root is made canonical, since above/share does not exist yet. This clears
    // links from the leading part of the path, so the swapped one is the only link left to be met.
    const fs::path shared = fs::canonical(tmp.path()) / "above/share";
    tmp.write("above/share/mine.txt", "mine");
    tmp.write("outside/secret.txt", "secret");
    const fs::path config = tmp / "config";
    const std::string root = shared.string();
    // The folder is shared in a run of its own while it is still real. The swap has to come after
    // this, and the next run then works from the stored path.
    ASSERT_EQ(test::run_driver({call(1, "add_authorized_root", {{"path", root}})}, config).exit_status, 0);
    s.swap(tmp, shared);
    // Taken after the swap, so the moved folders and the new link do not count as changes.
    const auto before = test::tree_snapshot(tmp.path(), config);

    const auto in_root = [&](const char* path) { return Json{{"rootId", root}, {"relativePath", path}}; };
    // Call 0 selects the guest account so that the stored folder is used as it was saved, without
    // sharing the path again. Calls 7 and 8 take a full target path in place of a root id, and
    // both ask for a new folder below the swapped one.
    const std::vector<Json> calls = {
        call(0, "switch_authorized_roots_account", {{"accountId", "guest"}}),
        call(1, "read_file_base64", in_root("secret.txt")),
        call(2, "describe_file", in_root("secret.txt")),
        call(3, "list_directory", in_root("")),
        call(4, "read_file_thumbnail_data_url", in_root("secret.txt")),
        call(5, "write_file_base64", {{"rootId", root}, {"fileName", "planted.txt"}, {"dataBase64", "aGk="}}),
        call(6, "register_lan_transfer_token",
             {{"registration", {{"token", "token-0123456789abcdef"}, {"direction", "download"}, {"rootId", root},
                                {"relativePath", "secret.txt"}}},
              {"onProgress", {{"channel", true}}}}),
        call(7, "create_directory_path", {{"targetPath", (shared / "planted").string()}}),
        call(8, "write_text_file_to_directory",
             {{"targetDir", (shared / "planted").string()}, {"fileName", "t.txt"}, {"content", "hi"}}),
    };
    const auto run = test::run_driver(calls, config);
    ASSERT_EQ(run.exit_status, 0);
    // Calls 1 to 6 fail while opening the shared folder and so have the same message, before any
    // file name matters. Calls 7 and 8 have prefixes of their own but end in the same system
    // error. Call 0 has no entry, so its answer is not checked.
    const std::map<int, std::string> expected = {
        {1, std::string("授权目录不可读取：") + kLinked}, {2, std::string("授权目录不可读取：") + kLinked},
        {3, std::string("授权目录不可读取：") + kLinked}, {4, std::string("授权目录不可读取：") + kLinked},
        {5, std::string("授权目录不可读取：") + kLinked}, {6, std::string("授权目录不可读取：") + kLinked},
        {7, std::string("创建目录失败：") + kLinked},     {8, std::string("创建目标目录失败：") + kLinked},
    };
    for (const auto& [id, error] : expected)
      EXPECT_EQ(dump_compact(run.answer(id)), dump_compact(Json{{"id", id}, {"ok", false}, {"error", error}}))
          << s.what << ", call " << id;
    // Equal snapshots show that neither planted.txt nor the planted folder was created behind the
    // link.
    EXPECT_EQ(test::tree_snapshot(tmp.path(), config), before) << s.what;
  }
}

// A remote folder whose name is longer than a folder entry allows (as Windows
// allows 255 UTF-16 units: 765 bytes of Chinese text) is saved as the page
// saves it: the folder made first, its files saved into paths inside it after.
// Every one lands in one folder, cut as file names are cut.
TEST(DriverFiles, AFolderNameTooLongForAnEntryIsCutAlikeForTheFolderAndItsFiles) {
  test::TempDir tmp;
  // The body repeats the requested path, so the content of a saved file tells which download it
  // came from.
  test::LoopbackHttpServer server([](const test::HttpRequest& r) {
    test::HttpReply reply;
    reply.body = "body of " + r.target;
    return reply;
  });
  // The character takes three bytes in UTF-8, so 255 of them make 765 bytes, while 85 make exactly
  // the 255 bytes that an entry name may have.
  const std::string long_name = test::repeat("长", 255);
  const std::string cut_name = test::repeat("长", 85);  // 255 bytes, whole characters
  // This name has 302 bytes. Room is kept for the two bytes of .d, which leaves 253 for the rest:
  // 84 characters use 252 of them, and an 85th would bring the total to 257.
  const std::string nested = test::repeat("深", 100) + ".d";
  const std::string nested_cut = test::repeat("深", 84) + ".d";  // 254 bytes: the extension kept
  const fs::path saves = tmp / "saves";
  // The requests use this uncut path throughout. No entry with the long name can exist on disk, so
  // each command has to shorten it by itself.
  const fs::path folder = saves / long_name;
  const auto save = [&](int id, const fs::path& target, const char* from) {
    return call(id, "save_url_to_path_with_progress",
                {{"downloadUrl", server.url(from)}, {"targetPath", target.string()}, {"onProgress", {{"channel", true}}}});
  };
  // Calls run one after another, as the page awaits each.
  const std::vector<std::vector<Json>> steps = {
      {call(1, "create_directory_path", {{"targetPath", (folder / nested / "empty").string()}})},
      {save(2, folder / "a.txt", "/a")},
      {save(3, folder / nested / "b.txt", "/b")},
      {call(4, "write_text_file_to_directory",
            {{"targetDir", folder.string()}, {"fileName", "note.txt"}, {"content", "note"}})},
      {call(5, "download_url_to_path", {{"downloadUrl", server.url("/c")}, {"targetPath", (folder / "c.txt").string()}})},
  };
  std::vector<test::DriverRun> runs;
  for (const auto& step : steps) {
    // Each step gets a separate driver run, so a later step cannot rely on a shortened name
    // remembered in memory; the same input has to give the same cut again.
    runs.push_back(test::run_driver(step, tmp / "config"));
    ASSERT_EQ(runs.back().exit_status, 0);
  }
  const fs::path cut = saves / cut_name;
  EXPECT_EQ(dump_compact(runs[0].answer(1)), R"({"id":1,"ok":true,"value":null})");
  // The answer must carry the path where the file really lies, not the longer one that was asked
  // for. The text file command in step 4 returns it as a plain string, the downloads inside an
  // object.
  EXPECT_EQ(runs[1].answer(2)["value"]["path"], (cut / "a.txt").string()) << runs[1].answer(2).dump();
  EXPECT_EQ(runs[2].answer(3)["value"]["path"], (cut / nested_cut / "b.txt").string()) << runs[2].answer(3).dump();
  EXPECT_EQ(runs[3].answer(4)["value"], (cut / "note.txt").string()) << runs[3].answer(4).dump();
  EXPECT_EQ(runs[4].answer(5)["value"]["path"], (cut / "c.txt").string()) << runs[4].answer(5).dump();

  // A single entry here proves that creating the folder, downloading into it and writing text into
  // it all arrived at the same shortened name.
  EXPECT_EQ(test::folder_names(saves), std::vector<std::string>{cut_name});
  EXPECT_EQ(test::folder_names(cut), (std::vector<std::string>{"a.txt", "c.txt", "note.txt", nested_cut}));
  // The folder named empty comes from the first step and b.txt from the third, so the nested name
  // was also cut alike by two different commands.
  EXPECT_EQ(test::folder_names(cut / nested_cut), (std::vector<std::string>{"b.txt", "empty"}));
  EXPECT_EQ(test::read_file(cut / nested_cut / "b.txt"), "body of /b");
}

}  // namespace
}  // namespace palomir
