#pragma once
// httplib's task queue for varnok-serve: a thread per connection, up to a limit. httplib's own pool
// has a fixed few threads, each held for a connection's whole life, so a handful of event streams
// or slow uploads would leave commands waiting.
#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace varnok::host {

class ConnectionThreads : public httplib::TaskQueue {
 public:
  explicit ConnectionThreads(std::size_t limit) : limit_(limit) {}
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> task) override;
  // Runs what is queued, then joins every thread.
  void shutdown() override;

 private:
  void work(std::list<std::thread>::iterator self, std::function<void()> task);
  void joinFinished(std::unique_lock<std::mutex>& lock);

  const std::size_t limit_;
  std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> waiting_;
  std::list<std::thread> threads_;
  std::vector<std::list<std::thread>::iterator> finished_;
  std::size_t running_ = 0;
};

}  // namespace varnok::host
