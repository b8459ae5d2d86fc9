#include "app/gtk_bridge.hpp"

#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

#include "app/args.hpp"
#include "app/counters.hpp"
#include "app/gtk_main_thread.hpp"
#include "base/ascii.hpp"
#include "base/json_array_pieces.hpp"
#include "base/large_buffers.hpp"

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

// The bodies of the functions through which the window hands the page its
// messages. Each receives the JSON text as the argument `json` and parses it
// once; the text is never compiled as script.
constexpr const char* kAnswerBody = "window.__PALOMIR__ && window.__PALOMIR__.__answer(nonce, id, ok, json)";
constexpr const char* kAnswerPieceBody =
    "window.__PALOMIR__ && window.__PALOMIR__.__answerPiece(nonce, id, index, last, json)";
constexpr const char* kChannelBody =
    "window.__PALOMIR__ && window.__PALOMIR__.__channelMessage(channel, index, JSON.parse(json))";
constexpr const char* kEventBody = "window.__PALOMIR__ && window.__PALOMIR__.__event(name, JSON.parse(json))";

// An array answer longer than this reaches the page in arrays of about this size, each
// parsed on its own with frames drawn between them: one 12 MB text held the page's
// drawing for a second, a piece of this size holds it a few milliseconds. With two
// pieces on their way, the page parses one while the window hands over the next, so
// even an answer of 10,000 entries arrives sooner in pieces than whole.
constexpr std::size_t kAnswerPieceBytes = 512 * 1024;
// Pieces handed to the page and not yet run there. With two, the page finds the next
// piece waiting when it has run one, instead of waiting a round trip between the
// processes (tens of milliseconds each on a loaded machine); it still draws at least
// every other piece.
constexpr int kPiecesInFlight = 2;

// A GVariant string over `text` without a copy. GLib checks that it is UTF-8
// when it is read: text that is not reads as the empty string, which the page
// then refuses as JSON.
GVariant* text_variant(std::string text) {
  auto* held = new std::string(std::move(text));
  return g_variant_new_from_data(
      G_VARIANT_TYPE_STRING, held->c_str(), held->size() + 1, FALSE,
      +[](gpointer p) { delete static_cast<std::string*>(p); }, held);
}

// The arguments of one delivery: `named` values, then `json`. This WebKit takes
// strings and numbers as arguments but refuses booleans, so flags travel as 0 or 1.
g_variant_ptr delivery_arguments(std::initializer_list<std::pair<const char*, GVariant*>> named, std::string json) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  for (const auto& [name, value] : named) g_variant_builder_add(&builder, "{sv}", name, value);
  g_variant_builder_add(&builder, "{sv}", "json", text_variant(std::move(json)));
  return g_variant_ptr(g_variant_ref_sink(g_variant_builder_end(&builder)));
}

// Element `index` of a message as UTF-8 (embedded NULs kept), or nothing when it
// is not a string.
std::optional<std::string> text_at(JSCValue* message, gint32 index) {
  const g_object_ptr<JSCValue> element(jsc_value_object_get_property_at_index(message, static_cast<guint>(index)));
  if (!element || !jsc_value_is_string(element.get())) return std::nullopt;
  const g_bytes_ptr bytes(jsc_value_to_string_as_bytes(element.get()));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return copy_large_text(std::string_view(data ? data : "", size));
}

class PageResponder : public Responder {
 public:
  PageResponder(PageBridge* bridge, std::string nonce, std::uint64_t id)
      : bridge_(bridge), nonce_(std::move(nonce)), id_(id), generation_(current_generation()) {}

  void resolve(const Json& value) override { answer(true, dump_compact(value)); }
  void resolve_text(JsonText value) override { answer(true, std::move(value.text)); }
  void reject(const std::string& text) override { answer(false, dump_compact(Json(text))); }

 private:
  void answer(bool ok, std::string json) {
    if (ok && json.size() > kAnswerPieceBytes) {
      std::vector<std::string> pieces = json_array_pieces(json, kAnswerPieceBytes);
      if (pieces.size() > 1) {
        bridge_->post_answer_pieces(nonce_, id_, std::move(pieces), generation_);
        return;
      }
    }
    bridge_->post_to_page(kAnswerBody,
                          delivery_arguments({{"nonce", g_variant_new_string(nonce_.c_str())},
                                              {"id", g_variant_new_double(static_cast<double>(id_))},
                                              {"ok", g_variant_new_double(ok ? 1 : 0)}},
                                             std::move(json)),
                          generation_);
  }

  PageBridge* bridge_;
  std::string nonce_;
  std::uint64_t id_;
  std::uint64_t generation_;
};

}  // namespace

bool is_page_uri(const char* uri) {
  if (!uri) return false;
  const std::size_t n = std::strlen(kPageOrigin);
  return std::strncmp(uri, kPageOrigin, n) == 0 && (uri[n] == '/' || uri[n] == '\0');
}

PageBridge::PageBridge(WebKitWebView* view, std::string key) : view_(view), key_(std::move(key)) {}

