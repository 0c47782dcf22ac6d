// Publishing a finished file under a name of its own without ever replacing
// a file that has that name already: whatever a reader finds under the
// final name is complete, and no earlier output is overwritten, even when
// another program creates a file of the same name at the same moment.
#ifndef TARNMERE_RUNTIME_PUBLISH_FILE_H_
#define TARNMERE_RUNTIME_PUBLISH_FILE_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "runtime/file_system.h"

namespace tarnmere {

// The name to try at the given try (0 first).
using NameSequence = std::function<std::string(uint32_t attempt)>;

// Moves the file dir/temp_name (written and synced by the caller) to the
// first name of names that is free, trying at most max_tries of them, in
// one step that never replaces a file, then syncs dir. Returns the name used; nullopt with
// *error (EEXIST when every name tried was taken) when none could be
// given, and temp_name is then left as it was. A caller publishing several
// files may leave out the directory sync (sync_dir false) and sync once
// after the last.
std::optional<std::string> PublishFile(FileSystem& fs, const std::string& dir,
                                       const std::string& temp_name, const NameSequence& names,
                                       uint32_t max_tries, int* error, bool sync_dir = true);

// dir + "/" + name, without doubling a separator that dir ends with.
std::string PathInDirectory(const std::string& dir, const std::string& name);

}  // namespace tarnmere

#endif
