#pragma once
// A PairRunner whose second half runs on one other thread. The caller decides where that thread
// comes from: serve() is the helper's loop, to be run on a thread of the caller's pool (or a thread
// of its own); stop() ends it. If the helper has not picked a half up by the time the caller's
// half is done (a busy pool, a late start, a loaded machine), the caller runs it itself, so a
// missing helper costs speed, never progress.
//
// Both sides spin for a moment before they sleep: the separator posts a pair every half
// millisecond or so, and waking a sleeping thread costs tens of microseconds on a virtual machine,
// twice per pair, which was a fifth of the run. The spin is short, so an idle helper still sleeps.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "engine/pair.h"

namespace varnok::engine {

class PairThread final : public PairRunner {
 public:
  void runPair(PairWork work, void* context) override;
  // The helper's loop: returns after stop().
  void serve();
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable posted_, finished_;
  // Written by runPair before it releases the pair through claimed_.
  PairWork work_ = nullptr;
  void* context_ = nullptr;
  std::atomic<std::uint64_t> generation_{0};
  std::atomic<bool> claimed_{true}, done_{true}, stopping_{false};
};

// A PairThread with a thread of its own for the lifetime of the object (the command-line tool).
class OwnPairThread {
 public:
  OwnPairThread() : thread_([this] { pair_.serve(); }) {}
  ~OwnPairThread() {
    pair_.stop();
    thread_.join();
  }
  OwnPairThread(const OwnPairThread&) = delete;
  OwnPairThread& operator=(const OwnPairThread&) = delete;
  PairRunner& runner() { return pair_; }

 private:
  PairThread pair_;
  std::thread thread_;
};

}  // namespace varnok::engine
