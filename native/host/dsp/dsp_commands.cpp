/*
 * Binds the six dsp_ commands to a Dsp. Each handler reads its JSON arguments or binary body,
 * refuses a missing or out-of-range one with a message naming the key, and turns the Dsp's Result
 * into an answer. dsp_run is registered as asynchronous. Its reply is handed to runDspJob, which
 * calls it when the worker on the runtime's blocking pool ends.
 */
#include "dsp/dsp_commands.h"

#include <cmath>
#include <limits>

namespace varnok::host {
namespace {

// A success carries no payload and answers null; a failure answers with the Result's text.
template <class T>
CommandAnswer answer(const Result<T>& result) {
  return result ? CommandAnswer::null() : CommandAnswer::error(result.error());
}

CommandAnswer invalidArg(const Command& cmd, std::string_view key) {
  return CommandAnswer::error("invalid args `" + std::string(key) + "` for command " + cmd.name);
}

// Only values that fit 32 bits are accepted: 4294967296 is refused as an invalid argument.
std::optional<std::uint32_t> u32Arg(const Json& args, std::string_view key) {
  const auto value = uintArg(args, key);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// minHz as float32; anything but a number (the page's NaN arrives as null) is NaN, which the
// range check refuses as "Invalid PCM configuration".
float minHzArg(const Json& args) {
  if (!args.is_object()) return NAN;
  const auto it = args.find("minHz");
  return it != args.end() && it->is_number() ? static_cast<float>(it->get<double>()) : NAN;
}

}  // namespace

void registerDspCommands(CommandTable& table, Dsp& dsp, TaskRuntime& runtime, std::shared_ptr<ChannelSink> channels) {
  table.add("dsp_begin", [&dsp](const Command& cmd) {
    const Json& args = cmd.args();
    const auto id = u32Arg(args, "id");
    if (!id) return invalidArg(cmd, "id");
    // frames has no 32-bit cap here; begin itself refuses a length beyond the five-minute limit.
    const auto frames = uintArg(args, "frames");
    if (!frames) return invalidArg(cmd, "frames");
    const auto rate = u32Arg(args, "rate");
    if (!rate) return invalidArg(cmd, "rate");
    return answer(dsp.begin(*id, *frames, *rate, minHzArg(args)));
  });

  table.add("dsp_upload", [&dsp](const Command& cmd) { return answer(dsp.upload(cmd.body, cmd.binary())); });

  table.addAsync("dsp_run", [&dsp, &runtime, channels](Command cmd, Reply reply) {
    const Json& args = cmd.args();
    const auto id = u32Arg(args, "id");
    if (!id) return reply(invalidArg(cmd, "id"));
    const auto progress = channelArg(channels, args, "progress");
    if (!progress) return reply(invalidArg(cmd, "progress"));
    // Progress goes to the page's channel, and the worker runs through runtime.spawnBlocking, so
    // this handler returns before the run ends.
    runDspJob(
        dsp, *id,
        [channel = *progress](std::uint8_t percent) {
          // A page that stopped listening does not stop the run.
          try {
            channel.send(percent);
          } catch (...) {
          }
        },
        [&runtime](std::function<void()> task) { runtime.spawnBlocking(std::move(task)); },
        [reply](Result<Done> result) { reply(answer(result)); });
  });

  table.add("dsp_read", [&dsp](const Command& cmd) {
    const Json& args = cmd.args();
    const auto id = u32Arg(args, "id");
    if (!id) return invalidArg(cmd, "id");
    const auto offset = uintArg(args, "offset");
    if (!offset) return invalidArg(cmd, "offset");
    const auto frames = uintArg(args, "frames");
    if (!frames) return invalidArg(cmd, "frames");
    auto bytes = dsp.read(*id, *offset, *frames);
    // A successful read answers with the raw planes as bytes, not JSON.
    if (!bytes) return CommandAnswer::error(bytes.error());
    return CommandAnswer::bytes(std::move(bytes).value());
  });

  table.add("dsp_cancel", [&dsp](const Command& cmd) {
    const auto id = u32Arg(cmd.args(), "id");
    if (!id) return invalidArg(cmd, "id");
    return answer(dsp.cancel(*id));
  });

  table.add("dsp_fade", [](const Command&) { return CommandAnswer::bytes(dspFadeBytes()); });
}

}  // namespace varnok::host
