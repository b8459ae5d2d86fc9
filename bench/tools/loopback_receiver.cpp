// loopback_receiver: the upload peer of the transfer benchmarks, a plain
// receiver as fast as a careful server would be.
//   loopback_receiver [DIR]
// Listens on a free port of 127.0.0.1 and prints it as its first line. Serves
// one upload at a time: reads the head, answers "Expect: 100-continue" at once,
// then reads Content-Length bytes 256 KiB at a time and writes them to
// DIR/upload-N.bin (a new file; N counts from 1), or drops them without DIR.
// Answers 201 when the whole body arrived. An upload without Content-Length is
// answered 411; a body cut short is reported on stderr and gets no answer.
// Runs until it is stopped.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "http_head.hpp"
#include "loopback_socket.hpp"

namespace bench {
namespace {

using palomir::Error;
using palomir::Status;
using palomir::unique_fd;

// The read size of a server that copies to disk: large enough that system
// calls cost nothing next to the copy, small enough to stay in the cache.
constexpr std::size_t kReadBytes = 256 * 1024;

constexpr std::string_view kCreated = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kLengthRequired =
    "HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

Status receive(int socket, const std::string& dir, unsigned number, std::vector<char>& buffer) {
  TRY_ASSIGN(const ReadHead request, read_head(socket, buffer.data(), buffer.size(), false));
  if (!request.head.content_length || request.head.chunked) {
    TRY(write_all(socket, kLengthRequired));
    return Error{request.head.start_line + ": no Content-Length"};
  }
  if (request.head.expects_continue) TRY(write_all(socket, kContinue));

  unique_fd out;
  if (!dir.empty()) {
    const std::string path = dir + "/upload-" + std::to_string(number) + ".bin";
    out.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return Error{sys_text("create " + path)};
  }
  const std::uint64_t expected = *request.head.content_length;
  std::uint64_t received = 0;
  std::size_t chunk = request.extra;
  while (true) {
    if (out) TRY(write_all(out.get(), std::string_view(buffer.data(), chunk)));
    received += chunk;
    if (received >= expected) break;
    TRY_ASSIGN(chunk, read_some(socket, buffer.data(), std::min<std::uint64_t>(buffer.size(), expected - received)));
    if (chunk == 0)
      return Error{"connection closed after " + std::to_string(received) + " of " + std::to_string(expected) +
                   " bytes"};
  }
  return write_all(socket, kCreated);
}

int run(int argc, char** argv) {
  if (argc > 2) {
    std::fputs("usage: loopback_receiver [DIR]\n", stderr);
    return 1;
  }
  const std::string dir = argc == 2 ? argv[1] : "";
  auto listener = listen_loopback();
  if (!listener) {
    std::fprintf(stderr, "loopback_receiver: %s\n", listener.error().c_str());
    return 1;
  }
  std::printf("%u\n", listener.value().port);
  std::fflush(stdout);

  std::vector<char> buffer(kReadBytes);
  for (unsigned number = 1;; ++number) {
    const unique_fd socket(::accept4(listener.value().fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket) {
      std::fprintf(stderr, "loopback_receiver: %s\n", sys_text("accept").c_str());
      continue;
    }
    if (const Status received = receive(socket.get(), dir, number, buffer); !received)
      std::fprintf(stderr, "loopback_receiver: upload %u: %s\n", number, received.error().c_str());
  }
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) { return bench::run(argc, argv); }
