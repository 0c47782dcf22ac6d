/*
 * Implements the file interface on Linux system calls. LinuxFileSystem opens descriptors and hands
 * each opened file to a PosixInputFile or PosixOutputFile, which owns the descriptor and closes it
 * at the latest when destroyed. Opening, reading, writing and locking are repeated when a signal
 * interrupts them, so such an interruption does not surface as an error. WriteTempFile works
 * through the interface alone and so runs on any FileSystem.
 */
#include "runtime/file_system.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "runtime/run_failure.h"

namespace tarnmere {

namespace {

class PosixInputFile : public InputFile {
 public:
  PosixInputFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixInputFile() override { close(fd_); }
  // Repeats short reads until n bytes are there or the file ends, so a count below n but above 0
  // means the end is near. An error gives 0 even when earlier rounds filled part of buf; error_ is
  // never reset, so it keeps telling the two kinds of 0 apart.
  size_t Read(char* buf, size_t n) override {
    size_t done = 0;
    while (done < n) {
      ssize_t r = read(fd_, buf + done, n - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return 0;
      }
      if (r == 0) break;
      done += static_cast<size_t>(r);
    }
    return done;
  }
  uint64_t Size() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  }
  int error() const override { return error_; }
  // A lock taken here stays until the descriptor is closed, also when the record lock query below
  // makes the result false.
  bool TryLock() override {
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EINTR) return false;
    }
    // FidoNet software may lock with record locks instead; a read-only
    // descriptor cannot take a write lock, so only ask whether one is held.
    struct flock probe = {};
    // Start and length stay 0, which covers the whole file. F_GETLK overwrites the probe with a
    // conflicting lock, or sets its type to F_UNLCK when there is none.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd_, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK) return false;
    return true;
  }

 private:
  int fd_;
  std::string path_;
  int error_ = 0;
};

class PosixOutputFile : public OutputFile {
 public:
  explicit PosixOutputFile(int fd) : fd_(fd) {}
  ~PosixOutputFile() override {
    if (fd_ >= 0) close(fd_);
  }
  // A write may take only part of the bytes, so the rest is offered again. On failure the part
  // already written stays in the file; a caller that needs all or nothing must cut it back with
  // Truncate.
  bool Append(std::string_view bytes) override {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t w = write(fd_, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        error_ = errno;
        return false;
      }
      p += w;
      left -= static_cast<size_t>(w);
    }
    return true;
  }
  bool Sync() override {
    if (fdatasync(fd_) != 0) {
      error_ = errno;
      return false;
    }
    return true;
  }
  // Offset 0 with length 0 means the whole file to its end. The result is ignored because this is
  // only a hint.
  void StartWriteBack() override { sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE); }
  bool Close() override {
    if (fd_ < 0) return true;
    int r = close(fd_);
    // Linux gives up the descriptor even when close reports an error. Forgetting it first keeps
    // the destructor from closing a number that another file may have received meanwhile.
    fd_ = -1;
    if (r != 0) {
      error_ = errno;
      return false;
    }
    return true;
  }
  uint64_t Size() override {
    struct stat st;
    if (fstat(fd_, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  }
  bool Truncate(uint64_t size) override {
    if (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      error_ = errno;
      return false;
    }
    return true;
  }
  // Without wait, a lock held elsewhere returns false at once and leaves EWOULDBLOCK in error().
  bool LockExclusive(bool wait) override {
    int op = LOCK_EX | (wait ? 0 : LOCK_NB);
    while (flock(fd_, op) != 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    return true;
  }
  // Device and inode together identify a file, so a new file put at the same path compares as
  // different.
  bool IsStillAt(const std::string& path) override {
    struct stat mine, named;
    return fstat(fd_, &mine) == 0 && stat(path.c_str(), &named) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
  }
  // The link count falls to 0 when the last name is removed, though the open descriptor keeps the
  // file usable.
  bool HasName() override {
    struct stat mine;
    return fstat(fd_, &mine) == 0 && mine.st_nlink > 0;
  }
  int error() const override { return error_; }

 private:
  int fd_;
  int error_ = 0;
};

// Returns with errno as open left it, which callers read straight after. O_CLOEXEC keeps the
// descriptor from programs the process starts.
int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// When the file cannot be opened, out keeps its old content; when reading fails midway, it holds
// the part read so far.
bool LinuxFileSystem::ReadWhole(const std::string& path, std::string* out) {
  auto file = OpenRead(path);
  if (!file) return false;
  out->clear();
  char buf[65536];
  for (;;) {
    size_t n = file->Read(buf, sizeof buf);
    if (n == 0) return file->error() == 0;
    out->append(buf, n);
  }
  return true;
}

std::unique_ptr<InputFile> LinuxFileSystem::OpenRead(const std::string& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return nullptr;
  struct stat st;
  // Checks the opened descriptor, not the path, so the file examined is the one that will be read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return nullptr;
  }
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return std::make_unique<PosixInputFile>(fd, path);
}

std::unique_ptr<OutputFile> LinuxFileSystem::OpenAppend(const std::string& path, bool create,
                                                        int* error) {
  int flags = O_WRONLY | O_APPEND | (create ? O_CREAT : 0);
  int fd = OpenRetrying(path.c_str(), flags, 0644);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  return std::make_unique<PosixOutputFile>(fd);
}

std::unique_ptr<OutputFile> LinuxFileSystem::CreateExclusive(const std::string& path, int* error) {
  // O_APPEND keeps writes at the end after the file is cut back.
  int fd = OpenRetrying(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    if (error) *error = errno;
    return nullptr;
  }
  return std::make_unique<PosixOutputFile>(fd);
}

// Falls back to read-only so that a file without write permission can still be locked and synced;
// Append and Truncate then fail. O_APPEND is left out because writing has to start at the
// beginning.
std::unique_ptr<OutputFile> LinuxFileSystem::OpenExisting(const std::string& path) {
  int fd = OpenRetrying(path.c_str(), O_RDWR, 0);
  if (fd < 0) fd = OpenRetrying(path.c_str(), O_RDONLY, 0);
  if (fd < 0) return nullptr;
  return std::make_unique<PosixOutputFile>(fd);
}

// stat follows symbolic links, so a link whose target is missing counts as not existing.
bool LinuxFileSystem::Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bool LinuxFileSystem::IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool LinuxFileSystem::Stat(const std::string& path, FileInfo* info) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  info->regular = S_ISREG(st.st_mode);
  info->size = static_cast<uint64_t>(st.st_size);
  info->modified = static_cast<int64_t>(st.st_mtime);
  return true;
}

