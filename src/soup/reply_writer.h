// ReplyWriter (the WSoup unit): turns one outgoing Internet message at a time
// into SOUP reply-packet form. The caller starts a message with BeginReply,
// fills the header lines (each starts as its bare header name and the value
// is appended), appends the body, and has WriteReply append the message to a
// message file in one of the five encodings, listing that file in the
// REPLIES index of the same directory. The writer makes the Date line and
// the Message-ID itself.
//
// Guarantees of WriteReply:
//  - the message goes to the file whole or not at all: a failed write is cut
//    back off the file and reported as false;
//  - the message file is synced before REPLIES names it;
//  - control bytes inside header values (below 0x20 except TAB, and DEL)
//    become blanks, so no value can add a header line of its own or hide
//    bytes from the reader;
//  - the Message-ID has a valid domain: the From line's when that is a host
//    name, otherwise the gate's own;
//  - the body is never cut: it grows as needed and is written whole.
// Message-ID numbers never repeat (see SerialCounter).
//
// Failures: false when the message file cannot be opened, created, locked or
// written (nothing of the message stays in the file, REPLIES is unchanged);
// last_error() then gives the system's reason.
// A file that cannot be cut back after a failed write, or a REPLIES file that
// cannot be read, throws RunFailure: the run cannot go on safely.
#ifndef TARNMERE_SOUP_REPLY_WRITER_H_
#define TARNMERE_SOUP_REPLY_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/reporter.h"
#include "core/serial_counter.h"
#include "runtime/clock.h"
#include "runtime/file_system.h"
#include "runtime/random.h"
#include "soup/soup_format.h"

namespace tarnmere {

// The bare header lines, as BeginReply sets them.
inline constexpr std::string_view kFromBare = "From: ";
inline constexpr std::string_view kToBare = "To: ";
inline constexpr std::string_view kCcBare = "Cc: ";
inline constexpr std::string_view kBccBare = "Bcc: ";
inline constexpr std::string_view kNewsgroupsBare = "Newsgroups: ";
inline constexpr std::string_view kReplyToBare = "Reply-To: ";
inline constexpr std::string_view kOrganizationBare = "Organization: ";
inline constexpr std::string_view kSubjectBare = "Subject: ";

// The header lines of the current message, each without a line end. A line
// is bare while it is exactly its header name ("To: "); bare optional lines
// are left out of the message.
struct ReplyHeaders {
  std::string FromLine;
  std::string ToLine;
  std::string CcLine;
  std::string BccLine;
  std::string NewsgroupsLine;
  std::string ReplyToLine;
  std::string OrganizationLine;
  std::string SubjectLine;
  // Set for a MIME message: the MIME charset of the subject, the name and
  // the body. The subject's words beyond ASCII are then encoded words, and
  // the MIME header lines are added. Empty: none of that.
  std::string Charset;
  // The sender's name, written before the From line's address; only with
  // a Charset.
  std::string FromName;
};

// Parts of the message that depend only on their inputs.
// `Date` line for a local time, LF included: "Date: Sun, 05 Jan 1997 14:03:09\n".
std::string MakeDateLine(const LocalTime& t);
// The clock's Message-ID number: 0xF44000 + p + r with
// p = (year * month * day * 4 + weekday) * (hour + minute + second + 4),
// all modulo 2^32; r is drawn from [0, second).
uint32_t ClockMessageNumber(const LocalTime& t, uint32_t r);
// The domain of the first address in a From line: the text after the first
// "@" up to a blank or ">"; kPlaceholderDomain when there is no "@".
std::string_view SenderDomain(std::string_view from_line);
// The domain of the Message-ID: SenderDomain when the From line has an "@"
// and that domain is a host name, else own_domain when that is one, else
// kPlaceholderDomain. A domain such as "a(b)c" or "b@c.example" would make
// the ID unreadable to news servers.
std::string_view MessageIdDomain(std::string_view from_line, std::string_view own_domain);

class ReplyWriter {
 public:
  static constexpr std::string_view kVersion = "0.27a";
  static constexpr std::string_view kDefaultMailerId = "WSOUPUnit";
  static constexpr size_t kMailerIdMax = 40;
  static constexpr size_t kHeaderLineMax = 255;
  static constexpr std::string_view kPlaceholderDomain = "fidonet.invalid";

  // message_id_state_path: the file that keeps the last Message-ID number
  // given (normally StartDir + kMessageIdStateFileName). All references
  // must outlive the writer.
  ReplyWriter(FileSystem& fs, Clock& clock, Random& random, Reporter& reporter,
              std::string message_id_state_path);
  ReplyWriter(const ReplyWriter&) = delete;
  ReplyWriter& operator=(const ReplyWriter&) = delete;

