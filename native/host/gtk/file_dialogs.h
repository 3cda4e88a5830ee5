#pragma once
// The open and save dialogs of the window: GTK's native file choosers (a desktop portal when one
// runs), modal to the window, with the page's filters and default path.
#include <gtk/gtk.h>

#include <deque>
#include <optional>
#include <string>

#include "plugins/dialog.h"

namespace varnok::host {

class GtkFileDialogs : public DialogBackend {
 public:
  void attach(GtkWindow* parent) { parent_ = parent; }
  void show(const DialogRequest& request, std::function<void(std::optional<std::string>)> done) override;
  // Test hook of the window's smoke test: the next dialogs answer with these paths, in order,
  // without showing anything. A product run never scripts an answer.
  void script(std::optional<std::string> answer) { scripted_.push_back(std::move(answer)); }

 private:
  GtkWindow* parent_ = nullptr;
  std::deque<std::optional<std::string>> scripted_;
};

}  // namespace varnok::host
