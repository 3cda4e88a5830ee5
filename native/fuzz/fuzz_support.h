#pragma once
// Shared by the fuzz targets that drive the host's command table: a scratch folder, dialogs that
// answer what the input asks for, and a call that waits for its answer.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "services.h"

namespace varnok::host::fuzzing {

// One folder per process, emptied before every input, so each run starts from the same files.
inline const std::filesystem::path& scratch() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("varnok-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
  }();
  return folder;
}

inline void resetScratch() {
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator(scratch(), error)) std::filesystem::remove_all(e.path(), error);
}

// Only names inside the scratch folder (and two harmless devices), never the rest of the machine.
inline std::string pickablePath(FuzzedDataProvider& in) {
  static const char* const names[] = {"a.varnok", "aA.varnok", "a%41.varnok", "100% mix.varnok", "song.wav",
                                      "Żółw.varnok", "sub/x.varnok", ".varnok-save-Ab3xZ9", "", "."};
  const auto i = in.ConsumeIntegralInRange<std::size_t>(0, std::size(names) + 1);
  if (i == std::size(names)) return "/dev/null";
  if (i == std::size(names) + 1) return "/dev/zero";
  return (scratch() / names[i]).string();
}

// Answers each dialog with the path (or cancel) queued from the input.
class FuzzDialogs : public DialogBackend {
 public:
  std::vector<std::optional<std::string>> answers;
  void show(const DialogRequest&, std::function<void(std::optional<std::string>)> done) override {
    std::optional<std::string> answer;
    if (!answers.empty()) {
      answer = answers.back();
      answers.pop_back();
    }
    done(answer);
  }
};

class DroppedChannels : public ChannelSink {
 public:
  void send(std::uint64_t, const Json&) override {}
};

// Every answer is 200 or a 400 with a text: anything else is a fault of the table or a handler.
inline void checkAnswer(const CommandAnswer& answer) {
  if (answer.status != 200 && answer.status != 400) std::abort();
  if (answer.status == 400 && answer.body.empty()) std::abort();
}

inline std::future<CommandAnswer> send(const CommandTable& table, Command command) {
  auto promise = std::make_shared<std::promise<CommandAnswer>>();
  auto future = promise->get_future();
  table.route(std::move(command), [promise](CommandAnswer a) { promise->set_value(std::move(a)); });
  return future;
}

}  // namespace varnok::host::fuzzing
