// palomir-cmd: runs the real command table without a window. One JSON object
// per input line, {"id":…,"cmd":"name","args":{…}}; one output line per answer,
// {"id":…,"ok":true,"value":…} or {"id":…,"ok":false,"error":"…"}. An argument
// written {"channel":true} becomes a progress channel whose records come out as
// {"id":…,"channel":N,"record":…}; events as {"event":"name","payload":…}.
// Asynchronous answers may come out of order; all are written before exit.
// With --lan the LAN listener is bound and served as the program does, and
// {"lanPort":N} is the first line.
#include <atomic>
#include <cstdio>
#include <initializer_list>
#include <iostream>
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

  // A line can hold megabytes (a file's base64): the input is read through the
  // stream's own buffer, not a character at a time through C's stdio.
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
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
