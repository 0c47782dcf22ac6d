// An in-memory file system that forgets, at a power cut, everything that
// was not made durable, as the most forgetful file system POSIX allows
// would: a file keeps only the bytes it had at its last sync, and a
// directory entry made or dropped by a create, rename, link or remove
// survives only once that directory was synced (a rename across
// directories needs both). The gateway must neither lose nor duplicate a
// message whatever step a power cut hits, and tests show it by cutting at
// every step of a run and then running again.
//
// Paths are '/'-separated; relative ones are taken from the current
// directory, "/" at first. Directories are made by the test (MakeDirectory)
// and are durable at once; so are files the test places with PutDurable.
//
// Steps. Each call that changes the file system is one step: Append, Sync,
// Truncate and Close of an output file; OpenAppend creating a missing file,
// CreateExclusive, Remove, Rename, RenameNoReplace, Link, SyncDirectory and
// SyncFileSystem (which makes every file and directory durable). A call refused
// before it changes anything (missing file, existing target, injected open
// failure, closed handle) is no step. CutAtStep(n) makes the n-th step
// counted by steps() throw PowerCutNow instead of happening. From then on
// the machine is off until PowerCut(): calls that would change anything
// fail without effect and without throwing, so cleanup in destructors
// during the unwinding neither reaches the disk nor throws.
//
// After PowerCut() every handle opened before it is dead: output calls
// return false with error() EIO, Size() is 0, the lock calls, IsStillAt and HasName
// return false, and InputFile::Read returns 0 with error() EIO.
//
// Handles refer to the file system, which must outlive them.
#ifndef TARNMERE_TESTS_SUPPORT_POWER_CUT_FILE_SYSTEM_H_
#define TARNMERE_TESTS_SUPPORT_POWER_CUT_FILE_SYSTEM_H_

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/file_system.h"
#include "runtime/run_failure.h"

namespace tarnmere::testing {

// Thrown in place of the step a power cut hits. Deliberately not a
// std::exception: no handler in the code under test may take it for a
// failure it can recover from.
struct PowerCutNow {
  uint64_t step;
};

class PowerCutFileSystem : public FileSystem {
 public:
  PowerCutFileSystem() { dirs_["/"]; }
  PowerCutFileSystem(const PowerCutFileSystem&) = delete;
  PowerCutFileSystem& operator=(const PowerCutFileSystem&) = delete;

  // --- Setting up and inspecting; misuse (a missing path) throws
  // std::invalid_argument, so a mistyped name cannot pass silently.

  // Makes the directory and any missing parents, durable at once.
  void MakeDirectory(const std::string& path) {
    std::string full = Resolve(path);
    if (dirs_.count(full)) return;
    auto [parent, name] = Split(full);
    MakeDirectory(parent);
    Directory& d = dirs_.at(parent);
    if (d.current.count(name) || d.durable.count(name))
      throw std::invalid_argument("a file is in the way of directory " + full);
    dirs_[full];
  }

  // Places a file, content and entry durable at once; parents are made.
  void PutDurable(const std::string& path, std::string_view bytes, int64_t modified_seconds = 0) {
    std::string full = Resolve(path);
    if (dirs_.count(full)) throw std::invalid_argument("directory in the way of " + full);
    auto [parent, name] = Split(full);
    MakeDirectory(parent);
    auto inode = std::make_shared<Inode>();
    inode->current = inode->durable = std::string(bytes);
    inode->modified = modified_seconds;
    Directory& d = dirs_.at(parent);
    d.current[name] = inode;
    d.durable[name] = inode;
  }

  void SetModified(const std::string& path, int64_t seconds) { Existing(path).modified = seconds; }
  // Another process holds a lock on the file: TryLock fails until the cut.
  void LockedByOther(const std::string& path) { Existing(path).locked_by_other = true; }

  // The current bytes of a regular file; empty when there is none.
  std::optional<std::string> Read(const std::string& path) {
    InodePtr inode = FileAt(Resolve(path));
    if (!inode) return std::nullopt;
    return inode->current;
  }
  // Names of the current entries of a directory, files and directories,
  // sorted.
  std::vector<std::string> ListDir(const std::string& dir) {
    std::string full = Resolve(dir);
    if (!dirs_.count(full)) throw std::invalid_argument("no directory " + full);
    return Names(full);
  }

