/*
 * Keeps at most one DSP job in a locked optional slot and moves it through the uploading, running
 * and done stages. begin reserves room for every frame, upload appends decoded chunks, startRun
 * moves the samples out to a worker, storeResult puts the four planes back and read slices them.
 * cancel and releaseAll drop the slot. Every method reaches the slot through `locked` or
 * Guarded::with and checks the job's id and stage first. separateJob drives the engine in slices
 * outside the lock, and runDspJob links startRun, a spawned worker and storeResult.
 */
#include "dsp/dsp.h"

#include "engine/pair_thread.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <thread>

namespace varnok::host {
namespace {

constexpr std::uint32_t minRate = 8000;
constexpr std::uint32_t maxRate = 96000;

const Failure stateUnavailable{"DSP state unavailable"};
const Failure jobExpired{"DSP job expired"};

// The four bytes are copied into an integer because chunk bytes carry no alignment; on a
// big-endian host they are swapped so the wire order stays little-endian.
float readFloat(const char* bytes) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, bytes, 4);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
  return std::bit_cast<float>(bits);
}

void writeFloat(char* bytes, float value) {
  auto bits = std::bit_cast<std::uint32_t>(value);
  if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap32(bits);
  std::memcpy(bytes, &bits, 4);
}

// The id is the body's first four bytes, low byte first: bytes 29 00 00 00 give 41. The caller
// must already have checked that four bytes exist.
std::uint32_t readId(std::string_view body) {
  std::uint32_t id = 0;
  for (int i = 3; i >= 0; --i) id = (id << 8) | static_cast<unsigned char>(body[static_cast<std::size_t>(i)]);
  return id;
}

// The job under the lock, if it exists and carries this id.
DspJob* jobWithId(std::optional<DspJob>& slot, std::uint32_t id) {
  return slot && slot->id == id ? &*slot : nullptr;
}

// Runs f under the Dsp lock; a poisoned lock answers "DSP state unavailable".
template <class T, class F>
Result<T> locked(Guarded<std::optional<DspJob>>& state, F&& f) {
  // An empty answer from with, as after an exception was thrown inside the lock, becomes
  // stateUnavailable; otherwise the lambda's Result passes through.
  auto answer = state.with(std::forward<F>(f));
  if (!answer) return stateUnavailable;
  return std::move(*answer);
}

}  // namespace

Result<Done> Dsp::begin(std::uint32_t id, std::uint64_t frames, std::uint32_t rate, float minHz) {
  // The minHz test is negated so that a NaN, for which every comparison is false, fails it too;
  // none of these checks needs the lock.
  if (rate < minRate || rate > maxRate || frames == 0 || !(minHz >= 20.0f && minHz <= 65.0f))
    return Failure{"Invalid PCM configuration"};
  // Five minutes and 50 ms: a song decoded a little long still gets to the engine, which then
  // refuses anything past five minutes itself.
  if (frames > 300ull * rate + rate / 20) return Failure{"Track exceeds 5 minute limit"};
  // The length limit above gives 300 · 44100 + 2205 = 13,232,205 frames at 44100 Hz; the division
  // truncates, so the margin at 8000 Hz is 400 frames.
  return locked<Done>(job_, [&](std::optional<DspJob>& slot) -> Result<Done> {
    if (slot) return Failure{"Another DSP job is active"};
    DspJob job;
    try {
      // Reserved in full now, so a song that does not fit is refused before any upload and the
      // uploads never reallocate.
      job.left.reserve(frames);
      // reserve throws length_error past the vector's max_size and bad_alloc when memory runs out;
      // either way the slot stays empty.
      job.right.reserve(frames);
    } catch (const std::bad_alloc&) {
      return Failure{"Not enough memory for input"};
    } catch (const std::length_error&) {
      return Failure{"Not enough memory for input"};
    }
    job.id = id;
    job.frames = frames;
    job.rate = rate;
    job.minHz = minHz;
    // Each job gets a new flag, so storeResult can tell it from a later job that reuses the same
    // id.
    job.cancelled = std::make_shared<std::atomic<bool>>(false);
    slot = std::move(job);
    return Done{};
  });
}

