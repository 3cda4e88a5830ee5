#include "runtime/task_runtime.h"

#include <algorithm>

namespace varnok::host {

TaskRuntime::TaskRuntime(std::size_t maxThreads) : maxThreads_(std::max<std::size_t>(1, maxThreads)) {}

TaskRuntime::~TaskRuntime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskRuntime::spawnBlocking(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  // A queued task waits only while every allowed thread is busy.
  if (idle_ < queue_.size() && threads_.size() < maxThreads_) threads_.emplace_back([this] { work(); });
  wake_.notify_one();
}

void TaskRuntime::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    if (queue_.empty()) return;  // stopping, and nothing left to finish
    auto task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
    }
    task = nullptr;  // captured state (a Reply) is released before the next wait
    lock.lock();
  }
}

}  // namespace varnok::host
