// The page bridge on the native side: takes the injected script's messages,
// hands commands to the dispatcher and built-in operations to the plugins,
// and carries answers, channel messages and events back to the page as JSON
// texts that the page parses once. Answers and messages from other threads are
// posted to the main loop.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/invocation.hpp"
#include "base/glib_owners.hpp"

namespace palomir {

// The origin the page is served from.
inline constexpr const char* kPageScheme = "palomir";
inline constexpr const char* kPageOrigin = "palomir://localhost";

bool is_page_uri(const char* uri);

// A built-in operation ("plugin:<component>|<operation>"), answered through
// the responder; false when the window "main" is not granted it.
using PluginHandler = std::function<bool(std::string_view name, const Json& args,
                                         std::unique_ptr<Responder>& responder)>;

class PageBridge : public Host {
 public:
  PageBridge(WebKitWebView* view, std::string key);

  void set_dispatcher(Dispatcher* dispatcher) { dispatcher_ = dispatcher; }
  void set_plugins(PluginHandler plugins) { plugins_ = std::move(plugins); }

  // The main loop's handler of one message of the injected script: an array of
  // the message's JSON and, for a call, the name and text of each of its text
  // arguments.
  void on_message(JSCValue* message);
  // A page load started: channels of the old page are forgotten.
  void on_page_load_started();

  bool send_channel(std::uint64_t channel_id, const Json& message) override;
  void emit_event(std::string_view name, const Json& payload) override;

  // From any thread: calls the function `body` in the page on the main loop,
  // with `arguments` (a{sv}) as its named arguments, if the page of
  // `generation` is still shown then.
  void post_to_page(const char* body, g_variant_ptr arguments, std::uint64_t generation);
  // From any thread: hands the page the answer to call `id` as the arrays `pieces`, one
  // after the other, for its script to join into one.
  void post_answer_pieces(std::string nonce, std::uint64_t id, std::vector<std::string> pieces,
                          std::uint64_t generation);

 private:
  struct Channel {
    std::uint64_t generation;
    std::string nonce;
    std::uint64_t page_id;
    std::uint64_t next_index = 0;
  };

  // Whether the window still shows our page, as loaded when `generation` was current: what
  // was meant for a page that has been reloaded or navigated away from is dropped.
  bool shows_page_of(std::uint64_t generation) const;

  struct PieceDelivery;
  static void send_next_piece(const std::shared_ptr<PieceDelivery>& delivery);

  void invoke(const std::string& nonce, std::uint64_t id, std::string name, Json args);
  // Replaces each "__CHANNEL__:<page id>" argument with a native channel id.
  void adopt_channels(Json& args, const std::string& nonce);

  WebKitWebView* view_;
  const std::string key_;
  Dispatcher* dispatcher_ = nullptr;
  PluginHandler plugins_;
  std::mutex mutex_;
  std::map<std::uint64_t, Channel> channels_;
  std::uint64_t next_channel_ = 1;
};

}  // namespace palomir
