#pragma once
// The file-system plug-in: plugin:fs|open, |read, |write, |write_file and plugin:resources|close,
// over paths in the file-access scope only. Open files are resources of the process, named by ids
// the page holds; closing the table (at exit) closes every file still open.
//
// Wire details the page relies on:
//   open        {path, options: {read, write, append, truncate, create, createNew}} -> resource id
//   read        {rid, len} -> up to len bytes, then the count read as 8 bytes big-endian (0 at the end)
//   write       {rid, data: [bytes]} -> the count written
//   write_file  binary body; headers `path` (UTF-8, percent-encoded by the page and decoded by the
//               transport) and optional `options`
//               ({append, create, createNew} as JSON) -> null
//   close       {rid} -> null
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "plugins/scope.h"
#include "router.h"

namespace varnok::host {

class Resources {
 public:
  // Closed when the last user lets go: a read in flight keeps its file even if the page closes it.
  struct OpenFile {
    explicit OpenFile(int f) : fd(f) {}
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd;
  };

  std::uint64_t add(int fd);
  std::shared_ptr<const OpenFile> find(std::uint64_t rid) const;  // null when unknown
  bool close(std::uint64_t rid);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint64_t, std::shared_ptr<const OpenFile>> files_;
  std::uint64_t next_ = 1;
};

void registerFsCommands(CommandTable& table, const FileScope& scope, Resources& resources);

}  // namespace varnok::host
