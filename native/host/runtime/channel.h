#pragma once
// Channels: the page creates a channel with an id of its own choosing and passes it inside a
// command's JSON arguments as {"channel": <id>}; the host sends JSON messages to it, in order, from
// any thread. Each transport supplies the sink that gets them to the page: the window evaluates the
// page's delivery function on the main thread, varnok-serve streams them as server-sent events.
#include <cstdint>
#include <memory>
#include <optional>

#include "router.h"

namespace varnok::host {

class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  // Messages to one id arrive in the order of the calls. Never blocks on the page; a message to a
  // page that is gone is dropped.
  virtual void send(std::uint64_t id, const Json& message) = 0;
};

class Channel {
 public:
  Channel(std::shared_ptr<ChannelSink> sink, std::uint64_t id) : sink_(std::move(sink)), id_(id) {}
  void send(const Json& message) const {
    if (sink_) sink_->send(id_, message);
  }
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<ChannelSink> sink_;
  std::uint64_t id_;
};

// The channel named by args[key], or nullopt when the argument is not a channel.
std::optional<Channel> channelArg(const std::shared_ptr<ChannelSink>& sink, const Json& args, std::string_view key);

}  // namespace varnok::host
