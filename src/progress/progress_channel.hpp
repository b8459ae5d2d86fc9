// The page-side end of a progress channel, and the sink that carries its
// messages (the window, or the test driver).
#pragma once

#include <cstdint>

#include "base/json.hpp"

namespace palomir {

class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // Sends one message on a page-side channel, in order; false when it could not
  // be delivered.
  virtual bool send_channel(std::uint64_t channel_id, const Json& message) = 0;
};

class ProgressChannel {
 public:
  ProgressChannel(ChannelSink* sink, std::uint64_t id) : sink_(sink), id_(id) {}
  // False when the message could not be delivered.
  bool send(const Json& message) const { return sink_->send_channel(id_, message); }
  std::uint64_t id() const { return id_; }

 private:
  ChannelSink* sink_;
  std::uint64_t id_;
};

}  // namespace palomir