  // --- Power cuts and faults.

  uint64_t steps() const { return steps_; }
  // The n-th step counted by steps() (1-based, counted from construction)
  // throws PowerCutNow instead of happening; CutAtStep(steps() + 1) cuts
  // at the next one. 0 disarms.
  void CutAtStep(uint64_t n) { cut_at_ = n; }

  // The power fails now (or failed at the step that threw): every file
  // goes back to its durable bytes, every directory to its durable entries,
  // files no durable entry names are gone, handles die, other processes'
  // locks go with them and an armed cut is disarmed. The machine then runs
  // again.
  void PowerCut() {
    for (auto& [path, d] : dirs_) d.current = d.durable;
    for (auto& [path, d] : dirs_) {
      for (auto& [name, inode] : d.durable) {
        inode->current = inode->durable;
        inode->locked_by_other = false;
      }
    }
    ++epoch_;
    off_ = false;
    cut_at_ = 0;
  }

  // The run dies at the step that threw, the machine does not: whatever
  // it wrote stays as it is (no more durable than it was), its handles and
  // its locks go.
  void ProcessKilled() {
    for (auto& [path, d] : dirs_) {
      for (auto& [name, inode] : d.current) inode->locked_by_other = false;
    }
    ++epoch_;
    off_ = false;
    cut_at_ = 0;
  }

  // A full disk: appends from now on, to any file, fail with error_number
  // once total_bytes were appended; the part of an append within the total
  // is written.
  void FailAppendsAfter(uint64_t total_bytes, int error_number) {
    append_budget_ = total_bytes;
    append_error_ = error_number;
  }
  // A limit on the size of every file (EFBIG past a process's file size
  // limit): an append that would pass file_size writes up to it and fails
  // with error_number.
  void FailAppendsBeyondFileSize(uint64_t file_size, int error_number) {
    file_size_limit_ = file_size;
    file_size_error_ = error_number;
  }
  // Opens for writing or creating whose absolute path starts with
  // path_prefix fail with error_number: a missing or read-only directory.
  void FailOpenFor(const std::string& path_prefix, int error_number) {
    open_failures_.emplace_back(path_prefix, error_number);
  }

  // --- FileSystem.

  bool ReadWhole(const std::string& path, std::string* out) override {
    InodePtr inode = FileAt(Resolve(path));
    if (!inode) return false;
    *out = inode->current;
    return true;
  }

  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    InodePtr inode = FileAt(Resolve(path));
    if (!inode) return nullptr;
    return std::make_unique<Input>(*this, std::move(inode), Resolve(path));
  }

  std::unique_ptr<OutputFile> OpenAppend(const std::string& path, bool create,
                                         int* error = nullptr) override {
    std::string full = Resolve(path);
    if (int e = OpenRefusal(full)) return Refuse(error, e);
    if (dirs_.count(full)) return Refuse(error, EISDIR);
    auto [parent, name] = Split(full);
    Directory& d = dirs_.at(parent);
    auto it = d.current.find(name);
    if (it != d.current.end()) return std::make_unique<Output>(*this, it->second);
    if (!create) return Refuse(error, ENOENT);
    Step();
    auto inode = std::make_shared<Inode>();
    d.current[name] = inode;
    return std::make_unique<Output>(*this, std::move(inode));
  }

  std::unique_ptr<OutputFile> CreateExclusive(const std::string& path,
                                              int* error = nullptr) override {
    std::string full = Resolve(path);
    if (int e = OpenRefusal(full)) return Refuse(error, e);
    if (dirs_.count(full)) return Refuse(error, EEXIST);
    auto [parent, name] = Split(full);
    Directory& d = dirs_.at(parent);
    if (d.current.count(name)) return Refuse(error, EEXIST);
    Step();
    auto inode = std::make_shared<Inode>();
    d.current[name] = inode;
    return std::make_unique<Output>(*this, std::move(inode));
  }

