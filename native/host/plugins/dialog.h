#pragma once
// The file-dialog plug-in: plugin:dialog|open and plugin:dialog|save. The dialog itself is the
// transport's (a GTK file chooser in the window, a scripted answer in varnok-serve); a path the user
// picks joins the file-access scope until the process ends.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/scope.h"
#include "router.h"

namespace varnok::host {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "varnok", "wav"
};

struct DialogRequest {
  enum class Kind { open, save } kind = Kind::open;
  std::string title;
  std::string defaultPath;  // a file name or a full path; empty when not given
  std::vector<FileFilter> filters;
};

class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // Shows the dialog on the calling thread's loop and calls `done` exactly once: the chosen path,
  // or nullopt when the user cancels.
  virtual void show(const DialogRequest& request, std::function<void(std::optional<std::string>)> done) = 0;
};

void registerDialogCommands(CommandTable& table, std::shared_ptr<DialogBackend> backend, FileScope& scope);

}  // namespace varnok::host
