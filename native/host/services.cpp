#include "services.h"

namespace varnok::host {

HostServices::HostServices(std::shared_ptr<DialogBackend> dialogs, std::shared_ptr<ChannelSink> sink, SaveIo io)
    : channels(std::move(sink)), projectSave(io) {
  registerFsCommands(commands, scope, resources);
  registerDialogCommands(commands, std::move(dialogs), scope);
  // State objects: ProjectSave above. The DSP job service registers its state and its six commands
  // here (it needs `commands`, `runtime` and `channels`); until then their names are refused.
  registerProjectCommands(commands, projectSave, scope, runtime);
  // Platforms whose pickers hand out content URIs need this; desktop dialogs give paths only.
  commands.add("content_name", [](const Command&) { return CommandAnswer::null(); });
}

}  // namespace varnok::host
