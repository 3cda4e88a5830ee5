#include "engine/pair_thread.h"

#include <chrono>

namespace varnok::engine {
namespace {

// How long a side polls before it sleeps: longer than the gap between two pairs of a running
// separation, short enough that a helper left waiting costs next to nothing.
constexpr auto spinTime = std::chrono::microseconds(200);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Polls `ready` for up to spinTime; true once it holds.
template <class Ready>
bool spinFor(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + spinTime;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      relax();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

}  // namespace

void PairThread::runPair(PairWork work, void* context) {
  work_ = work;
  context_ = context;
  done_.store(false, std::memory_order_relaxed);
  claimed_.store(false, std::memory_order_release);
  generation_.fetch_add(1, std::memory_order_release);
  {
    // Taken so a helper between its check and its sleep cannot miss the wake-up.
    const std::lock_guard lock(mutex_);
  }
  posted_.notify_one();
  work(context, 0);
  bool expected = false;
  if (claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) {
    work(context, 1);
    return;
  }
  const auto done = [this] { return done_.load(std::memory_order_acquire); };
  if (spinFor(done)) return;
  std::unique_lock lock(mutex_);
  finished_.wait(lock, done);
}

void PairThread::serve() {
  std::uint64_t seen = generation_.load(std::memory_order_acquire);
  const auto posted = [&] {
    return stopping_.load(std::memory_order_acquire) || generation_.load(std::memory_order_acquire) != seen;
  };
  for (;;) {
    if (!spinFor(posted)) {
      std::unique_lock lock(mutex_);
      posted_.wait(lock, posted);
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    seen = generation_.load(std::memory_order_acquire);
    bool expected = false;
    if (!claimed_.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) continue;
    work_(context_, 1);
    done_.store(true, std::memory_order_release);
    {
      const std::lock_guard lock(mutex_);
    }
    finished_.notify_one();
  }
}

void PairThread::stop() {
  stopping_.store(true, std::memory_order_release);
  {
    const std::lock_guard lock(mutex_);
  }
  posted_.notify_all();
}

}  // namespace varnok::engine