  // Sets the identification used in the X-Mailer line and every Message-ID
  // (cut at 40 characters); "WSOUPUnit" until set.
  void SetMailerId(std::string_view mailer_id);
  const std::string& MailerId() const { return mailer_id_; }
  // The gate's own domain, for a Message-ID whose From line has no valid
  // one; kPlaceholderDomain until set.
  void SetOwnDomain(std::string_view domain);

  // Starts a new current message: bare header lines, a new Date line and
  // Message-ID stem from the clock, an empty body.
  void BeginReply();
  // Appends the bytes to the body unchanged.
  void AppendReplyBody(std::string_view text);
  // Makes room for a body of about n bytes at once, so a large body is not
  // grown step by step to twice its size.
  void ReserveReplyBody(size_t n) { body_.reserve(n); }
  // Appends the current message to the message file at path in the
  // encoding of kind and lists the file in REPLIES beside it. Requires
  // BeginReply. The current message stays as it is.
  bool WriteReply(const std::string& path, ReplyKind kind);

  // Large feeds: with deferred syncing the messages of a block (everything
  // up to the next SyncWritten) are gathered in memory and written in large
  // pieces to message files opened and locked once per block; REPLIES is
  // read once per file and block, and Message-ID numbers are reserved in
  // blocks. A piece that cannot be written is cut back off its file, so the
  // file ends after a whole message; WriteReply then returns false, and so
  // does every later WriteReply and SyncWritten of the run: the messages of
  // the block are not all in the file, and the caller must not take the
  // block as written (a rerun cuts back to its last durable record).
  // SyncWritten writes what is gathered, makes the message files, REPLIES
  // and the Message-ID file durable (message files before the index that
  // names them) and closes the files; the caller runs it before it gives up
  // the input the messages came from. Throws RunFailure when a file cannot
  // be cut back.
  void SetDeferredSync(bool deferred);
  // False, with the system's error in *error, when a file cannot be written
  // or made durable.
  bool SyncWritten(int* error);
  // The system's error behind the last WriteReply that returned false
  // (0 when none was given).
  int last_error() const { return last_error_; }

  // The header lines the caller fills in.
  ReplyHeaders headers;

  const std::string& DateLine() const { return date_line_; }
  const std::string& MessageIdStem() const { return message_id_stem_; }
  const std::string& ReplyBody() const { return body_; }
  size_t ReplyBodyLength() const { return body_.size(); }

  // The header block as written for kind, from the From line to the
  // X-Mailer line, each line ending with LF.
  std::string HeaderBlock(ReplyKind kind) const;

 private:
  std::string MessageIdLine() const;
  std::string ReplyToText() const;
  std::string XMailerLine(ReplyKind kind) const;
  // A message file of the current block.
  struct BlockFile {
    std::string path;
    std::unique_ptr<OutputFile> file;
    uint64_t written = 0;  // bytes in the file, whole messages only
    std::string gathered;  // whole messages not written yet
    bool created = false;
  };
  static constexpr size_t kBlockWriteBytes = 1 << 20;
  static constexpr uint32_t kMessageIdBlock = 1024;

  void AppendMessage(std::string& out, ReplyKind kind, bool file_has_messages) const;
  bool GatherReply(const std::string& path, ReplyKind kind);
  BlockFile* OpenForBlock(const std::string& path, ReplyKind kind);
  bool WriteGathered(BlockFile& block_file);
  bool FailBlock(int error);
  bool ListInReplies(const std::string& path, ReplyKind kind);
  bool SyncNowOrLater(OutputFile& file, const std::string& path);

  FileSystem& fs_;
  Clock& clock_;
  Random& random_;
  SerialCounter message_ids_;
  std::string mailer_id_{kDefaultMailerId};
  std::string own_domain_{kPlaceholderDomain};
  std::string date_line_;
  std::string message_id_stem_;
  std::string body_;
  bool deferred_sync_ = false;
  int last_error_ = 0;
  // Index files written since the last SyncWritten, each with a handle of
  // its own: a file that was moved away meanwhile (an uploader taking the
  // SOUP directory) is still made durable before its messages count as done.
  struct Unsynced {
    std::string path;
    std::unique_ptr<OutputFile> file;
  };
  std::vector<Unsynced> unsynced_;
  std::vector<BlockFile> block_files_;
  int block_error_ = 0;  // set when a message of the run's blocks is lost
};

}  // namespace tarnmere

#endif
