// Saving a 400 MiB project through project_chunk in 1 MiB chunks and committing it, against a plain
// sequential write of the same bytes to the same folder. Both end with the data on disk (fsync), so
// the ratio shows what the command path and the temporary file cost. Target: at least 70 %.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "services.h"

namespace varnok::host {
namespace {

constexpr std::size_t totalBytes = 400u << 20;

class PickedDialog : public DialogBackend {
 public:
  explicit PickedDialog(std::string path) : path_(std::move(path)) {}
  void show(const DialogRequest&, std::function<void(std::optional<std::string>)> done) override { done(path_); }

 private:
  std::string path_;
};

std::filesystem::path benchFolder() {
  const auto folder = std::filesystem::temp_directory_path() / ("varnok-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  return folder;
}

const std::string& chunkBytes() {
  static const std::string bytes = [] {
    std::string b(maxProjectChunk, '\0');
    std::uint32_t x = 1;
    for (auto& c : b) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    return b;
  }();
  return bytes;
}

CommandAnswer call(const CommandTable& table, Command command) {
  std::promise<CommandAnswer> promise;
  auto future = promise.get_future();
  table.route(std::move(command), [&promise](CommandAnswer a) { promise.set_value(std::move(a)); });
  return future.get();
}

void BM_ProjectSaveThroughCommands(benchmark::State& state) {
  const auto folder = benchFolder();
  const std::string path = (folder / "bench.varnok").string();
  HostServices host(std::make_shared<PickedDialog>(path), nullptr);
  const CommandHeaders json{{"content-type", "application/json"}};
  const CommandHeaders binary{{"content-type", "application/octet-stream"}};
  call(host.commands, Command("plugin:dialog|save", "{}", json));
  for (auto _ : state) {
    bool ok = call(host.commands, Command("project_begin", Json{{"path", path}}.dump(), json)).ok();
    // The page's chunks arrive as request bodies, so each one is a fresh copy here too.
    for (std::size_t at = 0; at < totalBytes && ok; at += maxProjectChunk) {
      ok = call(host.commands, Command("project_chunk", chunkBytes(), binary)).ok();
    }
    ok = ok && call(host.commands, Command("project_finish", R"({"commit":true})", json)).ok();
    if (!ok) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
  std::filesystem::remove_all(folder);
}

void BM_PlainSequentialWrite(benchmark::State& state) {
  const auto folder = benchFolder();
  const std::string path = (folder / "plain.varnok").string();
  for (auto _ : state) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    bool ok = fd >= 0;
    for (std::size_t at = 0; at < totalBytes && ok; at += maxProjectChunk) {
      ok = ::write(fd, chunkBytes().data(), maxProjectChunk) == static_cast<ssize_t>(maxProjectChunk);
    }
    ok = ok && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    if (!ok) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * totalBytes));
  std::filesystem::remove_all(folder);
}

BENCHMARK(BM_PlainSequentialWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);
BENCHMARK(BM_ProjectSaveThroughCommands)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Repetitions(3);

}  // namespace
}  // namespace varnok::host
