// A FileSystem that forwards every call to a real one, and can make the
// output files of one name fail: appends after a byte budget (the bytes
// within the budget do reach the file, as with a full disk), or every sync.
// It records appends and syncs in order as "append NAME" / "sync NAME".
// Removing files can be made to fail as a whole.
#ifndef TARNMERE_TESTS_SUPPORT_FAULT_FILE_SYSTEM_H_
#define TARNMERE_TESTS_SUPPORT_FAULT_FILE_SYSTEM_H_

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "runtime/file_system_wrapper.h"

namespace tarnmere {

class FaultFileSystem : public FileSystemWrapper {
 public:
  explicit FaultFileSystem(FileSystem& target) : FileSystemWrapper(target) {}

  // Output files whose base name is name fail once budget more bytes were
  // appended through this wrapper.
  void FailAppendsAfter(const std::string& name, size_t budget) {
    fail_name_ = name;
    budget_ = budget;
  }
  void FailSyncs(const std::string& name) { fail_sync_name_ = name; }
  // Runs just before an append fails, standing in for whatever another
  // process does at that moment.
  std::function<void()> before_failing_append;
  void FailRemoves(bool fail) { fail_removes_ = fail; }

  std::vector<std::string> events;

  std::unique_ptr<OutputFile> OpenAppend(const std::string& path, bool create,
                                         int* error = nullptr) override {
    return Wrap(path, FileSystemWrapper::OpenAppend(path, create, error));
  }
  std::unique_ptr<OutputFile> CreateExclusive(const std::string& path,
                                              int* error = nullptr) override {
    return Wrap(path, FileSystemWrapper::CreateExclusive(path, error));
  }
  std::unique_ptr<OutputFile> OpenExisting(const std::string& path) override {
    return Wrap(path, FileSystemWrapper::OpenExisting(path));
  }
  bool Remove(const std::string& path) override {
    return !fail_removes_ && FileSystemWrapper::Remove(path);
  }

 private:
  class File : public OutputFile {
   public:
    File(FaultFileSystem& owner, std::string name, std::unique_ptr<OutputFile> target)
        : owner_(owner), name_(std::move(name)), target_(std::move(target)) {}
    bool Append(std::string_view bytes) override {
      owner_.events.push_back("append " + name_);
      if (name_ == owner_.fail_name_) {
        if (bytes.size() > owner_.budget_) {
          if (owner_.before_failing_append) owner_.before_failing_append();
          target_->Append(bytes.substr(0, owner_.budget_));
          owner_.budget_ = 0;
          return false;
        }
        owner_.budget_ -= bytes.size();
      }
      return target_->Append(bytes);
    }
    bool Sync() override {
      owner_.events.push_back("sync " + name_);
      if (name_ == owner_.fail_sync_name_) return false;
      return target_->Sync();
    }
    bool Close() override { return target_->Close(); }
    uint64_t Size() override { return target_->Size(); }
    bool Truncate(uint64_t size) override { return target_->Truncate(size); }
    bool LockExclusive(bool wait) override { return target_->LockExclusive(wait); }
    bool IsStillAt(const std::string& path) override { return target_->IsStillAt(path); }
    bool HasName() override { return target_->HasName(); }
    int error() const override { return target_->error(); }

   private:
    FaultFileSystem& owner_;
    std::string name_;
    std::unique_ptr<OutputFile> target_;
  };

  std::unique_ptr<OutputFile> Wrap(const std::string& path, std::unique_ptr<OutputFile> file) {
    if (!file) return nullptr;
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return std::make_unique<File>(*this, std::move(name), std::move(file));
  }

  std::string fail_name_;
  size_t budget_ = std::numeric_limits<size_t>::max();
  std::string fail_sync_name_;
  bool fail_removes_ = false;
};

}  // namespace tarnmere

#endif
