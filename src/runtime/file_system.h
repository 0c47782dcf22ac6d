// Files and directories as the gateway uses them. FileSystem is an
// interface so that tests can replace single operations (a write that fails
// midway, a rename that fails); LinuxFileSystem is the only implementation
// that touches the operating system.
//
// Errors, here and in every component above: a failure the caller is
// expected to handle (a file that cannot be opened, read or written, a
// directory that cannot be searched) comes back as false, nullptr or a
// short count, with the system's error number through an `int* error`
// out-parameter or error() of the open file, never through errno, which a
// test double does not set. A failure after which the run cannot go on
// safely is thrown as RunFailure and ends in the crash report (status 3);
// one the operator must mend is reported by Run::Fatal (status 1 or 2).
#ifndef TARNMERE_RUNTIME_FILE_SYSTEM_H_
#define TARNMERE_RUNTIME_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnmere {

// A file open for reading. Closed by the destructor.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to n bytes; returns the count, 0 at the end or on an error;
  // error() then tells which (0 at the end).
  virtual size_t Read(char* buf, size_t n) = 0;
  virtual int error() const = 0;
  virtual uint64_t Size() = 0;
  // Takes an exclusive lock without waiting; false when another process
  // holds a lock on the file (the writer of a packet still being written).
  virtual bool TryLock() = 0;
};

// What a directory entry is, for the packet scan.
struct FileInfo {
  bool regular = false;
  uint64_t size = 0;
  int64_t modified = 0;  // seconds since 1970
};

// A file open for writing at its end. Closed by the destructor; Close()
// reports whether everything reached the disk.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all bytes or returns false (errno kept in error()).
  virtual bool Append(std::string_view bytes) = 0;
  virtual bool Sync() = 0;
  // Asks the system to begin writing what was appended to the disk without
  // waiting for it, so that a later Sync finds most of it there already. A
  // hint: it makes nothing durable and reports nothing.
  virtual void StartWriteBack() {}
  virtual bool Close() = 0;
  // Size of the file now, and cutting it back to an earlier size.
  virtual uint64_t Size() = 0;
  virtual bool Truncate(uint64_t size) = 0;
  // Advisory lock on the whole file, held until the file is closed.
  virtual bool LockExclusive(bool wait) = 0;
  // True while path still names this open file (not removed or replaced).
  virtual bool IsStillAt(const std::string& path) = 0;
  // True while the file has a name at all (it was not removed). Asks no
  // directory, so it is cheaper than IsStillAt; it tells as much for a file
  // that nothing renames or links elsewhere.
  virtual bool HasName() = 0;
  virtual int error() const = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Reads a whole file; false when it cannot be opened or read.
  virtual bool ReadWhole(const std::string& path, std::string* out) = 0;
  // Opens a regular file for reading, never blocking on a FIFO or device;
  // nullptr for anything else or when it cannot be opened.
  virtual std::unique_ptr<InputFile> OpenRead(const std::string& path) = 0;
  // Opens for appending; creates the file when create is true and it is
  // missing. nullptr when it cannot be opened or created; error (when
  // given) then receives the system's error number.
  virtual std::unique_ptr<OutputFile> OpenAppend(const std::string& path, bool create,
                                                 int* error = nullptr) = 0;
  // Creates a new file; nullptr when it exists already or cannot be made.
  virtual std::unique_ptr<OutputFile> CreateExclusive(const std::string& path,
                                                      int* error = nullptr) = 0;
  // Opens an existing file for locking, syncing, cutting back or
  // rewriting in place: Append writes from the start of the file over what
  // is there. nullptr when it is missing.
  virtual std::unique_ptr<OutputFile> OpenExisting(const std::string& path) = 0;

  virtual bool Exists(const std::string& path) = 0;
  virtual bool IsDirectory(const std::string& path) = 0;
  // The entry at path, symbolic links followed; false when there is none.
  virtual bool Stat(const std::string& path, FileInfo* info) = 0;
  // Names of the entries of dir whose name matches the wildcard pattern
  // ("*" and "?") without regard to letter case, sorted by name. ok is set
  // false when the directory cannot be read.
  virtual std::vector<std::string> Find(const std::string& dir, std::string_view pattern,
                                        bool* ok) = 0;
  virtual bool Remove(const std::string& path) = 0;
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // Gives the file at from the second name to, which must not exist yet;
  // error receives errno on failure (EEXIST when to exists).
  virtual bool Link(const std::string& from, const std::string& to, int* error) = 0;
  // Moves the file at from to the name to in one step that either happens
  // whole or not at all, and never replaces a file at to (EEXIST).
  virtual bool RenameNoReplace(const std::string& from, const std::string& to, int* error) = 0;
  // Makes a file's directory entry durable after a create or rename.
  virtual void SyncDirectory(const std::string& dir) = 0;
  // Makes everything written to files of dir's file system durable, the
  // directory entries too: one barrier for many files written unsynced.
  // False, with the system's error in *error, when the file system reports
  // that something could not be written.
  virtual bool SyncFileSystem(const std::string& dir, int* error) = 0;

  virtual std::string CurrentDir() = 0;
  virtual bool SetCurrentDir(const std::string& path) = 0;
};

class LinuxFileSystem : public FileSystem {
 public:
  bool ReadWhole(const std::string& path, std::string* out) override;
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override;
  std::unique_ptr<OutputFile> OpenAppend(const std::string& path, bool create,
                                         int* error = nullptr) override;
  std::unique_ptr<OutputFile> CreateExclusive(const std::string& path,
                                              int* error = nullptr) override;
  std::unique_ptr<OutputFile> OpenExisting(const std::string& path) override;
  bool Exists(const std::string& path) override;
  bool IsDirectory(const std::string& path) override;
  bool Stat(const std::string& path, FileInfo* info) override;
  std::vector<std::string> Find(const std::string& dir, std::string_view pattern,
                                bool* ok) override;
  bool Remove(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool Link(const std::string& from, const std::string& to, int* error) override;
  bool RenameNoReplace(const std::string& from, const std::string& to, int* error) override;
  void SyncDirectory(const std::string& dir) override;
  bool SyncFileSystem(const std::string& dir, int* error) override;
  std::string CurrentDir() override;
  bool SetCurrentDir(const std::string& path) override;
};

// Writes bytes into a new file at temp (replacing a leftover of that name),
// synced and closed; false, with nothing left at temp, when that fails. The
// caller then renames it to where it belongs, so no half-written file is
// ever seen under that name. error receives errno on failure.
bool WriteTempFile(FileSystem& fs, const std::string& temp, std::string_view bytes, int* error);

// The system's text for an error number, for warnings; "unknown error"
// for 0 (a failure the file system gave no number for).
std::string FailureReason(int error);

// Wildcard match of "*" and "?" without regard to ASCII letter case.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// The directory part of a path ("." when it has none).
std::string DirectoryOf(const std::string& path);

}  // namespace tarnmere

#endif