Result<Done> Dsp::upload(std::string_view body, bool binary) {
  if (!binary) return Failure{"Expected binary PCM"};
  if (body.size() < 4) return Failure{"Invalid PCM header"};
  const std::uint32_t id = readId(body);
  return locked<Done>(job_, [&](std::optional<DspJob>& slot) -> Result<Done> {
    DspJob* job = jobWithId(slot, id);
    if (!job) return jobExpired;
    if (job->stage != DspJob::Stage::uploading) return Failure{"DSP upload already closed"};
    // After the id come all left samples, then all right ones, 8 bytes per frame: a 324-byte body
    // carries 40 frames.
    const std::size_t payload = body.size() - 4;
    const std::size_t frames = payload / 8;
    if (payload % 8 != 0 || frames == 0 || frames > dspFramesPerChunk || job->left.size() + frames > job->frames)
      return Failure{"Invalid PCM chunk size"};
    const char* in = body.data() + 4;
    // One pass: decode and replace NaN and infinities, which would spread through every bin.
    const auto append = [frames](std::vector<float>& to, const char* from) {
      const std::size_t start = to.size();
      to.resize(start + frames);  // within the reserved capacity
      for (std::size_t i = 0; i < frames; ++i) {
        const float x = readFloat(from + 4 * i);
        to[start + i] = std::isfinite(x) ? x : 0.0f;
      }
    };
    append(job->left, in);
    append(job->right, in + 4 * frames);
    return Done{};
  });
}

Result<DspRun> Dsp::startRun(std::uint32_t id) {
  return locked<DspRun>(job_, [&](std::optional<DspJob>& slot) -> Result<DspRun> {
    DspJob* job = jobWithId(slot, id);
    if (!job) return jobExpired;
    if (job->stage != DspJob::Stage::uploading) return Failure{"DSP has already started"};
    // The stage is left unchanged, so the page can upload the rest and then run again.
    if (job->left.size() != job->frames) return Failure{"Incomplete PCM upload"};
    job->stage = DspJob::Stage::running;
    return DspRun{std::move(job->left), std::move(job->right), job->rate, job->minHz, job->cancelled, {}};
  });
}

Result<Done> Dsp::storeResult(std::uint32_t id, const CancelFlag& owner, DspPlanes planes) {
  return locked<Done>(job_, [&](std::optional<DspJob>& slot) -> Result<Done> {
    DspJob* job = jobWithId(slot, id);
    // Shared pointers compare by identity, so a job begun after a cancel with the same id has a
    // different flag and refuses the old worker's planes.
    if (!job || job->cancelled != owner || job->stage != DspJob::Stage::running) return jobExpired;
    job->planes = std::move(planes);
    job->stage = DspJob::Stage::done;
    return Done{};
  });
}

Result<std::string> Dsp::read(std::uint32_t id, std::uint64_t offset, std::uint64_t frames) {
  return locked<std::string>(job_, [&](std::optional<DspJob>& slot) -> Result<std::string> {
    const DspJob* job = jobWithId(slot, id);
    if (!job) return jobExpired;
    if (job->stage != DspJob::Stage::done) return Failure{"DSP result unavailable"};
    // The first test keeps offset + frames from wrapping: offset 2^64 − 1 with 1 frame is refused
    // before the sum is formed.
    if (frames < 1 || frames > dspFramesPerChunk || offset > std::numeric_limits<std::uint64_t>::max() - frames ||
        offset + frames > job->frames)
      return Failure{"Invalid result range"};
    std::string bytes(16 * frames, '\0');
    char* out = bytes.data();
    // Plane-major order: plane p starts at byte 4 · frames · p of the answer.
    for (const auto& plane : job->planes)
      for (std::uint64_t i = 0; i < frames; ++i, out += 4) writeFloat(out, plane[offset + i]);
    return bytes;
  });
}

Result<Done> Dsp::cancel(std::uint32_t id) {
  return locked<Done>(job_, [&](std::optional<DspJob>& slot) -> Result<Done> {
    if (DspJob* job = jobWithId(slot, id)) {
      // The flag is set before the slot goes, so a worker still holding its own pointer stops at
      // its next slice, while a new begin can already succeed.
      job->cancelled->store(true);
      slot.reset();
    }
    return Done{};
  });
}