// Goes through the name once and, on a mismatch, returns to the latest star and lets it take one
// more character. With "*.pkt" and "a.b.pkt", the star first takes "a"; "." fits but "b" is not
// "p", so it grows to "a.b" and the rest matches. Earlier stars need no second try.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  auto lower = [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' ||
                               lower(pattern[p]) == lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star starts out taking nothing; mark remembers where in the name its share ends.
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The name is used up here, so only stars, which may stand for nothing, can be left over.
  return p == pattern.size();
}

std::vector<std::string> LinuxFileSystem::Find(const std::string& dir, std::string_view pattern,
                                               bool* ok) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) {
    if (ok) *ok = false;
    return names;
  }
  while (struct dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (WildcardMatch(pattern, name)) names.emplace_back(name);
  }
  closedir(d);
  // readdir gives no useful order. This one compares bytes, so capital letters come before small
  // ones.
  std::sort(names.begin(), names.end());
  if (ok) *ok = true;
  return names;
}

bool LinuxFileSystem::Remove(const std::string& path) { return unlink(path.c_str()) == 0; }

bool LinuxFileSystem::Rename(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool LinuxFileSystem::Link(const std::string& from, const std::string& to, int* error) {
  if (link(from.c_str(), to.c_str()) == 0) return true;
  if (error) *error = errno;
  return false;
}

bool LinuxFileSystem::RenameNoReplace(const std::string& from, const std::string& to,
                                      int* error) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // These two errors mean that the flag or the call is not supported; any other, such as EEXIST,
  // is the final answer.
  if (errno != EINVAL && errno != ENOSYS) {
    if (error) *error = errno;
    return false;
  }
  // A file system without the flag: a link never replaces either, and the
  // old name is dropped at once after it.
  if (!Link(from, to, error)) return false;
  unlink(from.c_str());
  return true;
}

void LinuxFileSystem::SyncDirectory(const std::string& dir) {
  int fd = OpenRetrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

bool LinuxFileSystem::SyncFileSystem(const std::string& dir, int* error) {
  int fd = OpenRetrying(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  // syncfs also reports write-back errors of files already closed.
  const bool ok = syncfs(fd) == 0;
  // errno has to be read before close, which may change it.
  if (!ok && error) *error = errno;
  close(fd);
  return ok;
}

std::string LinuxFileSystem::CurrentDir() {
  std::string buf(4096, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return ".";
  // getcwd ends the path with a zero byte; the unused rest of the buffer is cut off.
  buf.resize(strlen(buf.c_str()));
  return buf;
}

bool LinuxFileSystem::SetCurrentDir(const std::string& path) {
  return chdir(path.c_str()) == 0;
}

// Removes a leftover first, because CreateExclusive refuses an existing name. The chain stops at
// the first step that fails, and Sync precedes Close because it needs the open descriptor.
bool WriteTempFile(FileSystem& fs, const std::string& temp, std::string_view bytes, int* error) {
  fs.Remove(temp);
  int open_error = 0;
  auto file = fs.CreateExclusive(temp, &open_error);
  if (file && file->Append(bytes) && file->Sync() && file->Close()) return true;
  // Read before the reset below destroys the file object that holds the number.
  if (error) *error = file ? file->error() : open_error;
  file.reset();
  fs.Remove(temp);
  return false;
}

std::string FailureReason(int error) { return error ? std::strerror(error) : "unknown error"; }

// "a/b" gives "a", "/b" gives "/" instead of an empty string, and "b" gives ".".
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace tarnmere
