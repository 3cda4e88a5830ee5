#pragma once
// The open and save dialogs of the window: GTK's native file choosers (a desktop portal when one
// runs), modal to the window, with the page's filters and default path.
#include <gtk/gtk.h>

#include "plugins/dialog.h"

namespace varnok::host {

class GtkFileDialogs : public DialogBackend {
 public:
  void attach(GtkWindow* parent) { parent_ = parent; }
  void show(const DialogRequest& request, std::function<void(std::optional<std::string>)> done) override;

 private:
  GtkWindow* parent_ = nullptr;
};

}  // namespace varnok::host
