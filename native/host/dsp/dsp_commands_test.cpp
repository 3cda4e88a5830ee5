// The six commands as the page sends them, through the command table.
#include "dsp/dsp_commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <vector>

#include "engine/separator.h"
#include "test_support.h"

namespace varnok::host {
namespace {

using testing::call;
using testing::callBytes;
using testing::callJson;
using testing::error;
using testing::expectAnswer;

const CommandAnswer null = CommandAnswer::null();

// Messages are recorded under a mutex because progress arrives from the worker thread while the
// test thread reads. onMessage runs outside the lock, so a callback can call messages() without
// deadlocking on the same mutex.
class RecordingChannels : public ChannelSink {
 public:
  std::function<void(const Json&)> onMessage;
  void send(std::uint64_t id, const Json& message) override {
    {
      std::lock_guard lock(mutex_);
      messages_.push_back({id, message});
    }
    if (onMessage) onMessage(message);
  }
  // Returns a copy, so the caller can iterate while the worker keeps sending.
  std::vector<std::pair<std::uint64_t, Json>> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::uint64_t, Json>> messages_;
};

// The phase always advances at 44100 Hz, whatever rate the job is begun with.
std::vector<float> tone(std::size_t frames, double hz, double phase = 0) {
  std::vector<float> out(frames);
  for (std::size_t n = 0; n < frames; ++n) out[n] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * n / 44100.0 + phase));
  return out;
}

// Builds the upload body: a four-byte little-endian id, then the left block, then the right one.
// For 2 frames that is 4 + 16 = 20 bytes.
std::string chunk(std::uint32_t id, const float* left, const float* right, std::size_t frames) {
  std::string body(4 + 8 * frames, '\0');
  for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((id >> (8 * i)) & 0xff);
  // An empty chunk may come with no samples at all, and memcpy takes no null pointer even for 0 bytes.
  if (frames > 0) {
    std::memcpy(body.data() + 4, left, 4 * frames);
    std::memcpy(body.data() + 4 + 4 * frames, right, 4 * frames);
  }
  return body;
}

// Reads count floats starting at byte offset from.
std::vector<float> floats(const std::string& bytes, std::size_t from, std::size_t count) {
  std::vector<float> out(count);
  std::memcpy(out.data(), bytes.data() + from, 4 * count);
  return out;
}

class DspCommands : public ::testing::Test {
 protected:
  DspCommands() { registerDspCommands(table, dsp, runtime, channels); }

  // The defaults, 44100 Hz and minHz 35, pass every begin check.
  CommandAnswer begin(std::uint32_t id, std::uint64_t frames, std::uint32_t rate = 44100, Json minHz = 35) {
    return callJson(table, "dsp_begin", {{"id", id}, {"frames", frames}, {"rate", rate}, {"minHz", minHz}});
  }
  CommandAnswer upload(std::string body) { return callBytes(table, "dsp_upload", std::move(body)); }
  CommandAnswer uploadFrames(std::uint32_t id, std::size_t frames, float value = 0.1f) {
    const std::vector<float> samples(frames, value);
    return upload(chunk(id, samples.data(), samples.data(), frames));
  }
  // Uploads in chunks of at most 32768 frames, the way the page does.
  void uploadAll(std::uint32_t id, const std::vector<float>& left, const std::vector<float>& right) {
    // 70000 frames go up as 32768, 32768 and 4464.
    for (std::size_t at = 0; at < left.size(); at += dspFramesPerChunk) {
      const std::size_t n = std::min<std::size_t>(dspFramesPerChunk, left.size() - at);
      expectAnswer(upload(chunk(id, left.data() + at, right.data() + at, n)), null);
    }
  }
  // The progress argument is an object naming the channel whose id the recorded messages carry.
  CommandAnswer run(std::uint32_t id, std::uint64_t channel = 7) {
    return callJson(table, "dsp_run", {{"id", id}, {"progress", {{"channel", channel}}}});
  }
  CommandAnswer read(std::uint32_t id, std::uint64_t offset, std::uint64_t frames) {
    return callJson(table, "dsp_read", {{"id", id}, {"offset", offset}, {"frames", frames}});
  }
  CommandAnswer cancel(std::uint32_t id) { return callJson(table, "dsp_cancel", {{"id", id}}); }

  Dsp dsp;
  std::shared_ptr<RecordingChannels> channels = std::make_shared<RecordingChannels>();
  CommandTable table;
  TaskRuntime runtime{2};
};

