// The SOUP packet subset that the gateway reads and writes: file names, the
// encoding letters of the AREAS and REPLIES index lines, and the framing of
// messages inside a message file. Shared by the reply writer and the packet
// reader; the byte layouts are described in soup_format.md beside this file.
//
// Everything here is a pure function over bytes: no file access, no locale.
#ifndef TARNMERE_SOUP_SOUP_FORMAT_H_
#define TARNMERE_SOUP_SOUP_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnmere {

// Names of the files of a packet, written exactly so (Linux paths are
// case-sensitive; the reader matches names without regard to case).
inline constexpr std::string_view kAreasFileName = "AREAS";
inline constexpr std::string_view kRepliesFileName = "REPLIES";
inline constexpr std::string_view kMailFileName = "mail.msg";
inline constexpr std::string_view kNewsFileName = "news.msg";
inline constexpr std::string_view kMessageFileExtension = ".msg";

// The gateway's own file, kept in the start directory, that remembers the
// last Message-ID number given (format in soup_format.md).
inline constexpr std::string_view kMessageIdStateFileName = "TMMsgId.dat";

// Every line of a packet ends with a lone LF.
inline constexpr char kLineEnd = '\n';

// The reader cuts an over-long line of a type u file into pieces of this
// many characters, so no byte of a long line is lost.
inline constexpr size_t kNewsLinePieceLength = 253;

// The encodings the reply writer can produce. The values are fixed.
enum class ReplyKind : uint8_t {
  kNewsBatch = 0,   // "u": rnews batch
  kMailMbox = 1,    // "m": mailbox with "From " lines
  kMailMmdf = 2,    // "M": MMDF, four 0x01 bytes between messages
  kMailBinary = 3,  // "b": 4-byte length, mail
  kNewsBinary = 4,  // "B": 4-byte length, news
};

// "mail" or "news", as the REPLIES line names the kind.
std::string_view ReplyKindArea(ReplyKind kind);
// The encoding letter: u, m, M, b or B.
char ReplyKindLetter(ReplyKind kind);
bool IsNewsKind(ReplyKind kind);

// The REPLIES entry of a message file, without its line end: the file name
// without directory and extension, TAB, the kind, TAB, the letter.
std::string RepliesEntry(std::string_view message_file_name, ReplyKind kind);

// True when some line of the REPLIES text is the entry, so the file is
// listed already. Blanks and CR at the end of a line do not count.
bool RepliesListsEntry(std::string_view replies_text, std::string_view entry);

// The bytes to append to a REPLIES file that holds replies_text so that it
// lists entry: empty when listed already; otherwise the entry and LF, with
// an LF first when the existing text does not end with one.
std::string RepliesAddition(std::string_view replies_text, std::string_view entry);

// What stands before a message of message_length bytes (headers and body):
// the rnews count line, the "From PopHost" line, the MMDF separator (only
// when the file holds messages already) or the 4-byte big-endian length.
// Requires message_length < 2^32 for the binary kinds.
std::string MessagePrefix(ReplyKind kind, size_t message_length, bool file_has_messages);

// An mbox body: a ">" before every position where the next five bytes read
// "from " in any letter case.
std::string EscapeMboxBody(std::string_view body);

// Letters of an AREAS encoding field, as the reader maps them; an unknown
// or missing letter gives the first value of each list.
enum class SoupMessageType : uint8_t {
  kNewsBatch = 0,  // "u" and any other letter
  kMailbox = 1,    // "m"
  kMmdf = 2,       // "M"
  kBinaryMail = 3, // "b"
  kBinaryNews = 4, // "B"
  kIgnored = 5,    // "i": read through, nothing taken
};
enum class SoupIndexType : uint8_t { kN = 0, kSmallC = 1, kCapitalC = 2, kI = 3 };
enum class SoupAreaKind : uint8_t { kMail = 0, kNews = 1, kUnknown = 2 };

SoupMessageType MessageTypeFromLetter(char letter);
SoupIndexType IndexTypeFromLetter(char letter);
SoupAreaKind AreaKindFromLetter(char letter);
// The letters that read back as the given values; an unknown area kind has
// no letter ('\0').
char MessageTypeLetter(SoupMessageType type);
char IndexTypeLetter(SoupIndexType type);
char AreaKindLetter(SoupAreaKind kind);

}  // namespace tarnmere

#endif
