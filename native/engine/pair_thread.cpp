#include "engine/pair_thread.h"

namespace varnok::engine {

void PairThread::runPair(PairWork work, void* context) {
  {
    const std::lock_guard lock(mutex_);
    work_ = work;
    context_ = context;
    claimed_ = false;
    done_ = false;
    ++generation_;
  }
  posted_.notify_one();
  work(context, 0);
  std::unique_lock lock(mutex_);
  if (!claimed_) {
    claimed_ = true;
    lock.unlock();
    work(context, 1);
    return;
  }
  finished_.wait(lock, [this] { return done_; });
}

void PairThread::serve() {
  std::unique_lock lock(mutex_);
  std::uint64_t seen = generation_;
  for (;;) {
    posted_.wait(lock, [&] { return stopping_ || generation_ != seen; });
    if (stopping_) return;
    seen = generation_;
    if (claimed_) continue;
    claimed_ = true;
    const PairWork work = work_;
    void* const context = context_;
    lock.unlock();
    work(context, 1);
    lock.lock();
    done_ = true;
    finished_.notify_one();
  }
}

void PairThread::stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  posted_.notify_all();
}

}  // namespace varnok::engine
