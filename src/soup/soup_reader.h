// The SOUP packet reader of holmgate: the AREAS index, and the message
// files split into messages one at a time.
//
// A message file is streamed: memory is bounded by the largest message,
// never by the file, so a news feed of a gigabyte converts in a few
// megabytes. Lines that cross read blocks are whole lines. How many
// messages a file holds is found by a first pass (CountMessages) with the
// same splitting rules, so the console can show "Msg j of m".
#ifndef TARNMERE_SOUP_SOUP_READER_H_
#define TARNMERE_SOUP_SOUP_READER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/file_system.h"
#include "soup/soup_message.h"

namespace tarnmere {

inline constexpr size_t kMaxAreas = 1000;
inline constexpr size_t kSoupReadBlock = 102400;
// Files above this size show their progress as a percentage.
inline constexpr uint64_t kSoupProgressThreshold = 512000;
// A message whose stored lines reach this size is handed on, and its
// further lines follow as a continuation message (continues_previous). Each
// line counts its bytes plus kSoupStoredLineOverhead, so that a message of
// countless empty lines is bounded too.
inline constexpr size_t kSoupMessageCap = 8 * 1024 * 1024;
inline constexpr size_t kSoupStoredLineOverhead = 32;

// One AREAS line as the reader parses it (TABs as three blanks, at most 255
// bytes kept); nullopt for an empty line.
std::optional<SoupArea> ParseAreaLine(std::string_view line);

// Every area of an AREAS text in file order. Lines beyond kMaxAreas are not
// parsed into the list; their count goes to *beyond_capacity, and their raw
// lines to *left_over (so a caller can keep them for a later run).
std::vector<SoupArea> ParseAreas(std::string_view text, size_t* beyond_capacity,
                                 std::vector<std::string>* left_over);

// The file name in dir that matches name without regard to letter case
// (the exact name first); nullopt when there is none.
std::optional<std::string> FindFileIgnoringCase(FileSystem& fs, const std::string& dir,
                                                std::string_view name);

// A prefix that names a file inside the SOUP directory: no "/", no NUL, not
// "." or "..", not empty.
bool IsSafePrefix(std::string_view prefix);

class SoupMessageSplitter;

// Streams the messages of one message file.
class SoupFileReader {
 public:
  // progress, when given, receives the share of the file read, in percent,
  // before each block of a file larger than kSoupProgressThreshold. Tests
  // make block_size and message_cap small; a block is at least 16 bytes.
  SoupFileReader(FileSystem& fs, std::function<void(double)> progress = {},
                 size_t block_size = kSoupReadBlock, size_t message_cap = kSoupMessageCap);
  ~SoupFileReader();
  SoupFileReader(SoupFileReader&&) noexcept;
  SoupFileReader& operator=(SoupFileReader&&) noexcept;

  // Opens the file; false when it cannot be opened (not a regular file,
  // missing, no access). Resets all reading state.
  bool Open(const std::string& path, SoupMessageType type);
  // The next whole message; false at the end of the file or after a read
  // error (read_failed() tells which). Lines before the first message of a
  // file belong to no message and are dropped.
  bool NextMessage(SoupMessage* message);
  bool read_failed() const;
  int error() const;
  // Bytes of the file consumed so far.
  uint64_t position() const;

 private:
  std::unique_ptr<SoupMessageSplitter> splitter_;
};

// Messages in the file, by the same rules as SoupFileReader (continuation
// messages included), without keeping their lines; nullopt when it cannot
// be opened or read.
std::optional<uint64_t> CountMessages(FileSystem& fs, const std::string& path,
                                      SoupMessageType type, size_t block_size = kSoupReadBlock,
                                      size_t message_cap = kSoupMessageCap);

}  // namespace tarnmere

#endif
