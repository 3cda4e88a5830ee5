#pragma once
// Guarded<T>: a value behind a mutex that is poisoned when code holding the lock throws, so later
// users learn the state may be half-changed ("DSP state unavailable", "Save unavailable") instead
// of trusting it.
//
//   Guarded<Jobs> jobs;
//   auto answer = jobs.with([&](Jobs& j) { ...; return CommandAnswer::null(); });  // nullopt if poisoned
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace varnok::host {

template <typename T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  // Runs f(value) under the lock and returns its result, or nullopt without running f when the lock
  // is poisoned. An exception from f poisons the lock and propagates.
  template <typename F>
  auto with(F&& f) -> std::optional<std::invoke_result_t<F, T&>> {
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::nullopt;
    try {
      return std::forward<F>(f)(value_);
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() const {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace varnok::host