  std::unique_ptr<OutputFile> OpenExisting(const std::string& path) override {
    InodePtr inode = FileAt(Resolve(path));
    if (!inode) return nullptr;
    return std::make_unique<Output>(*this, std::move(inode), /*from_start=*/true);
  }

  bool Exists(const std::string& path) override {
    std::string full = Resolve(path);
    return dirs_.count(full) || FileAt(full);
  }

  bool IsDirectory(const std::string& path) override { return dirs_.count(Resolve(path)) != 0; }

  bool Stat(const std::string& path, FileInfo* info) override {
    std::string full = Resolve(path);
    if (dirs_.count(full)) {
      *info = FileInfo{};
      return true;
    }
    InodePtr inode = FileAt(full);
    if (!inode) return false;
    info->regular = true;
    info->size = inode->current.size();
    info->modified = inode->modified;
    return true;
  }

  std::vector<std::string> Find(const std::string& dir, std::string_view pattern,
                                bool* ok) override {
    std::string full = Resolve(dir.empty() ? "." : dir);
    std::vector<std::string> found;
    if (!dirs_.count(full)) {
      if (ok) *ok = false;
      return found;
    }
    for (std::string& name : Names(full)) {
      if (WildcardMatch(pattern, name)) found.push_back(std::move(name));
    }
    if (ok) *ok = true;
    return found;
  }

  bool Remove(const std::string& path) override {
    std::string full = Resolve(path);
    if (off_ || !FileAt(full)) return false;
    Step();
    auto [parent, name] = Split(full);
    dirs_.at(parent).current.erase(name);
    return true;
  }

  bool Rename(const std::string& from, const std::string& to) override {
    std::string source = Resolve(from);
    std::string target = Resolve(to);
    InodePtr inode = FileAt(source);
    if (off_ || !inode || dirs_.count(target)) return false;
    auto [source_dir, source_name] = Split(source);
    auto [target_dir, target_name] = Split(target);
    if (!dirs_.count(target_dir)) return false;
    Step();
    // Two names of one file: POSIX leaves both in place.
    if (FileAt(target) == inode) return true;
    dirs_.at(target_dir).current[target_name] = inode;
    dirs_.at(source_dir).current.erase(source_name);
    return true;
  }

  bool Link(const std::string& from, const std::string& to, int* error) override {
    return GiveName(from, to, error, /*drop_source=*/false);
  }

  bool RenameNoReplace(const std::string& from, const std::string& to, int* error) override {
    return GiveName(from, to, error, /*drop_source=*/true);
  }

  void SyncDirectory(const std::string& dir) override {
    auto it = dirs_.find(Resolve(dir.empty() ? "." : dir));
    if (off_ || it == dirs_.end()) return;
    Step();
    it->second.durable = it->second.current;
  }

  // There is one file system: all of it becomes durable.
  bool SyncFileSystem(const std::string& dir, int* error) override {
    if (off_ || !dirs_.count(Resolve(dir.empty() ? "." : dir))) {
      if (error) *error = off_ ? EIO : ENOENT;
      return false;
    }
    Step();
    for (auto& [path, d] : dirs_) {
      d.durable = d.current;
      for (auto& [name, inode] : d.current) inode->durable = inode->current;
    }
    return true;
  }

  std::string CurrentDir() override { return cwd_; }

  bool SetCurrentDir(const std::string& path) override {
    std::string full = Resolve(path);
    if (!dirs_.count(full)) return false;
    cwd_ = full;
    return true;
  }

 private:
  // A second name for the file at from that never replaces anything; the
  // first name goes too for a rename.
  bool GiveName(const std::string& from, const std::string& to, int* error, bool drop_source) {
    std::string source = Resolve(from);
    std::string target = Resolve(to);
    auto [target_dir, target_name] = Split(target);
    InodePtr inode = FileAt(source);
    int refusal = off_                         ? EIO
                  : dirs_.count(source)        ? EPERM
                  : !inode                     ? ENOENT
                  : !dirs_.count(target_dir)   ? ENOENT
                  : (dirs_.count(target) || FileAt(target)) ? EEXIST
                                                            : 0;
    if (refusal) {
      if (error) *error = refusal;
      return false;
    }
    Step();
    dirs_.at(target_dir).current[target_name] = inode;
    if (drop_source) {
      auto [source_dir, source_name] = Split(source);
      dirs_.at(source_dir).current.erase(source_name);
    }
    return true;
  }

