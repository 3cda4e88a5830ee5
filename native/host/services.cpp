#include "services.h"

#include "dsp/dsp_commands.h"

namespace varnok::host {

HostServices::HostServices(std::shared_ptr<DialogBackend> dialogs, std::shared_ptr<ChannelSink> sink, SaveIo io)
    : channels(std::move(sink)), projectSave(io) {
  registerFsCommands(commands, scope, resources);
  registerDialogCommands(commands, std::move(dialogs), scope);
  // State objects: ProjectSave and Dsp, both owned above.
  registerProjectCommands(commands, projectSave, scope, runtime);
  registerDspCommands(commands, dsp, runtime, channels);
  // Platforms whose pickers hand out content URIs need this; desktop dialogs give paths only.
  commands.add("content_name", [](const Command&) { return CommandAnswer::null(); });
}

HostServices::~HostServices() { dsp.stopWorkers(); }

void HostServices::pageLeft() {
  dsp.releaseAll();
  // Dropping a pending save deletes its temporary file; the destination was never touched.
  projectSave.state().with([](std::optional<PendingSave>& pending) {
    pending.reset();
    return 0;
  });
}

}  // namespace varnok::host