TEST_F(DspCommands, ASeparationFromBeginToCancel) {
  // Two full chunks of 32768 plus one of 4464.
  const std::size_t frames = 70000;  // three chunks, the last one short
  const auto left = tone(frames, 82), right = tone(frames, 82, 0.3);
  expectAnswer(begin(41, frames), null);
  uploadAll(41, left, right);
  expectAnswer(run(41, 9), null);

  std::vector<int> percents;
  for (const auto& [id, message] : channels->messages()) {
    EXPECT_EQ(id, 9u);
    percents.push_back(message.get<int>());
  }
  ASSERT_FALSE(percents.empty());
  EXPECT_EQ(percents.back(), 100);
  // Strictly increasing: a whole percent is never sent twice.
  for (std::size_t i = 1; i < percents.size(); ++i) EXPECT_GT(percents[i], percents[i - 1]);

  // The planes are those of the engine run directly on the same samples.
  auto separator = engine::Separator::create(left, right, 44100, 35, false);
  // Stepping by 1000 instead of the host's slices still has to give the very same planes, since
  // the comparison below is exact.
  while (separator.value().advance(1000) != 100.0f) {
  }
  std::array<std::vector<float>, 4> expected;
  for (unsigned p = 0; p < 4; ++p) expected[p] = separator.value().take(p);
  for (std::size_t at = 0; at < frames; at += dspFramesPerChunk) {
    const std::size_t n = std::min<std::size_t>(dspFramesPerChunk, frames - at);
    const auto answer = read(41, at, n);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.contentType, binaryType);
    ASSERT_EQ(answer.body.size(), 16 * n);
    for (unsigned p = 0; p < 4; ++p)
      EXPECT_EQ(floats(answer.body, 4 * n * p, n), std::vector<float>(expected[p].begin() + at, expected[p].begin() + at + n)) << p;
  }
  // Two reads of the same range give equal answers, so reading leaves the stored planes as they
  // were.
  expectAnswer(read(41, 0, 1), read(41, 0, 1));  // reading changes nothing
  expectAnswer(cancel(41), null);
  expectAnswer(read(41, 0, 1), error("DSP job expired"));
  // The cancel freed the slot, so a new job with another id begins at once.
  expectAnswer(begin(42, 10), null);
}

