// The service's parts below the command table: the worker, the run with its cancellation and
// failures, the poisoned lock.
#include "dsp/dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

namespace varnok::host {
namespace {

// A sine at half amplitude, sampled at 44100 Hz, so 80 Hz repeats about every 551 frames; frame n
// is 0.5·sin(2π·hz·n/44100).
std::vector<float> tone(std::size_t frames, double hz) {
  std::vector<float> out(frames);
  for (std::size_t n = 0; n < frames; ++n) out[n] = static_cast<float>(0.5 * std::sin(2 * M_PI * hz * n / 44100.0));
  return out;
}

// Packs an upload chunk as a 4-byte little-endian job id, then every left float, then every right
// float; 3 frames give 4 + 8·3 = 28 bytes, and the right plane is assumed to have the left plane's
// length.
std::string chunk(std::uint32_t id, const std::vector<float>& left, const std::vector<float>& right) {
  std::string body(4 + 8 * left.size(), '\0');
  for (int i = 0; i < 4; ++i) body[i] = static_cast<char>((id >> (8 * i)) & 0xff);
  std::memcpy(body.data() + 4, left.data(), 4 * left.size());
  std::memcpy(body.data() + 4 + 4 * left.size(), right.data(), 4 * right.size());
  return body;
}

DspRun runOf(std::vector<float> left, std::vector<float> right, float minHz = 35) {
  // The run at 44100 Hz with a fresh, unset cancel flag and an empty helper spawner, so the tests
  // below choose whether a helper is offered.
  return {std::move(left), std::move(right), 44100, minHz, std::make_shared<std::atomic<bool>>(false), {}};
}

// A Dsp holding job `id` with all of `frames` uploaded.
void uploaded(Dsp& dsp, std::uint32_t id, const std::vector<float>& samples) {
  ASSERT_TRUE(dsp.begin(id, samples.size(), 44100, 35).ok());
  // Uploads in slices of dspFramesPerChunk frames, the last one shorter when the length is not a
  // multiple, and sends the same samples as both channels.
  for (std::size_t at = 0; at < samples.size(); at += dspFramesPerChunk) {
    const std::vector<float> part(samples.begin() + at, samples.begin() + std::min(samples.size(), at + dspFramesPerChunk));
    ASSERT_TRUE(dsp.upload(chunk(id, part, part), true).ok());
  }
}

// Runs the task at once on the caller's thread, so runDspJob has answered by the time it returns.
const auto inline_ = [](std::function<void()> task) { task(); };

// Uses inline_ as the spawner so the answer is already set on return, and checks that runDspJob
// answered exactly once.
Result<Done> runNow(Dsp& dsp, std::uint32_t id, DspProgress progress, DspWorker worker = separateJob) {
  std::optional<Result<Done>> answer;
  int answers = 0;
  runDspJob(dsp, id, std::move(progress), inline_, [&](Result<Done> r) { answer.emplace(std::move(r)), ++answers; }, worker);
  EXPECT_EQ(answers, 1);
  return std::move(*answer);
}

TEST(DspWorker, SendsWholePercentsThatOnlyGrow) {
  // Covers a single frame up to ten seconds; each run's percents must start at 1 or more, rise
  // strictly, end at exactly 100, and give planes as long as the input.
  for (std::size_t frames : {1u, 1024u, 100000u, 441000u}) {
    SCOPED_TRACE(frames);
    std::vector<int> sent;
    auto planes = separateJob(runOf(tone(frames, 80), tone(frames, 80)), [&](std::uint8_t p) { sent.push_back(p); });
    ASSERT_TRUE(planes.ok()) << planes.error();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), 100);
    EXPECT_GE(sent.front(), 1);
    for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_GT(sent[i], sent[i - 1]);
    for (const auto& plane : planes.value()) EXPECT_EQ(plane.size(), frames);
  }
}

