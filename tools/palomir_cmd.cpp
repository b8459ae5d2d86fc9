// palomir-cmd: runs the real command table without a window. One JSON object
// per input line, {"id":…,"cmd":"name","args":{…}}; one output line per answer,
// {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"…"}. An argument
// written {"channel":true} becomes a progress channel whose records come out as
// {"id":…,"channel":N,"record":…} (without "id" once the call has been answered,
// as a LAN registration's come); events as {"event":"name","payload":…}.
// Asynchronous answers may come out of order; all are written before exit.
// With --lan the LAN listener is bound and served as the program does, and
// {"lanPort":N} is the first line.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/task_runtime.hpp"
#include "base/descriptor_limit.hpp"
#include "base/json.hpp"
#include "base/large_buffers.hpp"
#include "lan/lan_server.hpp"
#include "state/config_dir.hpp"

namespace palomir {
namespace {

class LineWriter {
 public:
  void write(const Json& line) { write_parts({dump_compact(line)}); }
  // One line made of `parts`, written without joining them first: an answer can be long.
  // The stream's own lock is held for the whole line, so the transfer log lines that the
  // commands write to stdout cannot land between its parts.
  void write_parts(std::initializer_list<std::string_view> parts) {
    ::flockfile(stdout);
    for (std::string_view part : parts) ::fwrite_unlocked(part.data(), 1, part.size(), stdout);
    ::fputc_unlocked('\n', stdout);
    ::fflush_unlocked(stdout);
    ::funlockfile(stdout);
  }
};

class DriverHost : public Host {
 public:
  explicit DriverHost(LineWriter& out) : out_(out) {}

  std::uint64_t open_channel(const Json& call_id) {
    const std::uint64_t id = next_channel_++;
    std::lock_guard lock(mutex_);
    channel_calls_[id] = call_id;
    return id;
  }

  // The call that opened `channels` has been answered: records sent on them from now on (a
  // LAN registration's, while its transfer runs) carry the channel's number alone. A driver
  // that serves for days opens a channel with every registration.
  void forget_calls(const std::vector<std::uint64_t>& channels) {
    if (channels.empty()) return;
    std::lock_guard lock(mutex_);
    for (const std::uint64_t id : channels) channel_calls_.erase(id);
  }

  bool send_channel(std::uint64_t channel_id, const Json& message) override {
    Json line = Json::object();
    {
      std::lock_guard lock(mutex_);
      if (const auto it = channel_calls_.find(channel_id); it != channel_calls_.end() && !it->second.is_null())
        line["id"] = it->second;
    }
    line["channel"] = channel_id;
    line["record"] = message;
    out_.write(line);
    return true;
  }

  void emit_event(std::string_view name, const Json& payload) override {
    out_.write(Json{{"event", std::string(name)}, {"payload", payload}});
  }

 private:
  LineWriter& out_;
  std::atomic<std::uint64_t> next_channel_{1};
  std::mutex mutex_;
  std::map<std::uint64_t, Json> channel_calls_;
};

class LineResponder : public Responder {
 public:
  LineResponder(LineWriter& out, Json id, DriverHost& host, std::vector<std::uint64_t> channels)
      : out_(out), id_(std::move(id)), host_(host), channels_(std::move(channels)) {}
  void resolve(const Json& value) override {
    out_.write_parts({line_start(true), dump_compact(value), "}"});
    host_.forget_calls(channels_);
  }
  void resolve_text(JsonText value) override {
    out_.write_parts({line_start(true), value.text, "}"});
    host_.forget_calls(channels_);
  }
  void reject(const std::string& text) override {
    out_.write_parts({line_start(false), dump_compact(Json(text)), "}"});
    host_.forget_calls(channels_);
  }

 private:
  // The line up to its value: the answer goes between this and the closing brace.
  std::string line_start(bool ok) const {
    std::string text = "{";
    if (!id_.is_null()) text += "\"id\":" + dump_compact(id_) + ",";
    text += ok ? "\"ok\":true,\"value\":" : "\"ok\":false,\"error\":";
    return text;
  }

  LineWriter& out_;
  Json id_;
  DriverHost& host_;
  std::vector<std::uint64_t> channels_;  // opened for this call
};

// The lines of standard input. A line can hold megabytes (a file's base64): the input
// is read a mebibyte at a time into one mapping grown by mremap, which moves its pages
// instead of copying them and leaves the new room untouched until a read fills it (in
// huge pages where the kernel gives them). A pipe is widened to hold as much, so that
// the writer and this reader do not take turns every 64 KiB.
class StdinLines {
 public:
  StdinLines() {
    ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(kReadBytes));  // not a pipe, or refused: fine as it is
  }
  ~StdinLines() {
    if (data_) ::munmap(data_, capacity_);
  }
  StdinLines(const StdinLines&) = delete;
  StdinLines& operator=(const StdinLines&) = delete;

