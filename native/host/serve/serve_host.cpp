#include "serve/serve_host.h"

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
  done(std::move(answer));
}

void EventChannels::send(std::uint64_t id, const Json& message) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    auto& queue = queues_[id];
    if (queue.size() >= maxQueued) return;  // nobody is listening; keep memory bounded
    queue.push_back(message.dump());
  }
  wake_.notify_all();
}

std::optional<std::string> EventChannels::next(std::uint64_t id) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, std::chrono::seconds(1), [&] { return closed_ || !queues_[id].empty(); });
  if (closed_) return std::nullopt;
  auto& queue = queues_[id];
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

ServeHost::ServeHost()
    : dialogs(std::make_shared<ScriptedDialogs>()),
      channels(std::make_shared<EventChannels>()),
      services(dialogs, channels) {}

}  // namespace varnok::host
