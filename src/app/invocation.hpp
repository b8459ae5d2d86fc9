// One call from the page: the command name, its argument payload and the
// responder through which it is answered exactly once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"
#include "progress/progress_channel.hpp"

namespace palomir {

// What the surrounding program (the window or the test driver) offers commands.
class Host : public ChannelSink {
 public:
  // Sends a named event to the page.
  virtual void emit_event(std::string_view name, const Json& payload) = 0;
};

class Responder {
 public:
  virtual ~Responder() = default;
  virtual void resolve(const Json& value) = 0;
  virtual void resolve_text(JsonText value) = 0;
  virtual void reject(const std::string& text) = 0;
};

// A raw byte body, which no command accepts.
struct RawBody {
  std::string bytes;
};

using Payload = std::variant<Json, RawBody>;

struct Invocation {
  std::string name;
  Payload payload;
  std::unique_ptr<Responder> responder;
};

}  // namespace palomir