void Dsp::stopWorkers() {
  // Only the flag is set and the slot stays, so later commands still find the job.
  job_.with([](std::optional<DspJob>& slot) {
    if (slot) slot->cancelled->store(true);
    return 0;
  });
}

void Dsp::releaseAll() {
  job_.with([](std::optional<DspJob>& slot) {
    if (slot) slot->cancelled->store(true);
    slot.reset();
    return 0;
  });
}

Result<DspPlanes> separateJob(DspRun run, const DspProgress& progress) {
  const auto cancelled = [&run] { return run.cancelled->load(); };
  // A job cancelled between startRun and this thread starting never builds the engine.
  if (cancelled()) return Failure{"Separation cancelled"};
  auto created = engine::Separator::create(std::move(run.left), std::move(run.right), run.rate, run.minHz, false);
  if (!created) return Failure{created.error()};
  engine::Separator& separator = created.value();
  // The helper stops when the run ends, however it ends; if the pool starts it late (or never), the
  // worker does its halves itself.
  struct Helper {
    std::shared_ptr<engine::PairThread> pair;
    ~Helper() {
      if (pair) pair->stop();
    }
  } helper;
  if (run.spawnHelper) {
    // A shared pointer, so the pool's task keeps the PairThread alive after this function returns.
    helper.pair = std::make_shared<engine::PairThread>();
    try {
      // A spawner that runs the task at once (as tests do) would serve on this very thread, forever.
      run.spawnHelper([pair = helper.pair, worker = std::this_thread::get_id()] {
        if (std::this_thread::get_id() != worker) pair->serve();
      });
      // Reached only if spawning did not throw; otherwise the exception is dropped and the
      // separator runs on this one thread.
      separator.setPairRunner(helper.pair.get());
    } catch (...) {
    }
  }
  int sent = 0;
  for (;;) {
    if (cancelled()) return Failure{"Separation cancelled"};
    const float percent = separator.advance(dspStepsPerSlice);
    // The value is clamped before the cast so the int cannot overflow; 37.8 becomes 37.
    const int whole = static_cast<int>(std::clamp(percent, 0.0f, 255.0f));
    if (whole > sent) {
      sent = whole;
      progress(static_cast<std::uint8_t>(whole));
    }
    if (percent == 100.0f) break;
  }
  DspPlanes planes;
  for (unsigned plane = 0; plane < engine::planeCount; ++plane) planes[plane] = separator.take(plane);
  return planes;
}

void runDspJob(Dsp& dsp, std::uint32_t id, DspProgress progress, const std::function<void(std::function<void()>)>& spawn,
               std::function<void(Result<Done>)> done, DspWorker worker) {
  auto started = dsp.startRun(id);
  if (!started) return done(Failure{started.error()});
  started.value().spawnHelper = spawn;
  // std::function needs a copyable task, so the callback and the run sit behind shared pointers.
  // This also lets the catch below still call done after the task was moved into spawn.
  auto finished = std::make_shared<std::function<void(Result<Done>)>>(std::move(done));
  CancelFlag owner = started.value().cancelled;
  auto task = [&dsp, id, owner = std::move(owner), run = std::make_shared<DspRun>(std::move(started).value()), progress = std::move(progress),
               worker = std::move(worker), finished]() {
    std::optional<Result<DspPlanes>> result;
    try {
      result.emplace(worker(std::move(*run), progress));
    } catch (...) {
      // An exception skips storeResult, so the job stays running until the page cancels it.
      return (*finished)(Failure{"DSP worker failed"});
    }
    if (!result->ok()) return (*finished)(Failure{result->error()});
    (*finished)(dsp.storeResult(id, owner, std::move(*result).value()));
  };
  try {
    spawn(std::move(task));
  } catch (...) {
    (*finished)(Failure{"DSP worker failed"});
  }
}

std::string dspFadeBytes() {
  const auto fade = engine::playbackFade();
  // Four bytes per point, in the same little-endian float32 layout as dsp_read.
  std::string bytes(4 * fade.size(), '\0');
  for (std::size_t i = 0; i < fade.size(); ++i) writeFloat(bytes.data() + 4 * i, fade[i]);
  return bytes;
}

}  // namespace varnok::host