TEST(DspWorker, PassesOnWhatTheEngineRefusesAndSeesTheCancelFlag) {
  auto progress = [](std::uint8_t) {};
  // 300·44100 + 1 is one frame past 300 seconds and is refused; a minimum of 19 Hz is refused
  // where the default 35 Hz passes; a flag set before the run ends it at once.
  EXPECT_EQ(separateJob(runOf(tone(300 * 44100 + 1, 60), tone(300 * 44100 + 1, 60)), progress).error(), "Invalid stereo PCM");
  EXPECT_EQ(separateJob(runOf(tone(100, 60), tone(100, 60), 19.0f), progress).error(), "Invalid minimum frequency");
  auto cancelled = runOf(tone(100, 60), tone(100, 60));
  cancelled.cancelled->store(true);
  EXPECT_EQ(separateJob(std::move(cancelled), progress).error(), "Separation cancelled");
}

TEST(DspWorker, AHelperThreadChangesNoBitOfThePlanes) {
  // Three seconds plus 311 frames, so the length is not a whole number of seconds.
  const std::size_t frames = 3 * 44100 + 311;
  std::vector<float> left = tone(frames, 55), right = tone(frames, 82);
  for (std::size_t n = 0; n < frames; n += 5000) left[n] += 0.9f;  // clicks: something for the kick plane
  auto progress = [](std::uint8_t) {};
  const auto alone = separateJob(runOf(left, right), progress);
  ASSERT_TRUE(alone.ok());
  std::vector<std::thread> threads;
  auto onThread = runOf(left, right);
  onThread.spawnHelper = [&threads](std::function<void()> task) { threads.emplace_back(std::move(task)); };
  auto inlineSpawn = runOf(left, right);
  inlineSpawn.spawnHelper = inline_;  // must not serve on the worker's own thread
  // Both helper styles must give planes bit for bit equal to the run without a helper.
  for (DspRun* run : {&onThread, &inlineSpawn}) {
    const auto helped = separateJob(std::move(*run), progress);
    ASSERT_TRUE(helped.ok());
    for (unsigned p = 0; p < engine::planeCount; ++p) {
      ASSERT_EQ(helped.value()[p].size(), alone.value()[p].size());
      EXPECT_EQ(std::memcmp(helped.value()[p].data(), alone.value()[p].data(), 4 * frames), 0) << "plane " << p;
    }
  }
  // Only onThread starts a real thread; the inline spawner adds none.
  ASSERT_EQ(threads.size(), 1u);
  threads[0].join();  // the helper has returned: the run stopped it
}

TEST(DspRun, CancelDuringTheRunStopsBeforeTheNextSlice) {
  Dsp dsp;
  uploaded(dsp, 5, tone(200000, 70));
  int slices = 0;
  // Cancelling from the first progress report must end the run before a second report.
  const auto answer = runNow(dsp, 5, [&](std::uint8_t) {
    if (++slices == 1) {
      EXPECT_TRUE(dsp.cancel(5).ok());
    }
  });
  EXPECT_EQ(answer.error(), "Separation cancelled");
  EXPECT_EQ(slices, 1);
  // The cancelled job no longer holds the single slot, so another id can begin.
  EXPECT_TRUE(dsp.begin(6, 10, 44100, 35).ok());  // the slot is free again
}

TEST(DspRun, CancelAfterTheLastSliceExpiresTheResult) {
  Dsp dsp;
  uploaded(dsp, 5, tone(5000, 70));
  // At 100 the work is done but its result is not yet stored, so a cancel now turns the answer
  // into expiry.
  const auto answer = runNow(dsp, 5, [&](std::uint8_t p) {
    if (p == 100) {
      EXPECT_TRUE(dsp.cancel(5).ok());
    }
  });
  EXPECT_EQ(answer.error(), "DSP job expired");
}

TEST(DspRun, ANewJobWithTheSameIdNeverReceivesTheOldPlanes) {
  Dsp dsp;
  uploaded(dsp, 5, tone(5000, 70));
  const auto answer = runNow(dsp, 5, [&](std::uint8_t p) {
    if (p != 100) return;
    // Cancelled after the last slice and begun again, longer, before the old result is stored.
    EXPECT_TRUE(dsp.cancel(5).ok());
    EXPECT_TRUE(dsp.begin(5, 9000, 44100, 35).ok());
  });
  EXPECT_EQ(answer.error(), "DSP job expired");
  // The restarted job of 9000 frames has no result, so reading it fails instead of returning the
  // old 5000 frames.
  EXPECT_EQ(dsp.read(5, 5000, 4000).error(), "DSP result unavailable");
}

