#pragma once
// Runs work on the GTK main thread from any thread. Callbacks run in the order they were posted.
#include <glib.h>

#include <functional>
#include <utility>

namespace varnok::host {

template <typename F>
void runOnMain(F&& f) {
  using Task = std::function<void()>;
  auto* task = new Task(std::forward<F>(f));
  // Default priority, not idle: an answer should not wait behind redraws. Sources of one priority
  // are dispatched in the order they were added.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        return G_SOURCE_REMOVE;
      },
      task, [](gpointer data) { delete static_cast<Task*>(data); });
}

}  // namespace varnok::host
