/*
 * Builds each HTTP reply as one string, head and JSON body together, and writes the probe and
 * error replies to the connection. Error and upload replies get their head from json_reply; the
 * probe assembles its own because it adds the no-store and cross-origin headers. Upload replies
 * are only built here, so sending them is left to the caller.
 */
#include "lan/lan_replies.hpp"

#include "base/json.hpp"

namespace palomir {
namespace {

constexpr std::string_view kProbeBody = R"({"ok":true,"transport":"lan"})";

std::string json_reply(std::string_view status, const std::string& body) {
  std::string out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: ";
  // Content-Length counts bytes, as size() does: two Chinese characters left as UTF-8 add 6, not
  // 2.
  out += std::to_string(body.size());
  out += "\r\nConnection: close\r\n\r\n";
  out += body;
  return out;
}

}  // namespace

std::string lan_probe_reply() {
  std::string out =
      "HTTP/1.1 200 OK\r\n"
      "Content-Type: application/json; charset=utf-8\r\n"
      "Content-Length: ";
  out += std::to_string(kProbeBody.size());
  out +=
      "\r\n"
      "Cache-Control: no-store\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Connection: close\r\n"
      "\r\n";
  out += kProbeBody;
  return out;
}

std::string lan_error_reply(std::string_view message) {
  std::string body;
  try {
    Json j = Json::object();
    j["ok"] = false;
    j["message"] = std::string(message);
    // Strict handling throws on text that is not valid UTF-8; the catch then builds a fixed body,
    // so the peer still gets well-formed JSON.
    body = j.dump(-1, ' ', false, Json::error_handler_t::strict);
  } catch (const Json::exception&) {
    body = R"({"ok":false,"message":")" + std::string(kFallbackErrorMessage) + "\"}";
  }
  return json_reply("403 Forbidden", body);
}

Status serve_lan_probe(LanConnection& connection) {
  auto written = connection.write_all(lan_probe_reply());
  if (!written) return Error{kProbeWriteFailed + written.error()};
  return {};
}

void send_lan_error(LanConnection& connection, std::string_view message) {
  (void)connection.write_all(lan_error_reply(message));
}

std::string lan_upload_reply(bool completed, std::uint64_t offset) {
  Json j = Json::object();
  j["ok"] = true;
  j["completed"] = completed;
  j["offset"] = offset;
  return json_reply(completed ? "201 Created" : "202 Accepted", j.dump());
}

}  // namespace palomir
