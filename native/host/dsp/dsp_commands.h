#pragma once
// The DSP job service's six commands in the host's command table.
#include <memory>

#include "dsp/dsp.h"
#include "router.h"
#include "runtime/channel.h"
#include "runtime/task_runtime.h"

namespace varnok::host {

// dsp_begin, dsp_upload, dsp_read, dsp_cancel and dsp_fade answer at once; dsp_run answers when its
// worker on `runtime`'s blocking pool ends, sending whole percents to its `progress` channel.
// `dsp` and `runtime` must outlive the table's use.
void registerDspCommands(CommandTable& table, Dsp& dsp, TaskRuntime& runtime, std::shared_ptr<ChannelSink> channels);

}  // namespace varnok::host
