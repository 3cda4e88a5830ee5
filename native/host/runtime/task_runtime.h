#pragma once
// The host's task runtime: a blocking pool for work that must not hold up the GTK main thread
// (a separation run, the flush and rename of a project). Threads are started on demand up to a cap
// and kept for reuse; the destructor finishes every queued task, then joins.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace varnok::host {

class TaskRuntime {
 public:
  explicit TaskRuntime(std::size_t maxThreads = 8);
  ~TaskRuntime();
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;

  // Runs `task` on a pool thread. An exception escaping it is swallowed by the pool: tasks answer
  // their commands through a Reply, whose loss answers the page by itself.
  void spawnBlocking(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  std::size_t maxThreads_;
  bool stopping_ = false;
};

}  // namespace varnok::host
