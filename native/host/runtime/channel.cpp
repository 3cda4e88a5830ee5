/*
 * Reads a channel argument: args[key] must be an object whose "channel" field uintArg accepts, and
 * anything else yields nullopt rather than an error.
 */
#include "runtime/channel.h"

namespace varnok::host {

std::optional<Channel> channelArg(const std::shared_ptr<ChannelSink>& sink, const Json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto it = args.find(key);
  if (it == args.end() || !it->is_object()) return std::nullopt;
  const auto id = uintArg(*it, "channel");
  if (!id) return std::nullopt;
  return Channel(sink, *id);
}

}  // namespace varnok::host