  // The next line without its newline, valid until the next call; nothing at the end
  // of the input (a last line without a newline still counts) or on a read error.
  std::optional<std::string_view> next() {
    for (;;) {
      const void* end = scanned_ < size_ ? std::memchr(data_ + scanned_, '\n', size_ - scanned_) : nullptr;
      if (end) {
        const std::size_t end_at = static_cast<const char*>(end) - data_;
        const std::string_view line(data_ + start_, end_at - start_);
        start_ = scanned_ = end_at + 1;
        return line;
      }
      scanned_ = size_;
      drop_lines_read();
      make_room(size_ + kReadBytes);
      ssize_t n;
      do n = ::read(STDIN_FILENO, data_ + size_, kReadBytes);
      while (n < 0 && errno == EINTR);
      if (n > 0) {
        size_ += static_cast<std::size_t>(n);
        continue;
      }
      if (size_ == 0) return std::nullopt;
      start_ = scanned_ = size_;
      return std::string_view(data_, size_);
    }
  }

 private:
  // The lines already handed out leave the buffer's front; after a long line the
  // buffer goes back to a few reads' room.
  void drop_lines_read() {
    if (start_ > 0) {
      std::memmove(data_, data_ + start_, size_ - start_);
      size_ -= start_;
      scanned_ -= start_;
      start_ = 0;
    }
    if (capacity_ > kKeptBytes && size_ + kReadBytes <= kKeptBytes) resize_buffer(kKeptBytes);
  }

  void make_room(std::size_t needed) {
    if (needed <= capacity_) return;
    const std::size_t wanted = std::max(needed, capacity_ * 2);
    resize_buffer((wanted + kReadBytes - 1) / kReadBytes * kReadBytes);
  }

  // Capacities are whole mebibytes, so whole pages.
  void resize_buffer(std::size_t capacity) {
    void* grown = data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    advise_huge_pages(data_, capacity_);
  }

  static constexpr std::size_t kReadBytes = 1024 * 1024;
  static constexpr std::size_t kKeptBytes = 4 * kReadBytes;
  char* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::size_t start_ = 0;    // where the next line begins
  std::size_t scanned_ = 0;  // bytes already searched for a newline
};

// Replaces every {"channel":true} argument with a channel reference; answers the channels opened.
std::vector<std::uint64_t> open_channels(Json& args, DriverHost& host, const Json& call_id) {
  std::vector<std::uint64_t> opened;
  if (!args.is_object()) return opened;
  for (auto& [key, value] : args.items()) {
    if (value.is_object() && value.size() == 1 && value.contains("channel") && value["channel"] == true) {
      opened.push_back(host.open_channel(call_id));
      value = std::string(kChannelPrefix) + std::to_string(opened.back());
    }
  }
  return opened;
}

int run(bool lan) {
  // As the program does at start-up: peers and commands share the limit.
  if (auto raised = raise_open_file_limit(); !raised) std::fprintf(stderr, "%s\n", raised.error().c_str());
  LineWriter out;
  DriverHost host(out);
  AppState state = AppState::create(0);
  state.partial_sweeper->remember_folders_in(config_dir() / kSweptFoldersFile);
  if (lan) {
    auto listener = start_lan_listener(state);
    if (!listener) {
      std::fprintf(stderr, "failed to start LAN transfer server%s\n", listener.error().c_str());
      return 101;
    }
    out.write(Json{{"lanPort", listener.value().port}});
  }
  TaskRuntime& runtime = shared_runtime();
  Dispatcher dispatcher(build_command_table(), state, host, runtime);

  StdinLines input;
  while (const std::optional<std::string_view> line = input.next()) {
    if (line->find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto request = parse_json_text(*line);
    if (!request || !request.value().is_object() || !request.value().contains("cmd") ||
        !request.value()["cmd"].is_string()) {
      out.write(Json{{"ok", false},
                     {"error", "bad request line: " + (request ? std::string("expected {\"cmd\":…}")
                                                               : request.error())}});
      continue;
    }
    Json& req = request.value();
    const Json id = req.contains("id") ? req["id"] : Json();
    Payload payload = Json::object();
    std::vector<std::uint64_t> channels;
    if (req.contains("raw") && req["raw"].is_string()) {
      payload = RawBody{req["raw"].get<std::string>()};
    } else if (req.contains("args")) {
      channels = open_channels(req["args"], host, id);
      payload = std::move(req["args"]);
    }
    dispatcher.invoke(Invocation{req["cmd"].get<std::string>(), std::move(payload),
                                 std::make_unique<LineResponder>(out, id, host, std::move(channels))});
  }
  runtime.wait_idle();
  return 0;
}

}  // namespace
}  // namespace palomir

int main(int argc, char** argv) {
  bool lan = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--lan") lan = true;
  }
  return palomir::run(lan);
}
