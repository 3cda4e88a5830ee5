/*
 * Serves the page's file commands on POSIX descriptors. plugin:fs|open checks the path against the
 * FileScope, opens it with flags built from the page's options and stores the descriptor in
 * Resources under a numeric id; read and write reach the file only through that id, and
 * plugin:resources|close drops the entry, whose OpenFile destructor closes the descriptor.
 * write_file instead takes its path and options from headers and the bytes from a binary body,
 * opening, writing and closing in one call. Failures come back as text answers, system ones built
 * from errno.
 */
#include "plugins/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>


namespace varnok::host {
namespace {

std::string systemError(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string invalidArg(const Command& cmd, std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command " + cmd.name;
}

std::string forbidden(std::string_view path) { return "forbidden path: " + std::string(path); }

// open(2) flags from the page's options; nullopt when they ask for no access at all.
std::optional<int> openFlags(const Json& options) {
  // A key counts only when it holds a boolean; a missing or other-typed value takes the fallback.
  auto flag = [&](const char* key, bool fallback) {
    return options.is_object() && options.contains(key) && options[key].is_boolean() ? options[key].get<bool>()
                                                                                       : fallback;
  };
  // Reading is on by default only for absent, non-object or empty options: {} opens O_RDONLY,
  // while {"write":true} opens write-only.
  const bool read = flag("read", !options.is_object() || options.empty());
  const bool append = flag("append", false);
  // append implies write, so {"append":true} alone opens O_WRONLY|O_APPEND.
  const bool write = flag("write", false) || append;
  if (!read && !write) return std::nullopt;
  int flags = O_CLOEXEC | (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
  if (append) flags |= O_APPEND;
  if (write && flag("truncate", false)) flags |= O_TRUNC;
  // createNew wins over create and adds O_EXCL, so open fails with EEXIST on an existing file;
  // both are ignored unless writing.
  if (write && flag("createNew", false)) {
    flags |= O_CREAT | O_EXCL;
  } else if (write && flag("create", false)) {
    flags |= O_CREAT;
  }
  return flags;
}

// Writes all of `data`; errno of the failure otherwise.
int writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      // An interrupted write retries the same remaining bytes; a partial write only advances past
      // what was written.
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// The bytes a read of `len` can give: no more than the file has left past its offset (a huge `len`
// on a small file must not reserve memory it will never fill), and never so much that the count
// appended after the data overflows the size. Files of unknown size (pipes, devices) get `len`
// up to one read buffer's worth.
std::size_t readSize(int fd, std::uint64_t len) {
  constexpr std::uint64_t unknownSizeCap = 1 << 20;
  // Leaves room for the 8-byte count readFile appends, so want + 8 cannot overflow size_t.
  std::uint64_t cap = std::min<std::uint64_t>(len, std::numeric_limits<std::size_t>::max() - 8);
  struct stat info {};
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && at >= 0) {
    // An offset at or past the end gives 0: a 100-byte file at offset 120 reads nothing.
    const auto left = info.st_size > at ? static_cast<std::uint64_t>(info.st_size - at) : 0;
    cap = std::min(cap, left);
  } else {
    cap = std::min(cap, unknownSizeCap);
  }
  return static_cast<std::size_t>(cap);
}

CommandAnswer openFile(const Command& cmd, const FileScope& scope, Resources& resources) {
  const auto path = stringArg(cmd.args(), "path");
  if (!path) return CommandAnswer::error(invalidArg(cmd, "path"));
  const Json options = cmd.args().value("options", Json::object());
  if (!scope.allows(*path)) return CommandAnswer::error(forbidden(*path));
  const auto flags = openFlags(options);
  if (!flags) return CommandAnswer::error(invalidArg(cmd, "options"));
  const int fd = ::open(path->c_str(), *flags, 0666);
  if (fd < 0) return CommandAnswer::error(systemError(errno));
  return CommandAnswer::json(resources.add(fd));
}

CommandAnswer readFile(const Command& cmd, Resources& resources) {
  const auto rid = uintArg(cmd.args(), "rid");
  if (!rid) return CommandAnswer::error(invalidArg(cmd, "rid"));
  const auto len = uintArg(cmd.args(), "len");
  if (!len) return CommandAnswer::error(invalidArg(cmd, "len"));
  // find hands back a shared_ptr, so a close of this id during the read does not close the
  // descriptor under it.
  const auto file = resources.find(*rid);
  if (!file) return CommandAnswer::error("resource id " + std::to_string(*rid) + " is invalid");
  const int fd = file->fd;
  const std::size_t want = readSize(fd, *len);
  // Eight spare bytes at the end hold the count written after the data.
  std::string out(want + 8, '\0');
  std::size_t got = 0;
  // Fills the request unless the file ends first, so a short count always means the end is near
  // and 0 means it was reached.
  while (got < want) {
    const ssize_t n = ::read(fd, out.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CommandAnswer::error(systemError(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got + 8);
  // The count follows the data as a big-endian 64-bit integer: 300 bytes read end with 00 00 00 00
  // 00 00 01 2C.
  for (int i = 0; i < 8; ++i) out[got + i] = static_cast<char>((static_cast<std::uint64_t>(got) >> (56 - 8 * i)) & 0xff);
  return CommandAnswer::bytes(std::move(out));
}

CommandAnswer writeFile(const Command& cmd, Resources& resources) {
  const auto rid = uintArg(cmd.args(), "rid");
  if (!rid) return CommandAnswer::error(invalidArg(cmd, "rid"));
  const Json& data = cmd.args().value("data", Json());
  if (!data.is_array()) return CommandAnswer::error(invalidArg(cmd, "data"));
  std::string bytes;
  bytes.reserve(data.size());
  for (const Json& b : data) {
    // Each element must be an integer from 0 to 255; one bad element rejects the whole write
    // before any byte reaches the file.
    if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255) return CommandAnswer::error(invalidArg(cmd, "data"));
    bytes += static_cast<char>(b.get<std::uint64_t>());
  }
  const auto file = resources.find(*rid);
  if (!file) return CommandAnswer::error("resource id " + std::to_string(*rid) + " is invalid");
  if (const int error = writeAll(file->fd, bytes)) return CommandAnswer::error(systemError(error));
  // On success the count answered always equals the array's length, since writeAll either writes
  // everything or fails.
  return CommandAnswer::json(bytes.size());
}

CommandAnswer writeWholeFile(const Command& cmd, const FileScope& scope) {
  if (!cmd.binary()) return CommandAnswer::error("expected a binary body for command " + cmd.name);
  // Decoded once already, by the transport (see headerValueDecoded).
  const std::string path(cmd.header("path"));
  if (path.empty()) return CommandAnswer::error(invalidArg(cmd, "path"));
  Json options = Json::object();
  // An absent options header means defaults; a present one must parse to a JSON object or the
  // command fails.
  if (const auto text = cmd.header("options"); !text.empty()) {
    options = Json::parse(text, nullptr, false);
    if (!options.is_object()) return CommandAnswer::error(invalidArg(cmd, "options"));
  }
  if (!scope.allows(path)) return CommandAnswer::error(forbidden(path));
  const bool append = options.value("append", false);
  // Without append the file is truncated, and create defaults to true here, unlike plugin:fs|open
  // where it defaults to false.
  int flags = O_WRONLY | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  if (options.value("createNew", false)) {
    flags |= O_CREAT | O_EXCL;
  } else if (options.value("create", true)) {
    flags |= O_CREAT;
  }
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return CommandAnswer::error(systemError(errno));
  int error = writeAll(fd, cmd.body);
  // The descriptor is always closed; a close failure is reported only when the write succeeded, so
  // the first error wins.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return CommandAnswer::error(systemError(error));
  return CommandAnswer::null();
}

}  // namespace

Resources::OpenFile::~OpenFile() { ::close(fd); }

// Each add takes the current next_ and steps it, so add never hands out an id twice, even after
// that id is closed.
std::uint64_t Resources::add(int fd) {
  // The descriptor belongs to the shared OpenFile and is closed when the last holder, map entry or
  // reader, lets go.
  auto file = std::make_shared<const OpenFile>(fd);
  std::lock_guard lock(mutex_);
  files_.emplace(next_, std::move(file));
  return next_++;
}

std::shared_ptr<const Resources::OpenFile> Resources::find(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(rid);
  return it == files_.end() ? nullptr : it->second;
}

// False for an unknown or already closed id, which the close command turns into an error.
bool Resources::close(std::uint64_t rid) {
  std::lock_guard lock(mutex_);
  return files_.erase(rid) > 0;
}

std::size_t Resources::size() const {
  std::lock_guard lock(mutex_);
  return files_.size();
}

void registerFsCommands(CommandTable& table, const FileScope& scope, Resources& resources) {
  // Every handler captures scope and resources by reference, so both must outlive the table's use
  // of these commands.
  table.add("plugin:fs|open", [&](const Command& cmd) { return openFile(cmd, scope, resources); });
  table.add("plugin:fs|read", [&](const Command& cmd) { return readFile(cmd, resources); });
  table.add("plugin:fs|write", [&](const Command& cmd) { return writeFile(cmd, resources); });
  table.add("plugin:fs|write_file", [&](const Command& cmd) { return writeWholeFile(cmd, scope); });
  table.add("plugin:resources|close", [&](const Command& cmd) {
    const auto rid = uintArg(cmd.args(), "rid");
    if (!rid) return CommandAnswer::error(invalidArg(cmd, "rid"));
    if (!resources.close(*rid)) return CommandAnswer::error("resource id " + std::to_string(*rid) + " is invalid");
    return CommandAnswer::null();
  });
}

}  // namespace varnok::host
