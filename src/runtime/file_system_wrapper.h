// A FileSystem that forwards every call to another one. Test doubles and
// decorators derive from it and override only the calls they change.
#ifndef TARNMERE_RUNTIME_FILE_SYSTEM_WRAPPER_H_
#define TARNMERE_RUNTIME_FILE_SYSTEM_WRAPPER_H_

#include "runtime/file_system.h"

namespace tarnmere {

// Holds a reference to one FileSystem and hands each call on with its arguments and result
// unchanged. The calls are forwarded independently, straight to the target: a derived class that
// overrides OpenRead does not thereby change ReadWhole, because the target does that work without
// coming back to the wrapper. The file objects returned are the target's own, so changing how
// reads or writes behave takes a wrapper around those objects as well.
class FileSystemWrapper : public FileSystem {
 public:
  explicit FileSystemWrapper(FileSystem& target) : target_(target) {}
  FileSystem& target() { return target_; }

  bool ReadWhole(const std::string& path, std::string* out) override {
    return target_.ReadWhole(path, out);
  }
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    return target_.OpenRead(path);
  }
  // Default arguments follow the static type of the call and are not inherited by an override, so
  // the default for error is repeated for callers that hold a FileSystemWrapper.
  std::unique_ptr<OutputFile> OpenAppend(const std::string& path, bool create,
                                         int* error = nullptr) override {
    return target_.OpenAppend(path, create, error);
  }
  std::unique_ptr<OutputFile> CreateExclusive(const std::string& path,
                                              int* error = nullptr) override {
    return target_.CreateExclusive(path, error);
  }
  std::unique_ptr<OutputFile> OpenExisting(const std::string& path) override {
    return target_.OpenExisting(path);
  }
  bool Exists(const std::string& path) override { return target_.Exists(path); }
  bool IsDirectory(const std::string& path) override { return target_.IsDirectory(path); }
  bool Stat(const std::string& path, FileInfo* info) override { return target_.Stat(path, info); }
  std::vector<std::string> Find(const std::string& dir, std::string_view pattern,
                                bool* ok) override {
    return target_.Find(dir, pattern, ok);
  }
  bool Remove(const std::string& path) override { return target_.Remove(path); }
  bool Rename(const std::string& from, const std::string& to) override {
    return target_.Rename(from, to);
  }
  bool Link(const std::string& from, const std::string& to, int* error) override {
    return target_.Link(from, to, error);
  }
  bool RenameNoReplace(const std::string& from, const std::string& to, int* error) override {
    return target_.RenameNoReplace(from, to, error);
  }
  void SyncDirectory(const std::string& dir) override { target_.SyncDirectory(dir); }
  bool SyncFileSystem(const std::string& dir, int* error) override {
    return target_.SyncFileSystem(dir, error);
  }
  std::string CurrentDir() override { return target_.CurrentDir(); }
  bool SetCurrentDir(const std::string& path) override { return target_.SetCurrentDir(path); }

 private:
  // Not owned: the target must outlive the wrapper and every call made through it.
  FileSystem& target_;
};

}  // namespace tarnmere

#endif
