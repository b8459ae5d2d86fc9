/*
 * Plays one fuzz input as a complete LAN connection against the server's handler and aborts the
 * process when the reply or the temporary folder breaks a rule. A single fixture, built on the
 * first run, holds the folder and the LanState that later runs share. Each run refills the token
 * table, handles the connection, checks the reply and the base folder, and last clears what was
 * added under the root.
 */
#include "lan_fuzz_harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/json.hpp"
#include "lan/lan_server.hpp"
#include "lan/lan_state.hpp"
#include "support/memory_connection.hpp"

namespace fs = std::filesystem;

namespace palomir::fuzz {
namespace {

[[noreturn]] void fail(const std::string& why, const std::string& output) {
  std::fprintf(stderr, "lan fuzz: %s\n--- reply ---\n%s\n", why.c_str(), output.substr(0, 2000).c_str());
  std::abort();
}

// The temporary base folder holds only "root", the authorised folder.
struct Fixture {
  fs::path base;
  fs::path root;
  std::set<fs::path> originals;
  LanState state = LanState::create(0);

  Fixture() {
    char pattern[] = "/tmp/palomir-lan-fuzz-XXXXXX";
    base = fs::path(::mkdtemp(pattern));
    root = base / "root";
    fs::create_directories(root / "sub");
    std::ofstream(root / "data.bin", std::ios::binary) << std::string(64, 'd');
    std::ofstream(root / "sub" / "note.txt", std::ios::binary) << "note";
    // Taken after the two files and sub exist: reset_folder removes each path under root that is
    // not in this set, so a seed file created below this line would be deleted after the first
    // run.
    for (const auto& e : fs::recursive_directory_iterator(root)) originals.insert(e.path());
    const std::string id = root.string();
    (void)state.authorized_roots->with([&](auto& roots) { roots.push_back({id, "root", id}); });
  }
  ~Fixture() { fs::remove_all(base); }

  // Runs before each connection, so an entry that an earlier input used up or changed is back, and
  // the lifetime counts from now however long the process has been running.
  void register_tokens() {
    auto entry = [&](LanDirection d, std::string rel) {
      LanRegistrationEntry e;
      e.direction = d;
      e.root_id = root.string();
      e.relative_path = std::move(rel);
      e.expires_at = std::chrono::system_clock::now() + kLanRegistrationLifetime;
      return e;
    };
    (void)state.lan_registrations->with([&](LanRegistrationTable& t) {
      t.clear();
      t["fuzz-download-0001"] = entry(LanDirection::Download, "data.bin");
      t["fuzz-download-0002"] = entry(LanDirection::Download, "sub\\note.txt");
      LanRegistrationEntry up = entry(LanDirection::Upload, "");
      up.file_name = "up.bin";
      up.transfer_id = "t1";
      up.total_size = 16;
      t["fuzz-upload-000001"] = up;
      LanRegistrationEntry open_up = entry(LanDirection::Upload, "sub");
      open_up.file_name = "evil";
      t["fuzz-upload-000002"] = open_up;
      t["fuzz-probe-0000001"] = entry(LanDirection::Probe, "");
    });
  }

  // Removes what a request left in the folder, so every input starts alike.
  void reset_folder() {
    // Collected before removal, because deleting during a recursive walk upsets the iterator. A
    // folder may come before its own children; remove_all on a child already gone just returns 0.
    std::vector<fs::path> added;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (!originals.count(e.path())) added.push_back(e.path());
    for (const fs::path& p : added) fs::remove_all(p);
  }

  void check_nothing_outside() {
    for (const auto& e : fs::directory_iterator(base))
      if (e.path() != root) fail("file outside the folder: " + e.path().string(), "");
  }
};

void check_reply(const std::string& out) {
  if (out.rfind("HTTP/1.1 ", 0) != 0) fail("no status line", out);
  const std::size_t head_end = out.find("\r\n\r\n");
  if (head_end == std::string::npos) fail("head not terminated", out);
  // Keeps the CRLF that ends the last header line, so that a search for a header between two CRLFs
  // also finds the last one.
  const std::string head = out.substr(0, head_end + 2);
  const std::string status = out.substr(9, 3);
  // A refusal has to be 403: a 404 or 500 reply aborts the run as well.
  static const std::set<std::string> kStatuses = {"200", "206", "201", "202", "403"};
  if (!kStatuses.count(status)) fail("unexpected status " + status, out);
  if (head.find("\r\nConnection: close\r\n") == std::string::npos) fail("no Connection: close", out);
  const std::size_t cl = head.find("\r\nContent-Length: ");
  if (cl == std::string::npos) fail("no Content-Length", out);
  // 18 is the length of "\r\nContent-Length: ", so with cl at 20 the digits start at 38 and run to
  // the next CRLF. They are compared as text: "05" does not match a body of 5 bytes.
  const std::string length_text = head.substr(cl + 18, head.find("\r\n", cl + 18) - (cl + 18));
  const std::string body = out.substr(head_end + 4);
  if (std::to_string(body.size()) != length_text) fail("body length differs from Content-Length", out);
  if (status == "403") {
    auto json = parse_json_text(body);
    if (!json || !json.value().is_object() || json.value()["ok"] != false || !json.value()["message"].is_string())
      fail("error body is not the JSON refusal", out);
  }
}

}  // namespace

void run_lan_connection(const std::uint8_t* data, std::size_t size) {
  static Fixture* fixture = new Fixture();
  fixture->register_tokens();
  test::MemoryConnection connection(std::string_view(reinterpret_cast<const char*>(data), size));
  handle_lan_connection(connection, fixture->state);
  if (!connection.finished) fail("connection not finished", connection.output);
  check_reply(connection.output);
  fixture->check_nothing_outside();
  fixture->reset_folder();
}

}  // namespace palomir::fuzz
