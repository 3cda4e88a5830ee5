#include "project/project_save.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>
#include <variant>

namespace varnok::host {
namespace {

constexpr const char* chooseProject = "Choose a VAR-NOK project in the save dialog";
constexpr const char* unavailable = "Save unavailable";
constexpr const char* nothingPending = "No project is being saved";

std::string systemError(int error) { return std::error_code(error, std::generic_category()).message(); }

bool hasProjectExtension(const std::filesystem::path& path) {
  const std::string ext = path.extension().string();
  if (ext.size() != 7) return false;
  constexpr std::string_view want = ".varnok";
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

// Temporary files are ".varnok-save-" and six random characters, so a sweep knows them for the
// studio's. A save holds an exclusive flock(2) on its file from creation through the rename; the
// kernel drops it when the process dies, so a file of that name nobody holds is a save that can no
// longer finish (a killed or crashed process).
constexpr std::string_view temporaryPrefix = ".varnok-save-";
constexpr std::size_t temporaryRandom = 6;
constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

bool isTemporaryName(std::string_view name) {
  return name.size() == temporaryPrefix.size() + temporaryRandom && name.starts_with(temporaryPrefix) &&
         name.substr(temporaryPrefix.size()).find_first_not_of(letters) == std::string_view::npos;
}

// Removes the temporary files in `folder` that no running save holds. Best effort: a folder that
// cannot be listed, or a file that cannot be opened, is left as it is.
void removeStaleTemporaries(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!isTemporaryName(name)) continue;
    const std::string path = it->path().string();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {}, named {};
    // Only a regular file whose lock is free, still under the name it was opened by (a committed
    // save's file has become the destination and must not be touched through an old name).
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  }
}

// A new temporary file in `folder`, created exclusively and locked, with the usual file mode or
// with the mode of the file it will replace, so a private project stays private.
std::variant<PendingSave, std::string> createTemporary(const std::string& destination,
                                                        const std::filesystem::path& folder, const SaveIo& io) {
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
  int error = EEXIST;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    std::string name(temporaryPrefix);
    for (std::size_t i = 0; i < temporaryRandom; ++i) name += letters[pick(random)];
    const std::string path = (folder / name).string();
    const int fd = io.create(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      error = errno;
      continue;
    }
    // A sweep of another process took the lock between the creation and here: the file is
    // theirs to delete now, so this save takes another name.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      error = EEXIST;
      continue;
    }
    struct stat existing {};
    if (::stat(destination.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) ::fchmod(fd, existing.st_mode & 07777);
    return PendingSave(destination, path, fd);
  }
  return systemError(error);
}

std::string pageOf(const Command& cmd) { return std::string(cmd.header(pageHeader)); }

// The pending save if it is this command's page's; another page's save is none of its business.
PendingSave* ownSave(std::optional<PendingSave>& pending, const Command& cmd) {
  return pending && pending->owner() == pageOf(cmd) ? &*pending : nullptr;
}

CommandAnswer begin(const Command& cmd, ProjectSave& save, const FileScope& scope) {
  const auto path = stringArg(cmd.args(), "path");
  if (!path) return CommandAnswer::error("invalid args `path` for command " + cmd.name);
  const std::filesystem::path destination(*path);
  if (!hasProjectExtension(destination) || !scope.allows(*path)) return CommandAnswer::error(chooseProject);
  const std::filesystem::path folder = destination.parent_path();
  if (folder.empty() || !destination.has_filename()) return CommandAnswer::error("Invalid destination");
  const auto answer = save.state().with([&](std::optional<PendingSave>& pending) {
    const auto now = save.io().now();
    if (pending) {
      if (now - pending->heard() < abandonedAfter) return CommandAnswer::error("Another save is in progress");
      pending.reset();  // abandoned: its file goes, its page (if any) can no longer finish it
    }
    removeStaleTemporaries(folder);
    auto created = createTemporary(*path, folder, save.io());
    if (auto* text = std::get_if<std::string>(&created)) return CommandAnswer::error(std::move(*text));
    pending.emplace(std::move(std::get<PendingSave>(created)));
    pending->heardFrom(pageOf(cmd), now);
    return CommandAnswer::null();
  });
  return answer ? *answer : CommandAnswer::error(unavailable);
}

