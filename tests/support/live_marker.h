// The marker of another run that is alive, for run-coordination tests:
// written and locked as a live run holds it.
#ifndef TARNMERE_TESTS_SUPPORT_LIVE_MARKER_H_
#define TARNMERE_TESTS_SUPPORT_LIVE_MARKER_H_

#include <filesystem>
#include <memory>
#include <string>

#include "runtime/file_system.h"
#include "test_support.h"

namespace tarnmere::testing {

class LiveMarker {
 public:
  LiveMarker(const ScratchDir& dir, const std::string& name, const std::string& lines)
      : path_(dir / name) {
    file_ = fs_.CreateExclusive(path_);
    EXPECT_TRUE(file_ && file_->LockExclusive(false) && file_->Append(lines));
  }
  // That run ends normally.
  void End() {
    std::filesystem::remove(path_);
    file_.reset();
  }
  // That run is killed: the lock goes, the file stays.
  void Kill() { file_.reset(); }

 private:
  LinuxFileSystem fs_;
  std::string path_;
  std::unique_ptr<OutputFile> file_;
};

inline bool LockIsFree(const std::string& path) {
  LinuxFileSystem fs;
  auto f = fs.OpenExisting(path);
  return f && f->LockExclusive(false);
}

}  // namespace tarnmere::testing

#endif
