#pragma once
// What varnok-serve adds around the host's services so the page runs in a browser: dialogs that a
// test scripts instead of a person, and channels delivered as server-sent events.
//
//   POST /__varnok/dialog          {"path": "/tmp/a.varnok"} or {"path": null}: queues the answer of
//                                  the next open or save dialog (null = cancel). With nothing queued
//                                  a dialog answers as cancelled.
//   GET  /__varnok/dialog          {"shown": [...]}: every dialog shown so far, with its kind, title,
//                                  defaultPath and filters, oldest first.
//   GET  /__varnok/channel/<id>    text/event-stream: each message sent to channel <id>, one
//                                  `data:` event per message, in order. Messages sent before the
//                                  page subscribes wait for it.
//   POST /__varnok/channel/<id>    [message, ...]: sends each message to channel <id> as a host
//                                  service would, so tests can drive a page's channel directly.
//   POST /__varnok/fault           {"step": "begin" | "chunk" | "commit", "after": N}: the project
//                                  save service fails that step once, after N more successful
//                                  calls of it (default 0): creating the temporary file fails
//                                  with EACCES, a chunk write with ENOSPC, the commit's flush with
//                                  EIO. The service then behaves as it does on a real failure.
// These paths exist only in varnok-serve; the window delivers channel messages by evaluating the
// page's delivery function and shows real dialogs.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services.h"

namespace varnok::host {

class ScriptedDialogs : public DialogBackend {
 public:
  void script(std::optional<std::string> answer);
  Json shown() const;
  void show(const DialogRequest& request, std::function<void(std::optional<std::string>)> done) override;

 private:
  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;
  Json shown_ = Json::array();
};

class EventChannels : public ChannelSink {
 public:
  void send(std::uint64_t id, const Json& message) override;
  // Waits until channel `id` has a message or `close` is called; nullopt after close. Returns an
  // empty string when nothing came within about a second, so the caller can check its connection.
  std::optional<std::string> next(std::uint64_t id);
  void forget(std::uint64_t id);
  void close();

 private:
  static constexpr std::size_t maxQueued = 4096;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::uint64_t, std::deque<std::string>> queues_;
  bool closed_ = false;
};

// Scripted failures of the project save's system calls; each scripted fault fires once.
class SaveFaults {
 public:
  enum class Step { begin, chunk, commit };
  static std::optional<Step> parseStep(std::string_view name);
  void script(Step step, unsigned after);
  // True when this call of `step` is the one to fail (and the fault is used up).
  bool take(Step step);
  // The system calls with the faults in front; `this` must outlive the returned functions.
  SaveIo io();

 private:
  std::mutex mutex_;
  std::map<Step, std::deque<unsigned>> pending_;
};

class ServeHost {
 public:
  ServeHost();
  std::shared_ptr<ScriptedDialogs> dialogs;
  std::shared_ptr<EventChannels> channels;
  std::shared_ptr<SaveFaults> saveFaults;
  HostServices services;
};

}  // namespace varnok::host