// Each case is built so that only the check under test can fail, or so that an earlier check must
// win over a later one.
TEST_F(DspCommands, BeginChecksInOrder) {
  struct Case {
    const char* name;
    std::uint64_t frames;
    std::uint32_t rate;
    Json minHz;
    const char* error;  // nullptr: accepted (and cancelled again)
  };
  // The limits work out to 2205 extra frames at 44100 Hz (44100 / 20), 400 at 8000 Hz and 4800 at
  // 96000 Hz. The "configuration before length" case is both too long and has minHz 10, and the
  // configuration error wins.
  const Case cases[] = {
      {"rate below", 10, 7999, 35, "Invalid PCM configuration"},
      {"rate above", 10, 96001, 35, "Invalid PCM configuration"},
      {"no frames", 0, 44100, 35, "Invalid PCM configuration"},
      {"minHz below", 10, 44100, 19.9, "Invalid PCM configuration"},
      {"minHz above", 10, 44100, 65.1, "Invalid PCM configuration"},
      {"minHz not a number", 10, 44100, nullptr, "Invalid PCM configuration"},
      {"minHz text", 10, 44100, "35", "Invalid PCM configuration"},
      {"configuration before length", 300 * 44100 + 2206, 44100, 10, "Invalid PCM configuration"},
      {"five minutes and 50 ms", 300 * 44100 + 2205, 44100, 35, nullptr},
      {"one frame more", 300 * 44100 + 2206, 44100, 35, "Track exceeds 5 minute limit"},
      {"at 8000 Hz", 300 * 8000 + 400, 8000, 20, nullptr},
      {"at 8000 Hz, one more", 300 * 8000 + 401, 8000, 65, "Track exceeds 5 minute limit"},
      {"at 96000 Hz", 300 * 96000 + 4800, 96000, 65, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An accepted case proves the slot is taken, then frees it so the next case starts empty.
    if (c.error == nullptr) {
      expectAnswer(begin(3, c.frames, c.rate, c.minHz), null);
      expectAnswer(begin(4, 10), error("Another DSP job is active"));
      expectAnswer(cancel(3), null);
    } else {
      expectAnswer(begin(3, c.frames, c.rate, c.minHz), error(c.error));
    }
  }
  expectAnswer(callJson(table, "dsp_begin", {{"frames", 10}, {"rate", 44100}, {"minHz", 35}}),
               error("invalid args `id` for command dsp_begin"));
  // 2^32 is one past the largest 32-bit id.
  expectAnswer(callJson(table, "dsp_begin", {{"id", 1ull << 32}, {"frames", 10}, {"rate", 44100}, {"minHz", 35}}),
               error("invalid args `id` for command dsp_begin"));
  // A negative number is not an unsigned argument.
  expectAnswer(callJson(table, "dsp_begin", {{"id", 1}, {"frames", -1}, {"rate", 44100}, {"minHz", 35}}),
               error("invalid args `frames` for command dsp_begin"));
}

// The checks fire in this order: body not binary, body shorter than the id, unknown id, then the
// chunk size.
TEST_F(DspCommands, UploadChecksInOrder) {
  expectAnswer(call(table, Command{"dsp_upload", "{\"id\":1}", {{"content-type", std::string(jsonType)}}}), error("Expected binary PCM"));
  expectAnswer(upload("abc"), error("Invalid PCM header"));
  expectAnswer(upload(chunk(1, nullptr, nullptr, 0)), error("DSP job expired"));
  // 32808 frames: one full chunk plus 40.
  expectAnswer(begin(1, 32768 + 40), null);
  expectAnswer(uploadFrames(2, 1), error("DSP job expired"));
  struct Case {
    const char* name;
    std::string body;
    const char* error;
  };
  const std::vector<float> big(32769, 0.25f);
  // The cases run in sequence and the accepted ones fill the job. After 32768 frames only 40
  // remain, so 41 is refused, 40 is accepted and any later chunk is refused.
  const Case cases[] = {
      {"no frames", chunk(1, nullptr, nullptr, 0), "Invalid PCM chunk size"},
      {"half a frame", chunk(1, big.data(), big.data(), 1) + std::string(4, '\0'), "Invalid PCM chunk size"},
      {"32769 frames", chunk(1, big.data(), big.data(), 32769), "Invalid PCM chunk size"},
      {"32768 frames", chunk(1, big.data(), big.data(), 32768), nullptr},
      {"one frame past the total", chunk(1, big.data(), big.data(), 41), "Invalid PCM chunk size"},
      {"the rest", chunk(1, big.data(), big.data(), 40), nullptr},
      {"anything after the total", chunk(1, big.data(), big.data(), 1), "Invalid PCM chunk size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectAnswer(upload(c.body), c.error ? error(c.error) : null);
  }
  // 32768 + 40 frames stored, none from the refused chunks.
  EXPECT_EQ(*dsp.state().with([](std::optional<DspJob>& job) { return job->left.size(); }), 32808u);
  expectAnswer(run(1), null);
  // Once run has moved the job to running, uploads are closed.
  expectAnswer(uploadFrames(1, 1), error("DSP upload already closed"));
}

TEST_F(DspCommands, NonFiniteSamplesArriveAsZero) {
  expectAnswer(begin(1, 4), null);
  // -NAN and both infinities are also replaced by zero; only finite samples keep their values.
  const float left[] = {NAN, INFINITY, -INFINITY, 0.5f}, right[] = {0.25f, -NAN, 1.0f, -INFINITY};
  expectAnswer(upload(chunk(1, left, right, 4)), null);
  const auto stored = *dsp.state().with([](std::optional<DspJob>& job) { return std::pair{job->left, job->right}; });
  EXPECT_EQ(stored.first, (std::vector<float>{0, 0, 0, 0.5f}));
  EXPECT_EQ(stored.second, (std::vector<float>{0.25f, 0, 1.0f, 0}));
}

TEST_F(DspCommands, RunChecksAndAnIncompleteUploadStaysOpen) {
  expectAnswer(run(1), error("DSP job expired"));
  // With no progress channel the argument error comes first, although no job exists either.
  expectAnswer(callJson(table, "dsp_run", {{"id", 1}}), error("invalid args `progress` for command dsp_run"));
  expectAnswer(begin(1, 5000), null);
  expectAnswer(run(2), error("DSP job expired"));
  expectAnswer(uploadFrames(1, 4000), null);
  // The refused run leaves the job uploading, so the remaining 1000 frames are still accepted.
  expectAnswer(run(1), error("Incomplete PCM upload"));
  expectAnswer(uploadFrames(1, 1000), null);
  // Reading before a run is refused, even though the upload is complete.
  expectAnswer(read(1, 0, 1), error("DSP result unavailable"));
  expectAnswer(run(1), null);
  expectAnswer(run(1), error("DSP has already started"));
}

TEST_F(DspCommands, CancelDuringTheRun) {
  expectAnswer(begin(1, 300000), null);
  uploadAll(1, tone(300000, 60), tone(300000, 60));
  // The page's cancel arrives while dsp_run waits: here as soon as the first percent is out.
  channels->onMessage = [this](const Json&) {
    channels->onMessage = nullptr;
    expectAnswer(cancel(1), null);
  };
  expectAnswer(run(1), error("Separation cancelled"));
  // Exactly one percent was sent, because the cancel flag was seen before the next slice.
  EXPECT_EQ(channels->messages().size(), 1u);  // the worker stopped before its next slice
  // The cancel freed the slot while the worker was still winding down.
  expectAnswer(begin(2, 10), null);
}

TEST_F(DspCommands, AFailedProgressSendIsIgnored) {
  expectAnswer(begin(1, 50000), null);
  uploadAll(1, tone(50000, 60), tone(50000, 60));
  channels->onMessage = [](const Json&) { throw std::runtime_error("page gone"); };
  expectAnswer(run(1), null);
  // 10 frames times 16 bytes is 160, so the planes were stored although every progress send threw.
  EXPECT_EQ(read(1, 0, 10).body.size(), 160u);
}

// A cancel naming another id or no job answers null but leaves the job and its uploads untouched.
TEST_F(DspCommands, CancelWithAnotherIdLeavesTheJob) {
  expectAnswer(cancel(5), null);  // nothing to cancel
  expectAnswer(begin(1, 10), null);
  expectAnswer(cancel(2), null);
  expectAnswer(uploadFrames(1, 10), null);
  expectAnswer(begin(3, 10), error("Another DSP job is active"));
  expectAnswer(cancel(1), null);
  expectAnswer(begin(3, 10), null);
}

TEST_F(DspCommands, ReadRanges) {
  const std::size_t frames = 40000;
  expectAnswer(begin(1, frames), null);
  uploadAll(1, tone(frames, 90), tone(frames, 90));
  expectAnswer(run(1), null);
  struct Case {
    std::uint64_t offset, frames;
    std::size_t bytes;  // 0: refused
  };
  // The accepted cases are the last frame and the last full slice of 32768 ending at frame 40000.
  // The others are refused: zero frames, one frame too many per slice, a range one past the end,
  // an offset at the end, and two offsets near 2^64 whose sums would wrap.
  for (const Case c : {Case{frames - 1, 1, 16}, Case{frames - 32768, 32768, 16 * 32768}, Case{0, 0, 0}, Case{0, 32769, 0},
                       Case{frames - 1, 2, 0}, Case{frames, 1, 0}, Case{~0ull, 1, 0}, Case{~0ull - 5, 10, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.offset << "+" << c.frames);
    const auto answer = read(1, c.offset, c.frames);
    if (c.bytes)
      EXPECT_EQ(answer.body.size(), c.bytes);
    else
      expectAnswer(answer, error("Invalid result range"));
  }
  expectAnswer(read(2, 0, 1), error("DSP job expired"));
}

TEST_F(DspCommands, ASongJustPastFiveMinutesIsRefusedByTheEngine) {
  // 2,400,400 frames passes begin's margin at 8000 Hz but not the engine's own limit.
  const std::size_t frames = 300 * 8000 + 400;
  expectAnswer(begin(1, frames, 8000), null);
  const std::vector<float> samples(frames, 0.01f);
  uploadAll(1, samples, samples);
  expectAnswer(run(1), error("Invalid stereo PCM"));
  // The failed run leaves the job in the slot, running, until the page cancels it.
  expectAnswer(begin(2, 10), error("Another DSP job is active"));  // until the page cancels
  expectAnswer(cancel(1), null);
  expectAnswer(begin(2, 10), null);
}

TEST_F(DspCommands, PoisonedStateAnswersUnavailable) {
  expectAnswer(begin(1, 10), null);
  // A throw inside with poisons the lock, and from then on every command that touches the slot
  // answers unavailable.
  EXPECT_THROW(dsp.state().with([](std::optional<DspJob>&) -> int { throw std::runtime_error("inside the lock"); }),
               std::runtime_error);
  const CommandAnswer unavailable = error("DSP state unavailable");
  expectAnswer(begin(2, 10), unavailable);
  expectAnswer(uploadFrames(1, 10), unavailable);
  expectAnswer(run(1), unavailable);
  expectAnswer(read(1, 0, 1), unavailable);
  expectAnswer(cancel(1), unavailable);
  // dsp_fade never touches the slot, so it still succeeds.
  EXPECT_EQ(callJson(table, "dsp_fade", nullptr).status, 200);
}

TEST_F(DspCommands, FadeCurve) {
  const auto answer = callJson(table, "dsp_fade", nullptr);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.contentType, binaryType);
  // 33 points times 4 bytes, running from 0 to 1.
  ASSERT_EQ(answer.body.size(), 132u);
  const auto curve = floats(answer.body, 0, 33);
  const auto fade = engine::playbackFade();
  EXPECT_EQ(curve, std::vector<float>(fade.begin(), fade.end()));
  EXPECT_EQ(curve.front(), 0.0f);
  EXPECT_EQ(curve.back(), 1.0f);
}

TEST(DspInHost, TheHostRegistersTheSixCommands) {
  HostServices host(std::make_shared<testing::QueuedDialogs>(), std::make_shared<RecordingChannels>());
  for (const char* name : {"dsp_begin", "dsp_upload", "dsp_run", "dsp_read", "dsp_cancel", "dsp_fade"})
    EXPECT_TRUE(host.commands.has(name)) << name;
  EXPECT_EQ(callJson(host.commands, "dsp_fade", nullptr).body.size(), 132u);
  expectAnswer(callJson(host.commands, "dsp_begin", {{"id", 1}, {"frames", 10}, {"rate", 44100}, {"minHz", 35}}), null);
}

TEST(DspInHost, AReloadedPageCanBeginAgain) {
  HostServices host(std::make_shared<testing::QueuedDialogs>(), std::make_shared<RecordingChannels>());
  const auto begin = [&host](std::uint32_t id) {
    return callJson(host.commands, "dsp_begin", {{"id", id}, {"frames", 10}, {"rate", 44100}, {"minHz", 35}});
  };
  expectAnswer(begin(1), null);
  expectAnswer(begin(2), error("Another DSP job is active"));
  // pageLeft frees the slot, so the reloaded page can reuse id 1.
  host.pageLeft();
  expectAnswer(begin(1), null);  // the new page counts from 1 again
}

TEST(DspInHost, ClosingTheHostStopsARunningSeparation) {
  auto channels = std::make_shared<RecordingChannels>();
  auto host = std::make_unique<HostServices>(std::make_shared<testing::QueuedDialogs>(), channels);
  // One minute at 44100 Hz, 2,646,000 frames, uploaded as 81 chunks, long enough to still be
  // running when the host goes away.
  const std::size_t frames = 44100 * 60;
  const auto samples = tone(frames, 60);
  expectAnswer(callJson(host->commands, "dsp_begin", {{"id", 3}, {"frames", frames}, {"rate", 44100}, {"minHz", 35}}), null);
  for (std::size_t at = 0; at < frames; at += dspFramesPerChunk) {
    const std::size_t n = std::min<std::size_t>(dspFramesPerChunk, frames - at);
    expectAnswer(callBytes(host->commands, "dsp_upload", chunk(3, samples.data() + at, samples.data() + at, n)), null);
  }
  std::promise<void> started;
  // Progress keeps arriving after the first percent, and a promise can be set only once, hence the
  // once_flag.
  channels->onMessage = [&started, once = std::make_shared<std::once_flag>()](const Json&) {
    std::call_once(*once, [&started] { started.set_value(); });
  };
  std::promise<CommandAnswer> answered;
  host->commands.route(Command{"dsp_run", Json{{"id", 3}, {"progress", {{"channel", 1}}}}.dump(), {{"content-type", std::string(jsonType)}}},
                       [&answered](CommandAnswer a) { answered.set_value(std::move(a)); });
  started.get_future().wait();
  // Destroying the host stops the running worker before its next slice. The answer is then
  // "Separation cancelled", and the last percent sent stays below 100.
  host.reset();  // what closing the window does
  expectAnswer(answered.get_future().get(), error("Separation cancelled"));
  EXPECT_LT(channels->messages().back().second.get<int>(), 100);
}

}  // namespace
}  // namespace varnok::host