  struct Inode {
    std::string current;
    std::string durable;  // as of the last sync
    int64_t modified = 0;
    bool locked_by_other = false;
  };
  using InodePtr = std::shared_ptr<Inode>;

  struct Directory {
    std::map<std::string, InodePtr> current;
    std::map<std::string, InodePtr> durable;  // as of the last sync
  };

  class Input : public InputFile {
   public:
    Input(PowerCutFileSystem& fs, InodePtr inode, std::string path)
        : fs_(fs), inode_(std::move(inode)), path_(std::move(path)), epoch_(fs.epoch_) {}
    size_t Read(char* buf, size_t n) override {
      if (epoch_ != fs_.epoch_) {
        error_ = EIO;
        return 0;
      }
      const std::string& bytes = inode_->current;
      if (position_ >= bytes.size()) return 0;
      size_t count = std::min(n, bytes.size() - position_);
      std::memcpy(buf, bytes.data() + position_, count);
      position_ += count;
      return count;
    }
    uint64_t Size() override { return epoch_ == fs_.epoch_ ? inode_->current.size() : 0; }
    bool TryLock() override { return epoch_ == fs_.epoch_ && !inode_->locked_by_other; }
    int error() const override { return error_; }

   private:
    PowerCutFileSystem& fs_;
    InodePtr inode_;
    std::string path_;
    uint64_t epoch_;
    size_t position_ = 0;
    int error_ = 0;
  };

  class Output : public OutputFile {
   public:
    Output(PowerCutFileSystem& fs, InodePtr inode, bool from_start = false)
        : fs_(fs), inode_(std::move(inode)), epoch_(fs.epoch_), from_start_(from_start) {}
    bool Append(std::string_view bytes) override {
      if (!Usable()) return false;
      fs_.Step();
      if (!from_start_) return fs_.AppendWithinBudget(*inode_, bytes, &error_);
      // A file opened as it exists is written from its start, over what
      // is there, as the real one is.
      std::string& current = inode_->current;
      std::string tail = current.size() > position_ + bytes.size()
                             ? current.substr(position_ + bytes.size())
                             : std::string();
      current.resize(std::min(current.size(), position_));
      current.resize(position_, '\0');
      bool ok = fs_.AppendWithinBudget(*inode_, bytes, &error_);
      position_ = current.size();
      if (ok) current += tail;
      return ok;
    }
    bool Sync() override {
      if (!Usable()) return false;
      fs_.Step();
      inode_->durable = inode_->current;
      return true;
    }
    bool Close() override {
      if (closed_) return true;
      if (!Usable()) return false;
      fs_.Step();
      closed_ = true;
      return true;
    }
    uint64_t Size() override { return Alive() ? inode_->current.size() : 0; }
    bool Truncate(uint64_t size) override {
      if (!Usable()) return false;
      fs_.Step();
      inode_->current.resize(size, '\0');
      return true;
    }
    bool LockExclusive(bool /*wait*/) override { return Alive(); }
    bool IsStillAt(const std::string& path) override {
      return Alive() && fs_.FileAt(fs_.Resolve(path)) == inode_;
    }
    bool HasName() override {
      if (!Alive()) return false;
      for (const auto& [path, dir] : fs_.dirs_) {
        for (const auto& [name, inode] : dir.current) {
          if (inode == inode_) return true;
        }
      }
      return false;
    }
    int error() const override { return error_; }

   private:
    bool Alive() const { return !closed_ && epoch_ == fs_.epoch_; }
    // May this handle change the file? Sets error() when not.
    bool Usable() {
      if (closed_) {
        error_ = EBADF;
        return false;
      }
      if (epoch_ != fs_.epoch_ || fs_.off_) {
        error_ = EIO;
        return false;
      }
      return true;
    }

