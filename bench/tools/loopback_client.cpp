// loopback_client: the transfer benchmarks' HTTP/1.1 client on 127.0.0.1, made
// so that the client is never what limits a figure.
//   loopback_client get PORT [--read-kib N] [--out FILE] PATH...
//       one download per PATH, all at once
//   loopback_client post PORT FILE PATH
//       one upload of FILE, sent with sendfile
// A download reads 1 MiB (or N KiB) at a time into its own buffer and drops it,
// or with --out (one PATH only) writes it to FILE, which must not exist yet.
// Prints one line per transfer, in the order given: "BYTES START END", the body's
// size and the seconds, counted from one moment shared by all transfers, at
// which its connection was opened and its last byte (download) or the server's
// answer (upload) arrived. A refused connection, a status other than 2xx or a
// body shorter than announced is printed on stderr and the exit status is 1.
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "http_head.hpp"
#include "loopback_socket.hpp"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using palomir::Error;
using palomir::Result;
using palomir::Status;
using palomir::unique_fd;

// The read size of a fast client. On a loaded machine a smaller buffer, which
// stays in the processor's cache, was faster from some servers: --read-kib.
constexpr std::size_t kDefaultReadKib = 1024;
constexpr std::size_t kMaxReadKib = 64 * 1024;
// What sendfile is asked for at a time; the kernel sends less when the socket is full.
constexpr std::size_t kSendfileBytes = 16 * 1024 * 1024;
// The reply to an upload is a short head and a JSON body at most.
constexpr std::size_t kReplyBytes = 64 * 1024;
// Enough of an error reply's body to show its cause (a JSON message).
constexpr std::size_t kShownErrorBytes = 300;

constexpr const char* kUsage =
    "usage: loopback_client get PORT [--read-kib N] [--out FILE] PATH...\n"
    "       loopback_client post PORT FILE PATH\n";

struct Timing {
  std::uint64_t bytes = 0;
  Clock::time_point start, end;
};

