#pragma once
// ProjectSave: streams a project into a temporary file beside the destination and replaces the
// destination only on commit (project_begin, project_chunk, project_finish). At most one save is
// pending; its temporary file is deleted by every failure, every abort, and when the service goes
// away with the save still pending (the process ending). A process killed mid-save cannot delete
// its file, so each save begins by removing the studio's temporary files in its folder that no
// running save holds (each save keeps its file locked until the rename).
//
// The commit: fsync the temporary file, close it, rename it over the destination (atomic within a
// folder, which is why the temporary file lives there), then fsync the folder so the rename itself
// survives a crash.
//
// One server may serve several pages, and a page can go away mid-save. A save belongs to the page
// that began it (the page's id travels with every command in the `X-Varnok-Page` header): chunks
// and finishes of any other page never touch it. It ends when its page says it is leaving, when the
// window loads a new page, or, for a page that vanished without a word, when a new save begins after
// it has heard nothing for `abandonedAfter` (a live page sends its chunks back to back; if one was
// only slow, its next command is refused and its save fails whole, with no file damaged).
#include <fcntl.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "plugins/scope.h"
#include "router.h"
#include "runtime/guarded.h"
#include "runtime/task_runtime.h"

namespace varnok::host {

inline constexpr std::size_t maxProjectChunk = 1048576;
inline constexpr std::chrono::seconds abandonedAfter{30};
// The header that names the page a command comes from; commands without it come from "no page".
inline constexpr std::string_view pageHeader = "x-varnok-page";

// The system calls a save makes, replaceable so tests (and varnok-serve's scripted faults) can fail
// each step. Each sets errno when it fails, as the system call does.
struct SaveIo {
  std::function<ssize_t(int, const void*, std::size_t)> write = ::write;
  std::function<int(int)> fsync = ::fsync;
  std::function<int(const char*, const char*)> rename = ::rename;
  // Creates the temporary file (open(2) with O_CREAT | O_EXCL).
  std::function<int(const char*, int, mode_t)> create = [](const char* path, int flags, mode_t mode) {
    return ::open(path, flags, mode);
  };
  // The clock that tells an abandoned save from a running one.
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class PendingSave {
 public:
  PendingSave(std::string destination, std::string temporary, int fd)
      : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(fd) {}
  PendingSave(PendingSave&& other) noexcept;
  PendingSave& operator=(PendingSave&&) = delete;
  ~PendingSave();  // closes and deletes the temporary file unless committed

  const std::string& destination() const { return destination_; }
  const std::string& temporary() const { return temporary_; }
  int fd() const { return fd_; }
  // The page that began the save, and when it was last heard of.
  const std::string& owner() const { return owner_; }
  std::chrono::steady_clock::time_point heard() const { return heard_; }
  void heardFrom(std::string owner, std::chrono::steady_clock::time_point at) {
    owner_ = std::move(owner);
    heard_ = at;
  }
  // Flush, close, rename, flush the folder. The error text on failure, with the temporary file gone.
  std::optional<std::string> commit(const SaveIo& io);

 private:
  std::string destination_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
  std::string owner_;
  std::chrono::steady_clock::time_point heard_{};
};

class ProjectSave {
 public:
  explicit ProjectSave(SaveIo io = {}) : io_(io) {}
  Guarded<std::optional<PendingSave>>& state() { return pending_; }
  const SaveIo& io() const { return io_; }

 private:
  SaveIo io_;
  Guarded<std::optional<PendingSave>> pending_;
};

// project_begin, project_chunk and project_finish, each completed on the runtime's blocking pool.
void registerProjectCommands(CommandTable& table, ProjectSave& save, const FileScope& scope, TaskRuntime& runtime);

}  // namespace varnok::host