    PowerCutFileSystem& fs_;
    InodePtr inode_;
    uint64_t epoch_;
    bool from_start_;
    size_t position_ = 0;
    bool closed_ = false;
    int error_ = 0;
  };

  // Counts a step that is about to happen, or cuts the power instead.
  void Step() {
    if (cut_at_ != 0 && steps_ + 1 == cut_at_) {
      cut_at_ = 0;
      off_ = true;
      throw PowerCutNow{steps_ + 1};
    }
    ++steps_;
  }

  bool AppendWithinBudget(Inode& inode, std::string_view bytes, int* error) {
    if (file_size_error_ != 0 && inode.current.size() + bytes.size() > file_size_limit_) {
      const size_t room =
          inode.current.size() < file_size_limit_ ? file_size_limit_ - inode.current.size() : 0;
      inode.current.append(bytes.substr(0, room));
      *error = file_size_error_;
      return false;
    }
    if (append_error_ != 0) {
      if (bytes.size() > append_budget_) {
        inode.current.append(bytes.substr(0, append_budget_));
        append_budget_ = 0;
        *error = append_error_;
        return false;
      }
      append_budget_ -= bytes.size();
    }
    inode.current.append(bytes);
    return true;
  }

  // Why an open for writing at full must fail, or 0.
  int OpenRefusal(const std::string& full) const {
    if (off_) return EIO;
    for (const auto& [prefix, error] : open_failures_) {
      if (full.compare(0, prefix.size(), prefix) == 0) return error;
    }
    if (full != "/" && !dirs_.count(Split(full).first)) return ENOENT;
    return 0;
  }

  static std::unique_ptr<OutputFile> Refuse(int* error, int error_number) {
    if (error) *error = error_number;
    return nullptr;
  }

  // The absolute form of path, without ".", ".." or doubled separators.
  std::string Resolve(const std::string& path) const {
    std::string whole = !path.empty() && path[0] == '/' ? path : cwd_ + "/" + path;
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= whole.size()) {
      size_t end = whole.find('/', start);
      if (end == std::string::npos) end = whole.size();
      std::string part = whole.substr(start, end - start);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.push_back(std::move(part));
      }
      start = end + 1;
    }
    std::string full;
    for (const std::string& part : parts) full += "/" + part;
    return full.empty() ? "/" : full;
  }

  // Parent directory and name of an absolute path other than "/".
  static std::pair<std::string, std::string> Split(const std::string& full) {
    size_t slash = full.rfind('/');
    return {slash == 0 ? "/" : full.substr(0, slash), full.substr(slash + 1)};
  }

  // The regular file at an absolute path, by its current entry.
  InodePtr FileAt(const std::string& full) const {
    if (dirs_.count(full)) return nullptr;
    auto [parent, name] = Split(full);
    auto dir = dirs_.find(parent);
    if (dir == dirs_.end()) return nullptr;
    auto it = dir->second.current.find(name);
    return it == dir->second.current.end() ? nullptr : it->second;
  }

  Inode& Existing(const std::string& path) {
    InodePtr inode = FileAt(Resolve(path));
    if (!inode) throw std::invalid_argument("no file " + path);
    return *inode;
  }

  std::vector<std::string> Names(const std::string& full) const {
    std::vector<std::string> names;
    for (const auto& [name, inode] : dirs_.at(full).current) names.push_back(name);
    for (const auto& [path, d] : dirs_) {
      if (path != "/" && Split(path).first == full) names.push_back(Split(path).second);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::map<std::string, Directory> dirs_;
  std::string cwd_ = "/";
  uint64_t steps_ = 0;
  uint64_t cut_at_ = 0;
  bool off_ = false;     // between a cut step and PowerCut()
  uint64_t epoch_ = 0;   // counts power cuts; handles of an earlier one are dead
  uint64_t append_budget_ = 0;
  int append_error_ = 0;  // 0: appends never fail
  uint64_t file_size_limit_ = 0;
  int file_size_error_ = 0;  // 0: no file size limit
  std::vector<std::pair<std::string, int>> open_failures_;
};

}  // namespace tarnmere::testing

#endif
