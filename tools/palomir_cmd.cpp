// palomir-cmd: runs the real command table without a window. One JSON object
// per input line, {"id":…,"cmd":"name","args":{…}}; one output line per answer,
// {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"…"}. An argument
// written {"channel":true} becomes a progress channel whose records come out as
// {"id":…,"channel":N,"record":…}; events as {"event":"name","payload":…}.
// Asynchronous answers may come out of order; all are written before exit.
// With --lan the LAN listener is bound and served as the program does, and
// {"lanPort":N} is the first line.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/task_runtime.hpp"
#include "base/json.hpp"
#include "lan/lan_server.hpp"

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
  LineResponder(LineWriter& out, Json id) : out_(out), id_(std::move(id)) {}
  void resolve(const Json& value) override { out_.write_parts({line_start(true), dump_compact(value), "}"}); }
  void resolve_text(JsonText value) override { out_.write_parts({line_start(true), value.text, "}"}); }
  void reject(const std::string& text) override {
    out_.write_parts({line_start(false), dump_compact(Json(text)), "}"});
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
};

// The lines of standard input. A line can hold megabytes (a file's base64): the
// input is read a mebibyte at a time, and a pipe is widened to hold as much, so
// that the writer and this reader do not take turns every 64 KiB.
class StdinLines {
 public:
  StdinLines() {
    ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, static_cast<int>(kReadBytes));  // not a pipe, or refused: fine as it is
  }

  // The next line without its newline; false at the end of the input (a last line
  // without a newline still counts) or on a read error.
  bool next(std::string& line) {
    for (;;) {
      if (const void* end = std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_)) {
        const std::size_t end_at = static_cast<const char*>(end) - buffer_.data();
        const std::size_t length = end_at - start_;
        const std::size_t tail = buffer_.size() - end_at - 1;
        if (start_ == 0 && length > tail) {
          // A long line keeps the buffer's bytes; the shorter rest moves to a new buffer.
          std::string rest(buffer_, end_at + 1);
          buffer_.resize(length);
          line.swap(buffer_);
          buffer_ = std::move(rest);
          start_ = 0;
        } else {
          // Short lines are copied out one by one; the rest stays where it is until the next read.
          line.assign(buffer_, start_, length);
          start_ = end_at + 1;
        }
        scanned_ = start_;
        return true;
      }
      buffer_.erase(0, start_);
      start_ = 0;
      scanned_ = buffer_.size();
      const std::size_t had = buffer_.size();
      buffer_.resize(had + kReadBytes);
      ssize_t n;
      do n = ::read(STDIN_FILENO, buffer_.data() + had, kReadBytes);
      while (n < 0 && errno == EINTR);
      buffer_.resize(had + static_cast<std::size_t>(n > 0 ? n : 0));
      if (n > 0) continue;
      if (buffer_.empty()) return false;
      line = std::move(buffer_);
      buffer_.clear();
      scanned_ = 0;
      return true;
    }
  }

 private:
  static constexpr std::size_t kReadBytes = 1024 * 1024;
  std::string buffer_;
  std::size_t start_ = 0;    // where the next line begins in buffer_
  std::size_t scanned_ = 0;  // bytes of buffer_ already searched for a newline
};

// Replaces every {"channel":true} argument with a channel reference.
void open_channels(Json& args, DriverHost& host, const Json& call_id) {
  if (!args.is_object()) return;
  for (auto& [key, value] : args.items()) {
    if (value.is_object() && value.size() == 1 && value.contains("channel") && value["channel"] == true)
      value = std::string(kChannelPrefix) + std::to_string(host.open_channel(call_id));
  }
}

int run(bool lan) {
  LineWriter out;
  DriverHost host(out);
  AppState state = AppState::create(0);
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
  std::string line;
  while (input.next(line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto request = parse_json_text(line);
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
    if (req.contains("raw") && req["raw"].is_string()) {
      payload = RawBody{req["raw"].get<std::string>()};
    } else if (req.contains("args")) {
      open_channels(req["args"], host, id);
      payload = std::move(req["args"]);
    }
    dispatcher.invoke(Invocation{req["cmd"].get<std::string>(), std::move(payload),
                                 std::make_unique<LineResponder>(out, id)});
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