TEST(DspRun, AWorkerThatThrowsAnswersWorkerFailedAndKeepsTheJob) {
  Dsp dsp;
  uploaded(dsp, 5, tone(5000, 70));
  // The worker's exception is caught and turned into an answer rather than escaping runDspJob.
  const auto answer = runNow(dsp, 5, [](std::uint8_t) {}, [](DspRun, const DspProgress&) -> Result<DspPlanes> {
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(answer.error(), "DSP worker failed");
  // After a worker failure the job still holds the slot but has no result, until an explicit
  // cancel frees it.
  EXPECT_EQ(dsp.begin(6, 10, 44100, 35).error(), "Another DSP job is active");
  EXPECT_EQ(dsp.read(5, 0, 1).error(), "DSP result unavailable");
  EXPECT_TRUE(dsp.cancel(5).ok());
}

TEST(DspRun, ASpawnThatFailsAnswersWorkerFailed) {
  Dsp dsp;
  uploaded(dsp, 5, tone(5000, 70));
  std::optional<Result<Done>> answer;
  // The spawner throws before any work starts, and the failure still comes back as an answer.
  runDspJob(
      dsp, 5, [](std::uint8_t) {}, [](std::function<void()>) { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
      [&](Result<Done> r) { answer.emplace(std::move(r)); });
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->error(), "DSP worker failed");
}

TEST(Dsp, UploadStoresNonFiniteSamplesAsZero) {
  Dsp dsp;
  ASSERT_TRUE(dsp.begin(1, 3, 44100, 35).ok());
  const float inf = INFINITY;
  // NaN and both infinities are stored as zero, while finite values, even one as tiny as 1e-30,
  // are kept unchanged.
  ASSERT_TRUE(dsp.upload(chunk(1, {NAN, 0.5f, inf}, {-inf, -0.25f, 1e-30f}), true).ok());
  // Reads both stored planes under the state's lock.
  const auto stored = *dsp.state().with([](std::optional<DspJob>& job) { return std::pair{job->left, job->right}; });
  EXPECT_EQ(stored.first, (std::vector<float>{0.0f, 0.5f, 0.0f}));
  EXPECT_EQ(stored.second, (std::vector<float>{0.0f, -0.25f, 1e-30f}));
}

TEST(Dsp, APoisonedLockMakesTheStateUnavailable) {
  Dsp dsp;
  uploaded(dsp, 1, tone(3000, 70));
  // The worker's result arrives after a failure inside the lock: the planes are dropped.
  const auto answer = runNow(dsp, 1, [&](std::uint8_t p) {
    if (p == 100) {
      // An exception thrown inside the lock poisons the state, so the result the worker stores
      // next is dropped.
      EXPECT_THROW(dsp.state().with([](std::optional<DspJob>&) -> int { throw std::runtime_error("x"); }), std::runtime_error);
    }
  });
  EXPECT_EQ(answer.error(), "DSP state unavailable");
  const std::string unavailable = "DSP state unavailable";
  // Once poisoned, every call that needs the state answers unavailable, whatever its id.
  EXPECT_EQ(dsp.begin(2, 10, 44100, 35).error(), unavailable);
  EXPECT_EQ(dsp.upload(chunk(1, {0.1f}, {0.1f}), true).error(), unavailable);
  EXPECT_EQ(dsp.startRun(1).error(), unavailable);
  EXPECT_EQ(dsp.read(1, 0, 1).error(), unavailable);
  EXPECT_EQ(dsp.cancel(1).error(), unavailable);
  // Checks that need no state come first.
  EXPECT_EQ(dsp.begin(2, 0, 44100, 35).error(), "Invalid PCM configuration");
  EXPECT_EQ(dsp.upload("abc", true).error(), "Invalid PCM header");
  // The fade bytes need no state, so they are still served.
  EXPECT_EQ(dspFadeBytes().size(), 132u);
}

}  // namespace
}  // namespace varnok::host
