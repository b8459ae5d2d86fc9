/*
 * Runs `prepare_linux_update` end to end against a loopback HTTP server and checks the answer, the
 * diagnostics, the files on disk and the register of verified packages. A test fills a `Harness`
 * with replies, builds an updater section around the server's addresses and the harness key, then
 * calls `prepare`, so replies have to be set before that call. The answer is null for no update, a
 * version and path for a prepared package, or an error text. Failed preparations in the table of
 * manifest cases are also passed to `install_update_package`, which must refuse them because
 * nothing was registered.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>

#include "signing_fixture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/temp_dir.hpp"
#include "update/update_http.hpp"
#include "update/update_install.hpp"
#include "update/update_prepare.hpp"

namespace palomir {
namespace {

namespace fs = std::filesystem;
using test::base64;
using test::HttpReply;
using test::LoopbackHttpServer;
using test::TempDir;
using test::TestKey;

constexpr const char* kCurrentVersion = "1.1.19";
// The last segment of this path is also the file name expected in the package folder, so the cases
// that spell out `palomir_1.2.0_amd64.deb` must change with it.
constexpr const char* kPackagePath = "/pkg/palomir_1.2.0_amd64.deb";

// A preparation against a loopback update service, with a package temp folder
// that does not exist yet.
struct Harness {
  // Member order matters here: the server's handler reads `replies` through `this`, so `replies`
  // is built before the server and destroyed after it. The captured `this` also means a Harness
  // must stay where it was constructed.
  TempDir dir;
  test::ReplyTable replies;
  LoopbackHttpServer server{[this](const test::HttpRequest& request) { return replies(request); }};
  TestKey key = TestKey::generate();
  VerifiedPackages verified;
  std::ostringstream diagnostics;
  std::vector<std::uint64_t> progress;
  // 3000 numbered lines come to 64,890 bytes. The default manifest signs exactly these bytes,
  // whatever the server is told to send.
  const std::string package = package_bytes(3000);
  // Copied into the context on each `prepare` call, so a test that wants a shorter limit has to
  // set it first.
  std::chrono::milliseconds manifest_time_limit = kManifestTimeLimit;

  static std::string package_bytes(std::size_t lines) {
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) out += "deb package line " + std::to_string(i) + "\n";
    return out;
  }
  fs::path temp_dir() const { return dir / "tmp"; }
  // Has to match the folder name the preparation uses under its temp folder, since the expected
  // paths are built from it.
  fs::path package_folder() const { return temp_dir() / "palomir-update"; }

  // The key goes in as the base64 of the whole public key file, the same wrapping the manifest
  // uses for signature files.
  Json updater(const Json& endpoints) const {
    return {{"endpoints", endpoints}, {"pubkey", base64(key.public_key_file())}};
  }
  // The size is 1 although the package is far longer, so the success cases also require that this
  // field is not held against the download.
  static Json platform(const std::string& url, const std::string& signature) {
    return {{"url", url}, {"signature", signature}, {"size", 1}};
  }
  // A manifest offering `version` with the package (and a good signature)
  // under `platform_key`.
  Json manifest(const std::string& version, const std::string& platform_key = "linux-x86_64-deb") const {
    // The signature covers `package`, not what is served at the path. A case that serves other
    // bytes must either replace the signature or expect the check to fail.
    return {{"version", version},
            {"notes", "fixes"},
            {"platforms", {{platform_key, platform(server.url(kPackagePath), base64(key.sign(package)))}}}};
  }
  // Answers `target` with `body`; without a declared length the close ends the body.
  void serve(const std::string& target, int status, std::string body, bool declare_length = true) {
    HttpReply reply = test::reply_text(status, "Status", std::move(body));
    if (!declare_length) reply.content_length.reset();
    replies.set(target, std::move(reply));
  }
  void serve_json(const std::string& target, const Json& body, int status = 200) {
    serve(target, status, dump_compact(body));
  }
  void serve_package(const std::string& bytes) { serve(kPackagePath, 200, bytes); }

  // Takes a pointer because a null one stands for a configuration with no updater section, which
  // differs from an empty section.
  Result<Json> prepare(const Json* section) {
    // `diagnostics` and `verified` are the harness's own objects, so what the preparation writes
    // there can be examined after it returns. Progress values are appended, so they would pile up
    // over several calls on one harness.
    const UpdatePrepareContext ctx{
        .current_version = kCurrentVersion,
        .config_file_name = "palomir.conf.json",
        .temp_dir = temp_dir(),
        .on_progress = [this](std::uint64_t p) { progress.push_back(p); },
        .diagnostics = diagnostics,
        .verified = verified,
        .manifest_time_limit = manifest_time_limit,
    };
    return prepare_linux_update(section, ctx);
  }
  Result<Json> prepare(const Json& section) { return prepare(&section); }
};

// Each case lacks just one thing, and a value of the wrong type must give the same text as a
// missing one: a `pubkey` of 7 reads as no key, and a bare string for `endpoints` as no address.
TEST(UpdatePrepare, ConfigurationWithoutKeyOrEndpointsIsRefused) {
  Harness h;
  const Json endpoints = Json::array({h.server.url("/m")});
  const std::string key = base64(h.key.public_key_file());
  struct Case {
    const char* what;
    std::optional<Json> section;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no updater section", std::nullopt, "未配置更新服务，请检查 palomir.conf.json"},
      {"no pubkey", Json{{"endpoints", endpoints}}, "未配置更新签名公钥，请检查 palomir.conf.json"},
      {"empty pubkey", Json{{"endpoints", endpoints}, {"pubkey", ""}}, "未配置更新签名公钥，请检查 palomir.conf.json"},
      {"pubkey not text", Json{{"endpoints", endpoints}, {"pubkey", 7}}, "未配置更新签名公钥，请检查 palomir.conf.json"},
      {"no endpoints", Json{{"pubkey", key}}, "未配置更新服务地址，请检查 palomir.conf.json"},
      {"empty endpoints", Json{{"pubkey", key}, {"endpoints", Json::array()}}, "未配置更新服务地址，请检查 palomir.conf.json"},
      {"endpoints not a list", Json{{"pubkey", key}, {"endpoints", h.server.url("/m")}}, "未配置更新服务地址，请检查 palomir.conf.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // `nullptr` selects the pointer overload, because that standard conversion ranks above
    // building a Json null for the reference overload.
    const auto result = c.section ? h.prepare(*c.section) : h.prepare(nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // One harness serves the whole loop, so this proves that none of the refused configurations led
  // to a request.
  EXPECT_TRUE(h.server.requests().empty());
}

TEST(UpdatePrepare, ManifestDecidesAndOnlyAVerifiedPackageIsOffered) {
  struct Case {
    const char* what;
    // Sets up the service and answers the configured endpoint list.
    std::function<Json(Harness&)> setup;
    // "null", "ok:<file name>", or the failure text ("…：" ends a prefix).
    std::string expect;
    // Text the diagnostics must hold after the endpoints line; empty: nothing
    // but that line.
    std::string diagnostic = "";
  };
  // Publishes a manifest at `/m` and returns the one-entry endpoint list for it. The status can be
  // varied because a 404 whose body is JSON still counts as a manifest.
  const auto one = [](Harness& h, const Json& manifest, int status = 200) {
    h.serve_json("/m", manifest, status);
    return Json::array({h.server.url("/m")});
  };
  // Keeps the rest of the 1.2.0 manifest valid, so a failure can be put down to the signature
  // alone.
  const auto with_signature = [](Harness& h, const std::string& signature) {
    Json m = h.manifest("1.2.0");
    m["platforms"]["linux-x86_64-deb"]["signature"] = signature;
    return m;
  };
  // The first case gives `platforms` as the number 1, which would be an error if it were read: the
  // version has to settle "no update" before the platforms are looked at. The 1.0.0 case shows
  // that versions are compared for being different, not for being newer.
  const std::vector<Case> cases = {
      {"empty version: no update", [&](Harness& h) { return one(h, {{"version", ""}, {"platforms", 1}}); }, "null"},
      {"same version, no platforms: no update",
       [&](Harness& h) { return one(h, {{"version", kCurrentVersion}}); }, "null"},
      {"404 answer with a JSON body is the manifest", [&](Harness& h) { return one(h, {{"error", "none"}}, 404); }, "null"},
      {"lower version counts as an update", [&](Harness& h) { h.serve_package(h.package); return one(h, h.manifest("1.0.0")); },
       "ok:palomir_1.2.0_amd64.deb"},
      {"bad JSON at the first endpoint, the second is used",
       [&](Harness& h) {
         // A 200 answer that does not parse is logged with a different text from a failed fetch,
         // and the search goes on to the next endpoint.
         h.serve("/bad", 200, "<html>not json");
         h.serve_json("/good", h.manifest("1.2.0"));
         h.serve_package(h.package);
         return Json::array({h.server.url("/bad"), h.server.url("/good")});
       },
       "ok:palomir_1.2.0_amd64.deb", "[linux-update] 清单解析失败 http://127.0.0.1:"},
      {"unreachable endpoint, the next is used",
       [&](Harness& h) {
         h.serve_json("/good", h.manifest("1.2.0"));
         h.serve_package(h.package);
         return Json::array({"http://127.0.0.1:1/down", h.server.url("/good")});
       },
       "ok:palomir_1.2.0_amd64.deb", "[linux-update] 拉取清单失败 http://127.0.0.1:1/down: "},
      {"non-text and empty entries skipped, placeholders filled",
       [&](Harness& h) {
         // The reply is registered under the fully expanded target. If either `{{target}}` or
         // `{{current_version}}` were left as it stands, the request would miss this entry and no
         // manifest would be found.
         h.serve_json("/m?target=linux-x86_64-deb&v=1.1.19&again=linux-x86_64-deb", h.manifest("1.2.0"));
         h.serve_package(h.package);
         return Json::array({5, "", h.server.url("/m?target={{target}}&v={{current_version}}&again={{target}}")});
       },
       "ok:palomir_1.2.0_amd64.deb"},
      {"a file:// endpoint is not fetched",
       [&](Harness& h) {
         // The file exists and holds a valid manifest, so the expected failure can only come from
         // the protocol. Had it been read, the error would be about the package download instead.
         const auto local = h.dir.write("manifest.json", dump_compact(h.manifest("1.2.0")));
         return Json::array({"file://" + local.string()});
       },
       "拉取更新清单失败", "[linux-update] 拉取清单失败 file://"},
      {"no endpoint answers JSON",
       [&](Harness& h) {
         h.serve("/bad", 200, "<html>");
         return Json::array({h.server.url("/bad"), h.server.url("/missing")});
       },
       "拉取更新清单失败", "[linux-update] 清单解析失败 "},
      {"204 says nothing new: no update, and no later endpoint is asked",
       [&](Harness& h) {
         // `/good` offers a complete update, so a null answer shows that the 204 ended the search
         // and did not merely count as a failed endpoint.
         h.serve("/none", 204, "");
         h.serve_json("/good", h.manifest("1.2.0"));
         h.serve_package(h.package);
         return Json::array({h.server.url("/none"), h.server.url("/good")});
       },
       "null"},
      {"an empty body says nothing new", [&](Harness& h) { h.serve("/m", 200, ""); return Json::array({h.server.url("/m")}); },
       "null"},
      {"a blank body says nothing new", [&](Harness& h) { h.serve("/m", 200, " \r\n"); return Json::array({h.server.url("/m")}); },
       "null"},
      {"only the plain Linux key", [&](Harness& h) { h.serve_package(h.package); return one(h, h.manifest("1.2.0", "linux-x86_64")); },
       "ok:palomir_1.2.0_amd64.deb"},
      {"the Debian package is preferred",
       [&](Harness& h) {
         // Both Linux keys are present, and the plain one points at a path with no reply. Picking
         // it would fail the download, so success proves the order of preference.
         Json m = h.manifest("1.2.0");
         m["platforms"]["linux-x86_64"] = Harness::platform(h.server.url("/pkg/plain.tar.gz"), "");
         h.serve_package(h.package);
         return one(h, m);
       },
       "ok:palomir_1.2.0_amd64.deb"},
      {"no Linux entry", [&](Harness& h) { return one(h, h.manifest("1.2.0", "windows-x86_64")); }, "清单里没有 Linux 平台包"},
      {"platforms not an object", [&](Harness& h) { return one(h, {{"version", "1.2.0"}, {"platforms", Json::array()}}); },
       "清单缺少 platforms"},
      {"url not text",
       [&](Harness& h) { return one(h, {{"version", "1.2.0"}, {"platforms", {{"linux-x86_64-deb", {{"url", 3}}}}}}); },
       "清单缺少 url"},
      {"package not found", [&](Harness& h) { return one(h, h.manifest("1.2.0")); }, "下载更新包失败：HTTP 404 Not Found"},
      {"package status without a phrase",
       [&](Harness& h) {
         // The server sends its own reason text with this status, yet the expected error holds
         // `<unknown status code>`: the phrase is derived from the number, not taken from the
         // answer.
         h.serve(kPackagePath, 599, "odd");
         return one(h, h.manifest("1.2.0"));
       },
       "下载更新包失败：HTTP 599 <unknown status code>"},
      {"package url of another protocol",
       [&](Harness& h) {
         // The local file has the right bytes and the manifest a matching signature, which leaves
         // the protocol as the only reason to fail.
         Json m = h.manifest("1.2.0");
         m["platforms"]["linux-x86_64-deb"]["url"] = "file://" + h.dir.write("local.deb", h.package).string();
         return one(h, m);
       },
       "下载更新包失败："},
      {"url ending in a slash has no file name",
       [&](Harness& h) {
         // The download itself is answered with the right bytes, so the failure has to come from
         // creating the file, once no name is left after the last slash.
         h.serve("/pkg/", 200, h.package);
         Json m = h.manifest("1.2.0");
         m["platforms"]["linux-x86_64-deb"]["url"] = h.server.url("/pkg/");
         return one(h, m);
       },
       "创建文件失败："},
      {"flipped byte",
       [&](Harness& h) {
         // Changes one bit of the middle byte, at offset 32,445. The length stays the same, so
         // only the signature can reveal the change.
         std::string bytes = h.package;
         bytes[bytes.size() / 2] ^= 0x20;
         h.serve_package(bytes);
         return one(h, h.manifest("1.2.0"));
       },
       "签名校验失败："},
      {"signed with another key",
       [&](Harness& h) {
         // This signature is well formed and fits the package, but it was made by a key other than
         // the configured one.
         h.serve_package(h.package);
         return one(h, with_signature(h, base64(TestKey::generate().sign(h.package))));
       },
       "签名校验失败："},
      {"edited trusted comment",
       [&](Harness& h) {
         // The replacement has the same ten characters in length and leaves the signature lines
         // alone, so the case passes only if the trusted comment is itself covered by the check.
         h.serve_package(h.package);
         std::string file = h.key.sign(h.package, true, "timestamp:1\tfile:a.deb");
         file.replace(file.find("file:a.deb"), 10, "file:b.deb");
         return one(h, with_signature(h, base64(file)));
       },
       "签名校验失败："},
      {"empty signature", [&](Harness& h) { h.serve_package(h.package); return one(h, with_signature(h, "")); }, "签名格式错误："},
      {"malformed signature",
       [&](Harness& h) {
         // The base64 layer decodes properly and the fault lies in the text inside, which must be
         // reported as a format error and not as a failed verification.
         h.serve_package(h.package);
         return one(h, with_signature(h, base64("untrusted comment: x\nnot a signature\n")));
       },
       "签名格式错误："},
      {"legacy signature", [&](Harness& h) {
         // The `false` argument asks for the legacy form, which must be accepted just like the
         // default one.
         h.serve_package(h.package);
         return one(h, with_signature(h, base64(h.key.sign(h.package, false))));
       },
       "ok:palomir_1.2.0_amd64.deb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh harness per case keeps replies, diagnostics and verified packages from leaking into
    // the next one. The setup must run before `prepare`, as it both registers the replies and
    // yields the endpoints.
    Harness h;
    const Json endpoints = c.setup(h);
    const auto result = h.prepare(h.updater(endpoints));
    const std::string default_path = (h.package_folder() / "palomir_1.2.0_amd64.deb").string();
    // The list is logged as configured, before entries are skipped or placeholders filled: the
    // case with `5` and an empty string expects both in this line, and `{{target}}` unexpanded.
    const std::string endpoints_line = "[linux-update] endpoints=" + dump_compact(endpoints) + "\n";
    // Exact equality here also means that failures after the manifest, such as a bad signature or
    // a 404 for the package, add nothing to the diagnostics.
    if (c.diagnostic.empty()) {
      EXPECT_EQ(h.diagnostics.str(), endpoints_line);
    } else {
      EXPECT_TRUE(h.diagnostics.str().starts_with(endpoints_line)) << h.diagnostics.str();
      EXPECT_NE(h.diagnostics.str().find(c.diagnostic), std::string::npos) << h.diagnostics.str();
    }

    if (c.expect == "null") {
      ASSERT_TRUE(result) << result.error();
      EXPECT_TRUE(result.value().is_null());
      // "No update" must be decided from the manifest alone, without touching the package.
      for (const auto& request : h.server.requests()) EXPECT_FALSE(request.target.starts_with("/pkg/"));
    } else if (c.expect.starts_with("ok:")) {
      ASSERT_TRUE(result) << result.error();
      const std::string path = (h.package_folder() / c.expect.substr(3)).string();
      // The version is taken from the answer because it differs between cases (1.0.0 in one). The
      // comparison therefore pins the path and the fact that there are no other fields.
      EXPECT_EQ(dump_compact(result.value()),
                dump_compact(Json{{"version", result.value()["version"]}, {"path", path}}));
      EXPECT_EQ(test::read_file(path), h.package);
      // The register ties the path to the digest of the bytes that were verified. This entry is
      // what sets a prepared package apart from a file that merely lies in the folder.
      EXPECT_EQ(h.verified.find(path), digest_bytes(h.package));
    } else {
      ASSERT_FALSE(result);
      // A full-width colon at the end marks a prefix, for errors whose remainder is detail the
      // table does not fix. Other texts must match completely.
      if (c.expect.ends_with("：")) {
        EXPECT_TRUE(result.error().starts_with(c.expect)) << result.error();
      } else {
        EXPECT_EQ(result.error(), c.expect);
      }
      // Whatever was downloaded stays uninstallable.
      std::string password = "pw";
      // The path is where the default package would have been stored. The refusal must rest on the
      // missing register entry, whether or not a file was left there.
      const auto install = install_update_package(h.verified, default_path, password);
      ASSERT_FALSE(install);
      EXPECT_TRUE(install.error().starts_with("拒绝安装")) << install.error();
    }
  }
}

// Preparation reports at most 99, so a value of 100 never comes from this stage. Values may repeat
// but not fall, and without a declared length there is no total to divide by, so they stay at 0.
TEST(UpdatePrepare, ProgressStaysBelowAHundred) {
  struct Case {
    const char* what;
    bool declare_length;
  };
  for (const Case c : {Case{"declared length", true}, Case{"no declared length", false}}) {
    SCOPED_TRACE(c.what);
    Harness h;
    const std::string big = Harness::package_bytes(60000);  // about 1.4 MB: many pieces
    h.serve(kPackagePath, 200, big, c.declare_length);
    Json m = h.manifest("1.2.0");
    // The harness manifest signs the small default package, so the signature is replaced by one
    // over the bytes served here.
    m["platforms"]["linux-x86_64-deb"]["signature"] = base64(h.key.sign(big));
    h.serve_json("/m", m);
    const auto result = h.prepare(h.updater(Json::array({h.server.url("/m")})));
    ASSERT_TRUE(result) << result.error();
    // Requires about one report per read chunk at least, so that the checks in the loop below
    // cannot pass on an empty or nearly empty list.
    ASSERT_GE(h.progress.size(), big.size() / UpdateHttpClient::kReadChunk);
    for (std::size_t i = 0; i < h.progress.size(); ++i) {
      EXPECT_LE(h.progress[i], 99u);
      if (i > 0) {
        EXPECT_GE(h.progress[i], h.progress[i - 1]);
      }
      if (!c.declare_length) {
        EXPECT_EQ(h.progress[i], 0u);
      }
    }
    if (c.declare_length) {
      EXPECT_EQ(h.progress.back(), 99u);
    }
  }
}

// A service that takes the manifest request and never answers it costs the check the
// manifest's time limit, not the long waits a package download is allowed.
TEST(UpdatePrepare, AnUnansweredManifestIsGivenUpAtItsLimitButASlowPackageIsNot) {
  using namespace std::chrono_literals;
  // Room for a manifest that does answer, on a loaded machine; far below the silent stall.
  constexpr std::chrono::milliseconds kLimit = 2s;
  // Far longer than the limit, so that giving up at 2 s and waiting out the stall cannot be
  // confused even on a slow machine.
  constexpr auto kStall = 60s;
  struct Case {
    const char* what;
    bool silent_first;    // a silent endpoint before the one that answers
    bool answering;       // an endpoint that answers
    bool slow_package;    // the package takes twice the manifest limit
    std::string expect;   // "ok" or the failure text
  };
  const std::vector<Case> cases = {
      {"the only endpoint is silent", true, false, false, "拉取更新清单失败"},
      {"a silent endpoint, then one that answers", true, true, false, "ok"},
      {"a package slower than the manifest limit still arrives", false, true, true, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    h.manifest_time_limit = kLimit;
    // The stalled reply would be a usable manifest if it were waited for, so the failure of the
    // first case comes from the time limit and not from the content.
    HttpReply silent = test::reply_text(200, "OK", dump_compact(h.manifest("1.2.0")));
    silent.stall_before_head = kStall;
    h.replies.set("/silent", silent);
    h.serve_json("/m", h.manifest("1.2.0"));
    HttpReply package = test::reply_text(200, "OK", h.package);
    // An eighth of the package per piece with 500 ms between pieces makes the download last about
    // 4 s, twice the manifest limit. Success then shows that the limit does not carry over to the
    // package.
    if (c.slow_package) {
      package.piece_size = h.package.size() / 8;
      package.piece_delay = kLimit / 4;
    }
    h.replies.set(kPackagePath, package);
    Json endpoints = Json::array();
    if (c.silent_first) endpoints.push_back(h.server.url("/silent"));
    if (c.answering) endpoints.push_back(h.server.url("/m"));

    const auto started = std::chrono::steady_clock::now();
    const auto result = h.prepare(h.updater(endpoints));
    const auto took = std::chrono::steady_clock::now() - started;
    if (c.expect == "ok") {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result.value()["version"], "1.2.0");
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error(), c.expect);
    }
    if (c.silent_first) {
      // The lower bound shows that the silent endpoint was really given its 2 s, and the upper
      // one, 30 s, that its 60 s stall was cut short.
      EXPECT_GE(took, kLimit);
      EXPECT_LT(took, kStall / 2) << "the silent endpoint was waited out";
      EXPECT_NE(h.diagnostics.str().find("拉取清单失败 " + h.server.url("/silent") + ": "), std::string::npos)
          << h.diagnostics.str();
    }
  }
}

// The folder must end up as a real directory owned by the current user with mode 0700. One that is
// merely too open is tightened, while a link or another owner is refused.
TEST(UpdatePrepare, PackageFolderIsPrivateAndNeverFollowsLinks) {
  struct Case {
    const char* what;
    std::function<void(Harness&)> arrange;
    std::string error_prefix;  // empty: the package is prepared
  };
  // The assertion returns from this lambda only, not from the test, and needs the lambda to return
  // void.
  const auto other_user_owns = [](Harness& h) {
    fs::create_directories(h.package_folder());
    ASSERT_EQ(::chown(h.package_folder().c_str(), 65534, 65534), 0);
  };
  std::vector<Case> cases = {
      {"fresh folder", [](Harness&) {}, ""},
      {"folder left open to others",
       [](Harness& h) {
         // Starts at mode 0777, so the mode check after `prepare` proves that an existing folder
         // is tightened and not just accepted.
         fs::create_directories(h.package_folder());
         fs::permissions(h.package_folder(), fs::perms::all);
       },
       ""},
      {"folder name taken by a link",
       [](Harness& h) {
         // The link leads to an existing directory, so following it would work and leave the
         // package in `elsewhere`, which is checked for afterwards.
         fs::create_directories(h.temp_dir());
         fs::create_directory(h.dir / "elsewhere");
         fs::create_directory_symlink(h.dir / "elsewhere", h.package_folder());
       },
       "创建临时目录失败："},
      {"package name taken by a link",
       [](Harness& h) {
         // Writing through this link would overwrite `victim`, so its content is compared after
         // the refusal.
         fs::create_directories(h.package_folder());
         h.dir.write("victim", "keep me");
         fs::create_symlink(h.dir / "victim", h.package_folder() / "palomir_1.2.0_amd64.deb");
       },
       "创建文件失败："},
  };
  // Giving a folder to another user needs root, so this case is added only when the test runs as
  // root.
  if (::geteuid() == 0) cases.push_back({"folder of another user", other_user_owns, "创建临时目录失败："});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    c.arrange(h);
    h.serve_package(h.package);
    h.serve_json("/m", h.manifest("1.2.0"));
    const auto result = h.prepare(h.updater(Json::array({h.server.url("/m")})));
    if (c.error_prefix.empty()) {
      ASSERT_TRUE(result) << result.error();
      struct stat st;
      // `lstat` describes the name itself. With `stat`, a link to a directory would pass as a
      // directory.
      ASSERT_EQ(::lstat(h.package_folder().c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      // The mask keeps the set-user, set-group and sticky bits as well, so none of them may be set
      // either.
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      EXPECT_EQ(st.st_uid, ::geteuid());
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().starts_with(c.error_prefix)) << result.error();
      EXPECT_FALSE(fs::exists(h.dir / "elsewhere" / "palomir_1.2.0_amd64.deb"));
      if (fs::exists(h.dir / "victim")) {
        EXPECT_EQ(test::read_file(h.dir / "victim"), "keep me");
      }
    }
  }
}

}  // namespace
}  // namespace palomir