void PageBridge::on_message(JSCValue* message) {
  // Only the page of our own origin, through the injected script, may call.
  if (!is_page_uri(webkit_web_view_get_uri(view_)) || !jsc_value_is_array(message)) return;
  const g_object_ptr<JSCValue> count(jsc_value_object_get_property(message, "length"));
  const gint32 parts = jsc_value_to_int32(count.get());
  if (parts < 1 || parts % 2 == 0) return;
  const std::optional<std::string> json = text_at(message, 0);
  if (!json) return;
  auto parsed = parse_json_text(*json);
  if (!parsed || !parsed.value().is_object()) return;
  Json& m = parsed.value();
  const auto key = m.find("key");
  if (key == m.end() || !key->is_string() || !same_key(key->get_ref<const std::string&>(), key_)) return;
  const auto nonce = m.find("nonce");
  const auto op = m.find("op");
  if (nonce == m.end() || !nonce->is_string() || op == m.end() || !op->is_string()) return;
  if (*op == "invoke") {
    const auto name = m.find("name");
    const auto id = m.find("id");
    if (name == m.end() || !name->is_string() || id == m.end() || !id->is_number_unsigned()) return;
    Json args = m.contains("args") ? std::move(m["args"]) : Json::object();
    // The text arguments follow the JSON as name and text, each a string of its own.
    if (parts > 1 && !args.is_object()) return;
    for (gint32 i = 1; i < parts; i += 2) {
      std::optional<std::string> arg_name = text_at(message, i);
      std::optional<std::string> arg_text = text_at(message, i + 1);
      if (!arg_name || !arg_text) return;
      args[*arg_name] = std::move(*arg_text);
    }
    invoke(nonce->get<std::string>(), id->get<std::uint64_t>(), name->get<std::string>(), std::move(args));
  } else if (*op == "release" && m.contains("channel") && m["channel"].is_number_unsigned()) {
    const std::uint64_t page_id = m["channel"].get<std::uint64_t>();
    std::lock_guard lock(mutex_);
    std::erase_if(channels_, [&](const auto& entry) {
      return entry.second.page_id == page_id && entry.second.nonce == *nonce;
    });
  }
}

void PageBridge::invoke(const std::string& nonce, std::uint64_t id, std::string name, Json args) {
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
  std::uint64_t generation = 0;
  std::uint64_t page_id = 0;
  std::uint64_t index = 0;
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
    page_id = ch.page_id;
    // The index is taken under the lock, so the page can restore the send
    // order even when posts from several threads interleave.
    index = ch.next_index++;
  }
  post_to_page(kChannelBody,
               delivery_arguments({{"channel", g_variant_new_double(static_cast<double>(page_id))},
                                   {"index", g_variant_new_double(static_cast<double>(index))}},
                                  dump_compact(message)),
               generation);
  return true;
}

void PageBridge::emit_event(std::string_view name, const Json& payload) {
  post_to_page(kEventBody,
               delivery_arguments({{"name", g_variant_new_string(std::string(name).c_str())}}, dump_compact(payload)),
               current_generation());
}

bool PageBridge::shows_page_of(std::uint64_t generation) const {
  return generation == current_generation() && is_page_uri(webkit_web_view_get_uri(view_));
}

void PageBridge::post_to_page(const char* body, g_variant_ptr arguments, std::uint64_t generation) {
  // The main loop's tasks are copied; the arguments are shared, not copied.
  auto held = std::make_shared<g_variant_ptr>(std::move(arguments));
  post_to_main([this, body, held, generation] {
    if (!shows_page_of(generation)) return;
    webkit_web_view_call_async_javascript_function(view_, body, -1, held->get(), nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
  });
}

// One answer on its way to the page in pieces, a next one sent each time the page has
// run one.
struct PageBridge::PieceDelivery {
  PageBridge* bridge;
  std::string nonce;
  std::uint64_t id;
  std::uint64_t generation;
  std::vector<std::string> pieces;
  std::size_t next = 0;
};

void PageBridge::post_answer_pieces(std::string nonce, std::uint64_t id, std::vector<std::string> pieces,
                                    std::uint64_t generation) {
  auto delivery = std::make_shared<PieceDelivery>(
      PieceDelivery{this, std::move(nonce), id, generation, std::move(pieces)});
  post_to_main([delivery] {
    for (int i = 0; i < kPiecesInFlight; ++i) send_next_piece(delivery);
  });
}

void PageBridge::send_next_piece(const std::shared_ptr<PieceDelivery>& delivery) {
  PageBridge* bridge = delivery->bridge;
  // Each piece meets the checks of a whole answer: a page loaded since the call never gets
  // the rest, and its script drops what was already there with the old page's calls.
  if (delivery->next == delivery->pieces.size() || !bridge->shows_page_of(delivery->generation)) return;
  const std::size_t index = delivery->next++;
  const bool last = index + 1 == delivery->pieces.size();
  const g_variant_ptr arguments = delivery_arguments({{"nonce", g_variant_new_string(delivery->nonce.c_str())},
                                                      {"id", g_variant_new_double(static_cast<double>(delivery->id))},
                                                      {"index", g_variant_new_double(static_cast<double>(index))},
                                                      {"last", g_variant_new_double(last ? 1 : 0)}},
                                                     std::move(delivery->pieces[index]));
  // A piece that is still to go leaves when the page has run this one.
  auto* held = delivery->next < delivery->pieces.size() ? new std::shared_ptr<PieceDelivery>(delivery) : nullptr;
  webkit_web_view_call_async_javascript_function(
      bridge->view_, kAnswerPieceBody, -1, arguments.get(), nullptr, nullptr, nullptr,
      +[](GObject* view, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        const g_object_ptr<JSCValue> ignored(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error));
        const g_error_ptr failed(error);
        const std::unique_ptr<std::shared_ptr<PieceDelivery>> next(static_cast<std::shared_ptr<PieceDelivery>*>(data));
        if (next) send_next_piece(*next);
      },
      held);
}

}  // namespace palomir
