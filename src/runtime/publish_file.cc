#include "runtime/publish_file.h"

#include <errno.h>

namespace tarnmere {

namespace {

std::string WithoutTrailingSeparator(const std::string& dir) {
  if (dir.size() > 1 && dir.back() == '/') return dir.substr(0, dir.size() - 1);
  return dir.empty() ? "." : dir;
}

}  // namespace

std::string PathInDirectory(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::optional<std::string> PublishFile(FileSystem& fs, const std::string& dir,
                                       const std::string& temp_name, const NameSequence& names,
                                       uint32_t max_tries, int* error, bool sync_dir) {
  const std::string temp = PathInDirectory(dir, temp_name);
  int last_error = EEXIST;
  for (uint32_t attempt = 0; attempt < max_tries; ++attempt) {
    std::string name = names(attempt);
    last_error = 0;
    // One step, never replacing the target: a file either still has its
    // temporary name or has its final one, which tells a later run whether
    // it was published.
    if (fs.RenameNoReplace(temp, PathInDirectory(dir, name), &last_error)) {
      if (sync_dir) fs.SyncDirectory(WithoutTrailingSeparator(dir));
      return name;
    }
    if (last_error != EEXIST) break;
  }
  if (error) *error = last_error;
  return std::nullopt;
}

}  // namespace tarnmere
