/*
 * Runs each httplib connection task on its own thread, up to limit_ at once; extra tasks wait in
 * waiting_ for the next thread whose task ends. A thread that finds nothing waiting records its
 * list iterator in finished_ and exits, and the next enqueue or shutdown joins it outside the
 * lock.
 */
#include "serve/connection_threads.h"

namespace varnok::host {

void ConnectionThreads::enqueue(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  joinFinished(lock);
  if (running_ >= limit_) {
    waiting_.push_back(std::move(task));
    return;
  }
  ++running_;
  threads_.emplace_back();
  // The lock is held until *self is assigned, so work() cannot hand self to finished_ before the
  // thread object is stored there.
  const auto self = std::prev(threads_.end());
  *self = std::thread([this, self, task = std::move(task)]() mutable { work(self, std::move(task)); });
}

void ConnectionThreads::work(std::list<std::thread>::iterator self, std::function<void()> task) {
  for (;;) {
    task();
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
      --running_;
      finished_.push_back(self);
      idle_.notify_all();
      return;
    }
    task = std::move(waiting_.front());
    waiting_.pop_front();
  }
}

// Threads that have returned from work() are joined by whoever holds the lock next.
void ConnectionThreads::joinFinished(std::unique_lock<std::mutex>& lock) {
  auto done = std::move(finished_);
  finished_.clear();
  if (done.empty()) return;
  std::vector<std::thread> joinable;
  for (auto it : done) {
    joinable.push_back(std::move(*it));
    threads_.erase(it);
  }
  lock.unlock();
  for (std::thread& t : joinable) t.join();
  lock.lock();
}

void ConnectionThreads::shutdown() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
  joinFinished(lock);
}

}  // namespace varnok::host
