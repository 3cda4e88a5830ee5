// The host's command table as a hostile page drives it: sequences of up to 32 calls, each a command
// name (the table's, plug-in commands never granted, unknown ones), a JSON object of arguments
// built from the input or raw bytes, and the headers binary commands read. Dialogs answer with
// paths inside a scratch folder, so file commands really open, read and write there.
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"

using namespace varnok::host;

namespace {

const char* const commandNames[] = {
    "plugin:dialog|open", "plugin:dialog|save", "plugin:fs|open",  "plugin:fs|read",   "plugin:fs|write",
    "plugin:fs|write_file", "plugin:resources|close", "project_begin", "project_chunk", "project_finish",
    "dsp_begin",          "dsp_upload",         "dsp_run",         "dsp_read",         "dsp_cancel",
    "dsp_fade",           "content_name",       "plugin:fs|remove", "plugin:shell|open", "no_such_command",
};
const char* const argNames[] = {"path", "options", "rid", "len", "data", "commit", "id", "frames",
                                "rate", "minHz", "progress", "offset", "read", "write", "append", "create",
                                "createNew", "truncate", "title", "defaultPath", "filters", "extensions", "name"};

Json value(FuzzedDataProvider& in, int depth) {
  switch (in.ConsumeIntegralInRange(0, depth > 0 ? 8 : 6)) {
    case 0: return nullptr;
    case 1: return in.ConsumeBool();
    case 2: return in.ConsumeIntegral<std::int64_t>();
    case 3: return in.ConsumeIntegralInRange<std::uint64_t>(0, 70000);
    case 4: return in.ConsumeFloatingPoint<double>();  // NaN and infinities become null in the text
    case 5: return in.ConsumeRandomLengthString(64);
    case 6: return fuzzing::pickablePath(in);
    case 7: {
      Json a = Json::array();
      for (auto n = in.ConsumeIntegralInRange(0, 8); n > 0; --n) a.push_back(value(in, depth - 1));
      return a;
    }
    default: {
      Json o = Json::object();
      for (auto n = in.ConsumeIntegralInRange(0, 6); n > 0; --n)
        o[argNames[in.ConsumeIntegralInRange<std::size_t>(0, std::size(argNames) - 1)]] = value(in, depth - 1);
      return o;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  fuzzing::resetScratch();
  auto dialogs = std::make_shared<fuzzing::FuzzDialogs>();
  std::vector<std::future<CommandAnswer>> pending;
  {
    HostServices host(dialogs, std::make_shared<fuzzing::DroppedChannels>());
    for (int call = 0; call < 32 && in.remaining_bytes() > 0; ++call) {
      dialogs->answers = {in.ConsumeBool() ? std::optional(fuzzing::pickablePath(in)) : std::nullopt};
      const std::string name = in.ConsumeBool() ? commandNames[in.ConsumeIntegralInRange<std::size_t>(0, std::size(commandNames) - 1)]
                                                : in.ConsumeRandomLengthString(24);
      CommandHeaders headers;
      std::string body;
      switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0:
        case 1:
          headers["content-type"] = "application/json";
          // Strings from the input may be invalid UTF-8; the page's JSON never is, so they are replaced.
          body = value(in, 3).dump(-1, ' ', false, Json::error_handler_t::replace);
          break;
        case 2:
          headers["content-type"] = "application/octet-stream";
          body = in.ConsumeRandomLengthString(4096);
          if (in.ConsumeBool()) headers["path"] = fuzzing::pickablePath(in);
          if (in.ConsumeBool()) headers["options"] = value(in, 1).dump(-1, ' ', false, Json::error_handler_t::replace);
          break;
        default:
          headers["content-type"] = in.ConsumeRandomLengthString(32);
          body = in.ConsumeRandomLengthString(256);
          break;
      }
      auto answer = fuzzing::send(host.commands, Command{name, std::move(body), std::move(headers)});
      // Most calls are awaited in order, as the page awaits them; some are left in flight, so later
      // calls overlap running separations and saves.
      if (in.ConsumeBool()) {
        fuzzing::checkAnswer(answer.get());
      } else {
        pending.push_back(std::move(answer));
      }
    }
    host.pageLeft();
  }
  // The services are gone: every command left in flight has been answered, one way or another.
  for (auto& f : pending) fuzzing::checkAnswer(f.get());
  return 0;
}
