/*
 * Implements varnok-serve's test doubles: dialogs answered from a script and logged, per-id
 * message queues drained by event streams, and counted faults that fail one save system call. Each
 * class guards its own state with its own mutex, and ServeHost passes all three into HostServices.
 */
#include "serve/serve_host.h"

#include <cerrno>
#include <chrono>

namespace varnok::host {

void ScriptedDialogs::script(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

Json ScriptedDialogs::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

void ScriptedDialogs::show(const DialogRequest& request, std::function<void(std::optional<std::string>)> done) {
  std::optional<std::string> answer;
  {
    std::lock_guard lock(mutex_);
    Json filters = Json::array();
    for (const auto& f : request.filters) filters.push_back({{"name", f.name}, {"extensions", f.extensions}});
    shown_.push_back({{"kind", request.kind == DialogRequest::Kind::open ? "open" : "save"},
                      {"title", request.title},
                      {"defaultPath", request.defaultPath},
                      {"filters", std::move(filters)}});
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  // done runs after the lock is released, so a callback that shows another dialog or scripts an
  // answer does not block on the non-recursive mutex_.
  done(std::move(answer));
}

void EventChannels::send(std::uint64_t id, const Json& message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // operator[] creates the queue on the first send, so messages sent before anyone subscribes
    // wait in it.
    auto& queue = queues_[id];
    if (queue.size() >= maxQueued) return;  // nobody is listening; keep memory bounded
    queue.push_back(message.dump());
  }
  wake_.notify_all();
}

std::optional<std::string> EventChannels::next(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  // The predicate also creates queues_[id] when it is absent; forget removes it once the stream
  // ends.
  wake_.wait_for(lock, std::chrono::seconds(1), [&] { return closed_ || !queues_[id].empty(); });
  if (closed_) return std::nullopt;
  auto& queue = queues_[id];
  // A timeout with nothing queued gives an empty string, which callers must tell apart from the
  // nullopt returned after close.
  if (queue.empty()) return std::string();
  std::string message = std::move(queue.front());
  queue.pop_front();
  return message;
}

void EventChannels::forget(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  queues_.erase(id);
}

void EventChannels::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify_all();
}

std::optional<SaveFaults::Step> SaveFaults::parseStep(std::string_view name) {
  if (name == "begin") return Step::begin;
  if (name == "chunk") return Step::chunk;
  if (name == "commit") return Step::commit;
  return std::nullopt;
}

void SaveFaults::script(Step step, unsigned after) {
  std::lock_guard lock(mutex_);
  pending_[step].push_back(after);
}

bool SaveFaults::take(Step step) {
  std::lock_guard lock(mutex_);
  auto& queue = pending_[step];
  if (queue.empty()) return false;
  // Example: script(chunk, 2) stores 2; the first two chunk calls lower it to 0 and pass, and the
  // third pops it and fails. Faults queued for one step fire in the order they were scripted.
  if (queue.front() > 0) {
    --queue.front();
    return false;
  }
  queue.pop_front();
  return true;
}

SaveIo SaveFaults::io() {
  SaveIo io;
  // Each wrapper captures the function the fresh SaveIo already held before replacing it, so any
  // call that is not the faulted one goes through unchanged.
  io.create = [this, create = io.create](const char* path, int flags, mode_t mode) {
    if (!take(Step::begin)) return create(path, flags, mode);
    errno = EACCES;
    return -1;
  };
  io.write = [this, write = io.write](int fd, const void* data, std::size_t size) -> ssize_t {
    if (!take(Step::chunk)) return write(fd, data, size);
    errno = ENOSPC;
    return -1;
  };
  // The first flush of a commit is the temporary file's; the folder's flush after the rename
  // would only be ignored.
  io.fsync = [this, fsync = io.fsync](int fd) {
    if (!take(Step::commit)) return fsync(fd);
    errno = EIO;
    return -1;
  };
  return io;
}

ServeHost::ServeHost()
    : dialogs(std::make_shared<ScriptedDialogs>()),
      channels(std::make_shared<EventChannels>()),
      saveFaults(std::make_shared<SaveFaults>()),
      services(dialogs, channels, saveFaults->io()) {}

}  // namespace varnok::host