std::string request_head(std::string_view method, std::uint16_t port, const std::string& path,
                         std::optional<std::uint64_t> length) {
  std::string head = std::string(method) + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nUser-Agent: loopback_client\r\nAccept: */*\r\nConnection: close\r\n";
  if (length)
    head += "Content-Type: application/octet-stream\r\nContent-Length: " + std::to_string(*length) + "\r\n";
  return head + "\r\n";
}

// An error reply's status line and the start of its body, on one line.
Status expect_success(const HttpHead& head, std::string_view body) {
  if (head.status / 100 == 2) return {};
  std::string shown(body.substr(0, kShownErrorBytes));
  for (char& c : shown)
    if (c == '\r' || c == '\n') c = ' ';
  return Error{head.start_line + (shown.empty() ? "" : ": " + shown)};
}

Result<Timing> download(std::uint16_t port, const std::string& path, int out, std::vector<char>& buffer) {
  Timing timing;
  timing.start = Clock::now();
  TRY_ASSIGN(const unique_fd socket, connect_loopback(port));
  TRY(write_all(socket.get(), request_head("GET", port, path, std::nullopt)));
  TRY_ASSIGN(const ReadHead reply, read_head(socket.get(), buffer.data(), buffer.size(), true));
  if (reply.head.status / 100 != 2) {
    // An error reply carries its cause in a short body.
    std::size_t body = reply.extra;
    if (auto more = read_some(socket.get(), buffer.data() + body, kReplyBytes); more) body += more.value();
    TRY(expect_success(reply.head, std::string_view(buffer.data(), body)));
  }
  if (!reply.head.content_length) return Error{"the reply has no Content-Length: " + reply.head.start_line};
  const std::uint64_t expected = *reply.head.content_length;
  std::size_t chunk = reply.extra;
  while (true) {
    if (out >= 0) TRY(write_all(out, std::string_view(buffer.data(), chunk)));
    timing.bytes += chunk;
    if (timing.bytes >= expected) break;
    TRY_ASSIGN(chunk, read_some(socket.get(), buffer.data(), buffer.size()));
    if (chunk == 0)
      return Error{"connection closed after " + std::to_string(timing.bytes) + " of " + std::to_string(expected) +
                   " bytes"};
  }
  timing.end = Clock::now();
  if (timing.bytes != expected)
    return Error{"received " + std::to_string(timing.bytes) + " bytes, announced " + std::to_string(expected)};
  return timing;
}

Result<Timing> upload(std::uint16_t port, const std::string& file, const std::string& path) {
  const unique_fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in) return Error{sys_text("open " + file)};
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return Error{sys_text("stat " + file)};
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::vector<char> reply_buffer(kReplyBytes);

  Timing timing;
  timing.start = Clock::now();
  TRY_ASSIGN(const unique_fd socket, connect_loopback(port));
  TRY(write_all(socket.get(), request_head("POST", port, path, size)));
  off_t offset = 0;
  std::optional<std::string> send_error;
  while (static_cast<std::uint64_t>(offset) < size) {
    const ssize_t n = ::sendfile(socket.get(), in.get(), &offset,
                                 std::min<std::uint64_t>(kSendfileBytes, size - static_cast<std::uint64_t>(offset)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      send_error = n < 0 ? sys_text("sendfile") : "sendfile: the file ended early";
      break;
    }
  }
  // A server that refused the upload may have answered why before closing.
  auto reply = read_head(socket.get(), reply_buffer.data(), reply_buffer.size(), true);
  if (send_error)
    return Error{*send_error + " after " + std::to_string(offset) + " of " + std::to_string(size) + " bytes" +
                 (reply ? "; the server answered " + reply.value().head.start_line : "")};
  if (!reply) return std::move(reply).take_error();
  timing.end = Clock::now();
  TRY(expect_success(reply.value().head, std::string_view(reply_buffer.data(), reply.value().extra)));
  timing.bytes = size;
  return timing;
}

int fail(const std::string& text) {
  std::fprintf(stderr, "loopback_client: %s\n", text.c_str());
  return 1;
}

int run_downloads(std::uint16_t port, std::vector<std::string> args) {
  std::optional<std::string> out_path;
  std::size_t read_kib = kDefaultReadKib;
  while (args.size() >= 2 && args[0].starts_with("--")) {
    if (args[0] == "--out") {
      out_path = args[1];
    } else if (args[0] == "--read-kib") {
      const auto [end, ec] = std::from_chars(args[1].data(), args[1].data() + args[1].size(), read_kib);
      if (ec != std::errc{} || end != args[1].data() + args[1].size() || read_kib == 0 || read_kib > kMaxReadKib)
        return fail("--read-kib takes 1 to " + std::to_string(kMaxReadKib));
    } else {
      return fail(kUsage);
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return fail(kUsage);
  if (out_path && args.size() != 1) return fail("--out takes one PATH");
  unique_fd out;
  if (out_path) {
    out.reset(::open(out_path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return fail(sys_text("create " + *out_path));
  }

  const std::size_t count = args.size();
  std::vector<std::optional<Result<Timing>>> results(count);
  std::latch ready(static_cast<std::ptrdiff_t>(count) + 1);
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      // The buffer is touched before the start, so page faults are not timed.
      std::vector<char> buffer(read_kib * 1024, 1);
      ready.arrive_and_wait();
      results[i] = download(port, args[i], out ? out.get() : -1, buffer);
    });
  }
  const Clock::time_point origin = Clock::now();
  ready.arrive_and_wait();
  for (auto& t : threads) t.join();

  int status = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (!*results[i]) {
      status = fail("GET " + args[i] + ": " + results[i]->error());
      continue;
    }
    const Timing& t = results[i]->value();
    std::printf("%llu %.6f %.6f\n", static_cast<unsigned long long>(t.bytes),
                std::chrono::duration<double>(t.start - origin).count(),
                std::chrono::duration<double>(t.end - origin).count());
  }
  return status;
}

int run(int argc, char** argv) {
  if (argc < 4) return fail(kUsage);
  const std::string mode = argv[1];
  const auto port = parse_port(argv[2]);
  if (!port) return fail(port.error());
  std::vector<std::string> args(argv + 3, argv + argc);
  if (mode == "get") return run_downloads(port.value(), std::move(args));
  if (mode != "post" || args.size() != 2) return fail(kUsage);
  const auto timing = upload(port.value(), args[0], args[1]);
  if (!timing) return fail("POST " + args[1] + ": " + timing.error());
  std::printf("%llu 0 %.6f\n", static_cast<unsigned long long>(timing.value().bytes),
              std::chrono::duration<double>(timing.value().end - timing.value().start).count());
  return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::run(argc, argv); }
