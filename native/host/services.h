#pragma once
// The host's services and command table, built in start-up order: the file-system and file-dialog
// plug-ins, the state objects, then the program's own commands. Every transport (the window,
// varnok-serve, the tests) builds one of these and routes POST /ipc/<name> to `commands`.
#include <memory>

#include "dsp/dsp.h"
#include "plugins/dialog.h"
#include "plugins/fs.h"
#include "plugins/scope.h"
#include "project/project_save.h"
#include "router.h"
#include "runtime/channel.h"
#include "runtime/task_runtime.h"

namespace varnok::host {

class HostServices {
 public:
  HostServices(std::shared_ptr<DialogBackend> dialogs, std::shared_ptr<ChannelSink> channels, SaveIo io = {});
  // Stops a running separation first, so closing the window does not wait for it.
  ~HostServices();

  // The page is being replaced (reloaded): what it left unfinished can never be finished by it.
  void pageLeft();
  HostServices(const HostServices&) = delete;
  HostServices& operator=(const HostServices&) = delete;

  CommandTable commands;
  FileScope scope;
  Resources resources;
  std::shared_ptr<ChannelSink> channels;
  ProjectSave projectSave;
  Dsp dsp;
  // Declared last so it is destroyed first: its threads finish before the state they use goes away.
  TaskRuntime runtime;
};

}  // namespace varnok::host