CommandAnswer chunk(const Command& cmd, ProjectSave& save) {
  if (!cmd.binary()) return CommandAnswer::error("Expected a binary project chunk");
  if (cmd.body.empty() || cmd.body.size() > maxProjectChunk) return CommandAnswer::error("Invalid project chunk size");
  // Written under the lock, so chunks land in the order they arrive.
  const auto answer = save.state().with([&](std::optional<PendingSave>& pending) {
    PendingSave* own = ownSave(pending, cmd);
    if (!own) return CommandAnswer::error(nothingPending);
    std::string_view data = cmd.body;
    while (!data.empty()) {
      const ssize_t n = save.io().write(own->fd(), data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return CommandAnswer::error(systemError(n < 0 ? errno : EIO));
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    own->heardFrom(own->owner(), save.io().now());
    return CommandAnswer::null();
  });
  return answer ? *answer : CommandAnswer::error(unavailable);
}

CommandAnswer finish(const Command& cmd, ProjectSave& save) {
  const auto commit = boolArg(cmd.args(), "commit");
  if (!commit) return CommandAnswer::error("invalid args `commit` for command " + cmd.name);
  // Taken out for both values, so a new save may begin while this one is still being committed.
  auto taken = save.state().with([&cmd](std::optional<PendingSave>& pending) {
    std::optional<PendingSave> out;
    if (ownSave(pending, cmd)) {
      out.emplace(std::move(*pending));
      pending.reset();
    }
    return out;
  });
  if (!taken) return CommandAnswer::error(unavailable);
  if (!*commit) return CommandAnswer::null();  // dropping the taken save deletes its file
  if (!*taken) return CommandAnswer::error(nothingPending);
  if (auto error = (*taken)->commit(save.io())) return CommandAnswer::error(std::move(*error));
  return CommandAnswer::null();
}

}  // namespace

PendingSave::PendingSave(PendingSave&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      committed_(std::exchange(other.committed_, true)) {}

PendingSave::~PendingSave() {
  // Deleted while still locked, so a sweep never finds it free under its name.
  if (!committed_) ::unlink(temporary_.c_str());
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> PendingSave::commit(const SaveIo& io) {
  int error = 0;
  if (io.fsync(fd_) != 0) error = errno;
  // The duplicate keeps the file's lock (which belongs to the open file, not the descriptor) through
  // the rename, so no sweep takes the file for abandoned once the close has been checked.
  const int lock = ::dup(fd_);
  const int closed = ::close(std::exchange(fd_, -1));
  if (error == 0 && closed != 0) error = errno;
  if (error == 0 && io.rename(temporary_.c_str(), destination_.c_str()) != 0) error = errno;
  if (lock >= 0) ::close(lock);
  if (error != 0) return systemError(error);  // the destructor deletes the temporary file
  committed_ = true;
  // The new content is in place: an error answer now would tell the page the old file is still
  // there. Flushing the folder (so the rename survives a power loss) is therefore best effort; a
  // folder the user may write but not list cannot even be opened for it.
  const std::string folder = std::filesystem::path(destination_).parent_path().string();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    io.fsync(dir);
    ::close(dir);
  }
  return std::nullopt;
}

void registerProjectCommands(CommandTable& table, ProjectSave& save, const FileScope& scope, TaskRuntime& runtime) {
  auto onPool = [&runtime](auto work) {
    return [&runtime, work](Command cmd, Reply reply) {
      runtime.spawnBlocking([work, cmd = std::move(cmd), reply] {
        try {
          reply(work(cmd));
        } catch (...) {
          reply(CommandAnswer::error("command " + cmd.name + " failed"));
        }
      });
    };
  };
  table.addAsync("project_begin", onPool([&save, &scope](const Command& cmd) { return begin(cmd, save, scope); }));
  table.addAsync("project_chunk", onPool([&save](const Command& cmd) { return chunk(cmd, save); }));
  table.addAsync("project_finish", onPool([&save](const Command& cmd) { return finish(cmd, save); }));
}

}  // namespace varnok::host
