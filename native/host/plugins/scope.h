#pragma once
// The file-access scope: the exact paths the user picked in an open or save dialog during this run.
// The file-system commands and project_begin accept only these; a path the page makes up, or the
// picked one with another extension, is outside. Shared by the main thread and the blocking pool.
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace varnok::host {

class FileScope {
 public:
  void allow(std::string path) {
    std::lock_guard lock(mutex_);
    paths_.insert(std::move(path));
  }
  bool allows(std::string_view path) const {
    std::lock_guard lock(mutex_);
    return paths_.contains(path);
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> paths_;
};

}  // namespace varnok::host
