#include "app/gtk_bridge.hpp"

#include <cstring>

#include "app/args.hpp"
#include "app/counters.hpp"
#include "app/gtk_main_thread.hpp"
#include "base/ascii.hpp"

namespace palomir {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::uint64_t current_generation() { return page_load_generation.current(); }

// Compares without stopping at the first difference, so the time taken does
// not tell a guesser how much of the key was right.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

class PageResponder : public Responder {
 public:
  PageResponder(PageBridge* bridge, std::string nonce, Json id)
      : bridge_(bridge), nonce_(std::move(nonce)), id_(std::move(id)), generation_(current_generation()) {}

  void resolve(const Json& value) override { answer(true, dump_compact(value)); }
  void resolve_text(JsonText value) override { answer(true, value.text); }
  void reject(const std::string& text) override { answer(false, dump_compact(Json(text))); }

 private:
  void answer(bool ok, std::string_view value_json) {
    std::string script = "window.__PALOMIR__&&window.__PALOMIR__.__answer(" + dump_compact(Json(nonce_)) +
                         "," + dump_compact(id_) + "," + (ok ? "true" : "false") + ",";
    script.reserve(script.size() + value_json.size() + 1);
    script += value_json;
    script += ')';
    post_to_main([bridge = bridge_, script = std::move(script), generation = generation_] {
      bridge->run_in_page(script, generation);
    });
  }

  PageBridge* bridge_;
  std::string nonce_;
  Json id_;
  std::uint64_t generation_;
};

}  // namespace

bool is_page_uri(const char* uri) {
  if (!uri) return false;
  const std::size_t n = std::strlen(kPageOrigin);
  return std::strncmp(uri, kPageOrigin, n) == 0 && (uri[n] == '/' || uri[n] == '\0');
}

PageBridge::PageBridge(WebKitWebView* view, std::string key) : view_(view), key_(std::move(key)) {}

void PageBridge::on_message(const std::string& text) {
  // Only the page of our own origin, through the injected script, may call.
  if (!is_page_uri(webkit_web_view_get_uri(view_))) return;
  auto parsed = parse_json_text(text);
  if (!parsed || !parsed.value().is_object()) return;
  Json& m = parsed.value();
  const auto key = m.find("key");
  if (key == m.end() || !key->is_string() || !same_key(key->get_ref<const std::string&>(), key_)) return;
  const auto nonce = m.find("nonce");
  const auto op = m.find("op");
  if (nonce == m.end() || !nonce->is_string() || op == m.end() || !op->is_string()) return;
  if (*op == "invoke") {
    const auto name = m.find("name");
    if (name == m.end() || !name->is_string() || !m.contains("id")) return;
    invoke(nonce->get<std::string>(), m["id"], name->get<std::string>(),
           m.contains("args") ? std::move(m["args"]) : Json::object());
  } else if (*op == "release" && m.contains("channel") && m["channel"].is_number_unsigned()) {
    const std::uint64_t page_id = m["channel"].get<std::uint64_t>();
    std::lock_guard lock(mutex_);
    std::erase_if(channels_, [&](const auto& entry) {
      return entry.second.page_id == page_id && entry.second.nonce == *nonce;
    });
  }
}

void PageBridge::invoke(const std::string& nonce, const Json& id, std::string name, Json args) {
  auto responder = std::unique_ptr<Responder>(new PageResponder(this, nonce, id));
  if (std::string_view(name).starts_with(kPluginPrefix)) {
    if (!plugins_ || !plugins_(name, args, responder)) {
      if (responder) responder->reject(name + " not allowed on window \"main\"");
    }
    return;
  }
  adopt_channels(args, nonce);
  dispatcher_->invoke(Invocation{std::move(name), std::move(args), std::move(responder)});
}

void PageBridge::adopt_channels(Json& args, const std::string& nonce) {
  if (!args.is_object()) return;
  for (auto& [key, value] : args.items()) {
    if (!value.is_string()) continue;
    std::string_view text = value.get_ref<const std::string&>();
    if (!text.starts_with(kChannelPrefix)) continue;
    text.remove_prefix(kChannelPrefix.size());
    const std::optional<std::uint64_t> page_id = ascii::parse_decimal_u64(text);
    // Anything but a plain number is left for the argument reader to refuse.
    if (!page_id) continue;
    std::lock_guard lock(mutex_);
    const std::uint64_t native_id = next_channel_++;
    channels_[native_id] = Channel{current_generation(), nonce, *page_id};
    value = std::string(kChannelPrefix) + std::to_string(native_id);
  }
}

void PageBridge::on_page_load_started() {
  const std::uint64_t generation = current_generation();
  std::lock_guard lock(mutex_);
  std::erase_if(channels_, [&](const auto& entry) { return entry.second.generation != generation; });
}

bool PageBridge::send_channel(std::uint64_t channel_id, const Json& message) {
  std::string script;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    const auto it = channels_.find(channel_id);
    if (it == channels_.end()) return false;
    Channel& ch = it->second;
    if (ch.generation != current_generation()) {
      channels_.erase(it);
      return false;
    }
    generation = ch.generation;
    // The index is taken under the lock, so the page can restore the send
    // order even when posts from several threads interleave.
    script = "window.__PALOMIR__&&window.__PALOMIR__.__channelMessage(" + std::to_string(ch.page_id) + "," +
             std::to_string(ch.next_index++) + "," + dump_compact(message) + ")";
  }
  post_to_main([this, script = std::move(script), generation] { run_in_page(script, generation); });
  return true;
}

void PageBridge::emit_event(std::string_view name, const Json& payload) {
  std::string script = "window.__PALOMIR__&&window.__PALOMIR__.__event(" + dump_compact(Json(std::string(name))) +
                       "," + dump_compact(payload) + ")";
  post_to_main([this, script = std::move(script)] { run_in_page(script, current_generation()); });
}

void PageBridge::run_in_page(const std::string& script, std::uint64_t generation) {
  if (generation != current_generation() || !is_page_uri(webkit_web_view_get_uri(view_))) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

}  // namespace palomir
