#pragma once
// The DSP job service: runs the separation engine on a song the page has decoded. The page opens a
// job (dsp_begin), streams the samples in chunks (dsp_upload), runs the engine on a blocking worker
// with progress over a channel (dsp_run), reads the four planes back in slices (dsp_read) and
// releases the job (dsp_cancel), which also stops a running worker before its next slice.
//
// `Dsp` holds at most one job. Its lock is held only for checks and moves, never during the run;
// the worker shares only the job's atomic cancel flag and the progress callback with the rest.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/result.h"
#include "engine/separator.h"
#include "runtime/guarded.h"

namespace varnok::host {

struct Done {};

inline constexpr std::uint32_t dspFramesPerChunk = 32768;  // upload chunks and read slices
inline constexpr std::size_t dspStepsPerSlice = 24;

using DspPlanes = std::array<std::vector<float>, engine::planeCount>;
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct DspJob {
  enum class Stage { uploading, running, done };
  Stage stage = Stage::uploading;
  std::uint32_t id = 0;
  std::uint64_t frames = 0;
  std::uint32_t rate = 0;
  float minHz = 0;
  CancelFlag cancelled;
  std::vector<float> left, right;  // uploading: capacity for all frames, length = frames received
  DspPlanes planes;                // done: bass, no-bass left, no-bass right, kick
};

// What the worker takes with it when a run starts.
struct DspRun {
  std::vector<float> left, right;
  std::uint32_t rate = 0;
  float minHz = 0;
  CancelFlag cancelled;
  // Puts the engine's second thread on the pool for the length of the run; empty: one thread.
  std::function<void(std::function<void()>)> spawnHelper;
};

class Dsp {
 public:
  // dsp_begin: "Invalid PCM configuration", "Track exceeds 5 minute limit", "DSP state unavailable",
  // "Another DSP job is active", "Not enough memory for input".
  Result<Done> begin(std::uint32_t id, std::uint64_t frames, std::uint32_t rate, float minHz);
  // dsp_upload with the request body (binary: whether it arrived as raw bytes).
  Result<Done> upload(std::string_view body, bool binary);
  // dsp_run's checks under the lock; on success the samples have moved out and the job is running.
  Result<DspRun> startRun(std::uint32_t id);
  // dsp_run's end: stores the planes if the job that ran is still there. The job is known by its
  // cancel flag as well as its id: the page may cancel and begin a new job with the same id before
  // the old worker finishes, and the old planes must not become the new job's.
  Result<Done> storeResult(std::uint32_t id, const CancelFlag& owner, DspPlanes planes);
  // dsp_read: 16 · frames bytes, the four planes one after the other, little-endian float32.
  Result<std::string> read(std::uint32_t id, std::uint64_t offset, std::uint64_t frames);
  // dsp_cancel: releases the job with this id and stops its worker; any other id changes nothing.
  Result<Done> cancel(std::uint32_t id);
  // At shutdown: a running worker stops before its next slice instead of finishing a song nobody
  // will read. The job itself stays (the process is ending anyway).
  void stopWorkers();
  // When the page that owned the job goes away (a reload): stop its worker and free the slot, or
  // every later dsp_begin would answer "Another DSP job is active" until the program restarts.
  void releaseAll();

  Guarded<std::optional<DspJob>>& state() { return job_; }

 private:
  Guarded<std::optional<DspJob>> job_;
};

using DspProgress = std::function<void(std::uint8_t percent)>;
using DspWorker = std::function<Result<DspPlanes>(DspRun, const DspProgress&)>;

// The worker of dsp_run: the engine in slices of 24 frames, the cancel flag checked before the
// engine is made and before every slice, whole percents sent only when they grow (the last is 100).
// The engine's independent halves run on a second pool thread while the run lasts.
Result<DspPlanes> separateJob(DspRun run, const DspProgress& progress);

// dsp_run from the checks to the stored result. `spawn` puts the worker (and its helper) on a blocking thread;
// `done` is called exactly once, at once for a failed check, else from the worker's thread. An
// exception escaping the worker answers "DSP worker failed".
void runDspJob(Dsp& dsp, std::uint32_t id, DspProgress progress, const std::function<void(std::function<void()>)>& spawn,
               std::function<void(Result<Done>)> done, DspWorker worker = separateJob);

// dsp_fade: the engine's 33-point fade-in as 132 bytes of little-endian float32.
std::string dspFadeBytes();

}  // namespace varnok::host
