// The DSP job protocol as a page could misuse it: begin, upload, run, read and cancel in any order,
// with ids of this job and of others, chunk sizes around the valid ones, runs left in flight while
// later calls cancel or begin anew. Jobs are kept short (at most a few seconds of 8 kHz audio) so
// separations finish within an input. Checked: every answer is a value or an error text, a read
// returns exactly the frames asked for, and no call hangs.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>

#include "fuzz_support.h"

using namespace varnok::host;

namespace {

Command json(std::string name, const Json& args) {
  return Command{std::move(name), args.dump(), {{"content-type", "application/json"}}};
}

std::string uploadChunk(FuzzedDataProvider& in, std::uint32_t id, std::size_t frames) {
  std::string body(4 + 8 * frames, '\0');
  std::memcpy(body.data(), &id, 4);
  const bool wild = in.ConsumeBool();
  for (std::size_t i = 0; i < 2 * frames; ++i) {
    const float v = wild ? in.ConsumeFloatingPoint<float>() : in.ConsumeFloatingPointInRange(-1.0f, 1.0f);
    std::memcpy(body.data() + 4 + 4 * i, &v, 4);
  }
  // Lengths just off the frame grid, too.
  if (in.ConsumeBool()) body.resize(body.size() + in.ConsumeIntegralInRange<std::size_t>(0, 7));
  return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::future<CommandAnswer>> runs;
  {
    HostServices host(std::make_shared<fuzzing::FuzzDialogs>(), std::make_shared<fuzzing::DroppedChannels>());
    std::uint32_t id = 1;
    for (int call = 0; call < 48 && in.remaining_bytes() > 0; ++call) {
      // Mostly the current job's id, sometimes another one.
      const std::uint32_t target = in.ConsumeBool() ? id : in.ConsumeIntegralInRange<std::uint32_t>(0, 4);
      switch (in.ConsumeIntegralInRange(0, 6)) {
        case 0: {
          id = in.ConsumeIntegralInRange<std::uint32_t>(0, 4);
          const std::uint64_t frames = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint64_t>(0, 24000)
                                                        : in.ConsumeIntegral<std::uint64_t>();
          const std::uint32_t rate = in.ConsumeBool() ? 8000 : in.ConsumeIntegral<std::uint32_t>();
          // Large claims are refused or reserved, never filled: the upload below stays small.
          if (frames > 24000 && rate >= 8000 && frames <= 300ull * rate + rate / 20) break;
          Json args = {{"id", id}, {"frames", frames}, {"rate", rate}};
          if (in.ConsumeBool()) args["minHz"] = in.ConsumeFloatingPointInRange(0.0, 100.0);
          fuzzing::checkAnswer(fuzzing::send(host.commands, json("dsp_begin", args)).get());
          break;
        }
        case 1:
        case 2: {
          const auto frames = in.ConsumeIntegralInRange<std::size_t>(0, 4096);
          fuzzing::checkAnswer(fuzzing::send(host.commands, Command{"dsp_upload", uploadChunk(in, target, frames),
                                                                     {{"content-type", "application/octet-stream"}}})
                                   .get());
          break;
        }
        case 3: {
          auto run = fuzzing::send(host.commands, json("dsp_run", {{"id", target}, {"progress", {{"channel", 7}}}}));
          if (in.ConsumeBool()) {
            fuzzing::checkAnswer(run.get());
          } else {
            runs.push_back(std::move(run));
          }
          break;
        }
        case 4: {
          const std::uint64_t offset = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint64_t>(0, 30000)
                                                        : in.ConsumeIntegral<std::uint64_t>();
          const std::uint64_t frames = in.ConsumeBool() ? in.ConsumeIntegralInRange<std::uint64_t>(0, 40000)
                                                        : in.ConsumeIntegral<std::uint64_t>();
          const CommandAnswer answer =
              fuzzing::send(host.commands, json("dsp_read", {{"id", target}, {"offset", offset}, {"frames", frames}})).get();
          fuzzing::checkAnswer(answer);
          // Four planes of float32 for each frame asked for.
          if (answer.ok() && answer.body.size() != 16 * frames) std::abort();
          break;
        }
        case 5:
          fuzzing::checkAnswer(fuzzing::send(host.commands, json("dsp_cancel", {{"id", target}})).get());
          break;
        default:
          if (in.ConsumeBool()) host.pageLeft();
          fuzzing::checkAnswer(fuzzing::send(host.commands, json("dsp_fade", Json::object())).get());
          break;
      }
    }
  }
  for (auto& f : runs) fuzzing::checkAnswer(f.get());
  return 0;
}
