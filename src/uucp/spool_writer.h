// SpoolWriter (the WUUCP unit): turns one outgoing Internet message at a time
// into a UUCP job in the outbound spool directory of the local UUCP package:
// an execute file (JobId + ".XQT") that has the remote system run rmail or
// rnews, and a data file (JobId + ".DAT") with the message. The byte layout of
// both files is described in spool_writer.md.
//
// Calling order per message: BeginJob, AddHeaderLine any number of times,
// WriteJob, WriteBodyLine once per body line (only after WriteJob returned
// true), FinishJob. A non-empty Newsgroups value makes the job a news job,
// otherwise it is a mail job.
//
// Guarantees:
//  - uuxqt may run a job the moment its execute file appears, so the files
//    appear in this order: the data file written whole, then the execute
//    file written under a temporary name, both made durable, then the
//    execute file moved into place without replacing anything, then the
//    directory synced. FinishJob returns true only once the job is durable;
//    a failed job leaves no file behind (but for a temporary file the system
//    refuses to remove, which keeps its data file beside it for a sweep).
//  - Block mode: FinishJob writes the files without syncing and stages the
//    job; CommitStaged then does the last two steps for every staged job
//    at once, after the caller made them durable with one barrier
//    (MakeStagedDurable) and recorded StagedLinks where a later run finds
//    them: a run stopped after that is finished by AdoptStaged. Until the
//    block is committed, a list of its jobs stands in the spool directory
//    (kStagedListPrefix), so that the sweep of a run from another start
//    directory, which cannot see this one's journal, leaves them alone.
//  - Job names never collide: names are taken by creating the data file
//    exclusively and by linking the execute file without replacing anything;
//    a name that is taken, by this writer, another run or any other program,
//    is skipped for the next one.
//  - The data file of a job is locked from the moment its name is taken
//    until the job is complete or removed. What a run stopped midway left
//    (a data file without its execute file, a temporary execute file) is
//    unlocked, and SweepLeftovers removes it.
//  - Nothing a FidoNet user writes can add a line or a shell word to the
//    execute file: a mail job whose recipient, Cc or Bcc entries are not all
//    plain addresses (SafeForExecuteFile) is refused, and the sender stands
//    there in its SafeSender form. Control bytes in header values become
//    blanks, so no value can add a header line of its own.
//  - Message-IDs never repeat (see SerialCounter), also across runs from
//    different start directories that share the spool directory.
//
// Failures: WriteJob and FinishJob return false; last_error() then gives the
// system's error number, or EINVAL when WriteJob refused an address.
#ifndef TARNMERE_UUCP_SPOOL_WRITER_H_
#define TARNMERE_UUCP_SPOOL_WRITER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/reporter.h"
#include "core/serial_counter.h"
#include "runtime/clock.h"
#include "runtime/file_system.h"
#include "runtime/random.h"

namespace tarnmere {

// The header values of a job, without header names.
struct SpoolHeaders {
  std::string Sender;
  std::string Newsgroups;  // not empty: a news job
  std::string Recipient;
  std::string MessageIdLine;  // made by BeginJob: "Message-ID: <...>"
  std::string Cc;             // addresses separated by ","
  std::string Bcc;            // addresses separated by ","
  std::string ReplyTo;
  std::string DateLine;  // made by BeginJob: "Date: 16 Dec 26 14:30:15"
  std::string Organization;
  std::string Subject;
  // Set for a MIME job: the MIME charset of the subject and the name; the
  // subject's words beyond ASCII are then encoded words. Empty: plain.
  std::string Charset;
  // The sender's name, written before the From address; only with a
  // Charset.
  std::string SenderName;
};

// True for the name of a file of a job of this writer: "4m" or "4n", four
// characters of 0-9A-Z, and ".XQT", ".DAT" or ".tmp".
bool IsJobFileName(std::string_view name);

// True only for one plain address that may stand in an execute file as a
// word of its own: local part "@" domain, at most 254 bytes; a local part of
// 1 to 64 letters, digits and ". _ + - =", not starting with "-"; a domain of
// dot-separated labels of 1 to 63 letters, digits and hyphens, no label
// starting or ending with a hyphen.
bool SafeForExecuteFile(std::string_view address);

// The sender as it stands in the execute file, the envelope line and the
// Path header; always SafeForExecuteFile. A safe sender is kept as it is.
// Otherwise: the local part (before the first "@") has every byte that a
// local part may not hold replaced by "_" (a leading "-" too), cut at 64,
// "unknown" when empty; the domain is the text after the first "@" up to the
// first byte that a host name may not hold, with empty labels dropped and
// hyphens trimmed off the labels, cut to its last labels when too long, and
// kFallbackDomain when nothing remains.
std::string SafeSender(std::string_view sender);

// Name of the sender's system, from the domain of a safe sender: the label
// before the last "." or, for a domain of one label, the whole domain; cut
// at 30 characters.
std::string SpoolSystemName(std::string_view safe_sender);

// The UUCP path of a safe sender: for a domain of more than two labels, the
// labels before the last two in reverse order, each followed by "!", then
// the local part ("L@A.B.C.D" gives "B!A!L"); otherwise the local part.
std::string SpoolSenderPath(std::string_view safe_sender);

// The four-character sequence of a job name at time t: hundredths and
// second, each as two upper-case hexadecimal digits.
std::string JobSequence(const LocalTime& t);
// The name after sequence, counting over 0-9A-Z like an odometer: the last
// character steps on, "Z" becomes "0" and carries into the one before it;
// "ZZZZ" is followed by "0000".
std::string NextJobSequence(std::string_view sequence);

// "Date: 16 Dec 26 14:30:15": day, month, last two digits of the year, time;
// no day of the week, no time zone.
std::string SpoolDateLine(const LocalTime& t);
// The date of a UUCP envelope line, as ctime gives it:
// "Wed Dec  6 14:30:15 2026".
std::string CtimeDate(const LocalTime& t);
// The identifier of a Message-ID: random (drawn from [0, day)) in decimal,
// the second as two hexadecimal digits, the hundredths, "_", the year in two
// or three digits (1996: 96, 2000: 100, 2001: 1), month, day, hour and minute,
// all without padding; then "." and number (from the SerialCounter) as eight
// hexadecimal digits. The time part alone can repeat (the unpadded numbers
// run together); the fixed-width number at the end cannot.
std::string MessageIdentifier(const LocalTime& t, uint32_t random, uint32_t number);

// The job names one writer took: one bit for each name "4m"/"4n" and four
// of 0-9A-Z (420 KB, allocated at the first name), so the memory stays the
// same however many jobs a run writes, and the next name not taken is found
// a word of 64 names at a time instead of by stepping through every name
// taken since the clock's sequence last ran into them.
class TakenJobNames {
 public:
  bool Contains(std::string_view job_id) const;
  void Insert(std::string_view job_id);
  void Erase(std::string_view job_id);
  // The first name from job_id on, in the order of NextJobSequence (with
  // "ZZZZ" followed by "0000"), that is not taken; nullopt when every name
  // of its kind is. A name not of the job name pattern is returned as it is.
  std::optional<std::string> NextFree(std::string_view job_id) const;

 private:
  static constexpr uint32_t kPerKind = 36 * 36 * 36 * 36;
  static_assert(kPerKind % 64 == 0);
  // The bit of a job name; nullopt for a name not of the pattern.
  static std::optional<uint32_t> Index(std::string_view job_id);
  // The first bit in [from, to) that is not set; each kind starts and ends
  // on a word (36^4 is a multiple of 64).
  std::optional<uint32_t> FirstFree(uint32_t from, uint32_t to) const;
  std::vector<uint64_t> bits_;
};

class SpoolWriter {
 public:
  static constexpr std::string_view kVersion = "0.25";
  static constexpr std::string_view kDefaultMailerId = "WUU Unit 0.25";
  static constexpr size_t kMailerIdMax = 60;
  // Header values and extra header lines are cut at this length.
  static constexpr size_t kHeaderValueMax = 255;
  // The extra header line every job of the gateway carries.
  static constexpr std::string_view kXFilesLine = "X-Files: The Truth is elsewhere";
  // The sender's domain when it has none a host name can be made of; also
  // the system name then.
  static constexpr std::string_view kFallbackDomain = "fidonet";
  // The Message-ID numbers of every run that writes into the spool
  // directory, whatever its start directory, are also kept in this file
  // there, so that runs from several start directories never give one
  // number twice.
  static constexpr std::string_view kSpoolMessageIdFileName = "TMMsgId.spl";
  // The jobs a writer made durable and has not yet committed, one name a
  // line, in a file of this prefix and a hash of its Message-ID file's path
  // (one per start directory).
  static constexpr std::string_view kStagedListPrefix = "TMStaged.";

  // message_id_state_path: the file that keeps the last Message-ID number
  // given (normally StartDir + kMessageIdStateFileName, shared with the SOUP
  // writer). Warnings about that file go to reporter. All references must
  // outlive the writer.
  SpoolWriter(FileSystem& fs, Clock& clock, Random& random, Reporter& reporter,
              std::string message_id_state_path);
  // An unfinished job is abandoned: its data file is removed.
  ~SpoolWriter();
  SpoolWriter(const SpoolWriter&) = delete;
  SpoolWriter& operator=(const SpoolWriter&) = delete;

  static std::string_view WuucpVersion() { return kVersion; }

  // Empties the header values and the extra header lines and abandons an
  // unfinished job.
  void ResetSpool();
  // The spool directory, with or without a trailing "/"; "" is the current
  // directory. The Message-ID numbers are shared through
  // kSpoolMessageIdFileName there.
  void SetSpoolDir(std::string_view path);
  const std::string& SpoolDir() const { return spool_dir_; }
  // The identification the caller puts into its X-Mailer line (cut at 60);
  // "WUU Unit 0.25" until set. The writer itself does not write it.
  void SetSpoolMailerId(std::string_view text);
  const std::string& SpoolMailerId() const { return mailer_id_; }

  // Starts a job with the caller's values (MessageIdLine and DateLine are
  // ignored and made from the clock), empties the extra header lines and
  // abandons an unfinished job.
  void BeginJob(const SpoolHeaders& values);
  // Appends one extra header line (cut at 255), written after the writer's
  // own header lines in the order added.
  void AddHeaderLine(std::string_view text);
  // Checks the addresses of a mail job and takes a job name for the job by
  // creating its data file, empty; the job's contents are written by
  // FinishJob. False, with nothing left in the spool directory, when an
  // address is refused (last_error() EINVAL) or the data file cannot be
  // created (a missing spool directory: ENOENT).
  bool WriteJob();
  // Adds one body line; the writer ends it with LF. Ignored unless
  // WriteJob returned true for the current job.
  void WriteBodyLine(std::string_view text);
  // Writes the data file (for a news job, a one-article rnews batch), then
  // the execute file, as the guarantees above say. True once the job is
  // durable; false, with no file of the job left, when WriteJob did not
  // succeed or a file cannot be written, synced, closed or linked.
  bool FinishJob();

  // Writing many jobs: see the guarantees above. Off at first.
  void SetBlockMode(bool on);
  size_t StagedCount() const { return staged_.size(); }
  // Takes back the staged jobs not committed: their files and the list
  // that names them go (as far as they can still be found).
  void DropStaged();
  // (temporary, final) path of the execute file of every staged job.
  std::vector<std::pair<std::string, std::string>> StagedLinks() const;
  // Makes everything the staged jobs wrote durable with one barrier for
  // the spool directory's file system, and the Message-ID numbers given.
  // False with last_error().
  bool MakeStagedDurable();
  // Moves each staged job's execute file into place, syncs the directory
  // and releases the data files. A job whose name another program took
  // since it was staged is written again under the next free name and stays
  // staged: the caller then repeats the barrier, the record and the commit.
  // False with last_error() when a file could not be moved or a moved job
  // written; the jobs not moved stay staged.
  bool CommitStaged();

  // A job a stopped run staged and recorded (its execute file's temporary
  // and final paths), seen again by a later run.
  enum class Adoption {
    kComplete,  // its execute file was moved into place already
    kStaged,    // staged now, locked, for CommitStaged
    kBusy,      // its data file is locked by a live run
    kLost,      // its data file is gone; the temporary file was removed
  };
  Adoption AdoptStaged(const std::string& temp, const std::string& execute_file);

  // Removes what runs stopped while writing a job (killed, crashed, power
  // cut) left in the spool directory: data files without their execute
  // file, and execute files' temporary names. A writer holds its job's data
  // file locked from the moment it takes the name until the job is
  // complete, so every file of a job that a live run, of any start
  // directory, is still writing is left alone, as is every complete job
  // and every file of each job named in own_pending (jobs a packet journal
  // of this start directory records as pending: the packet loop settles
  // those itself, and their names must stay taken until then) or in the
  // staged list of a writer of another start directory. Only names
  // IsJobFileName accepts are touched. Returns the names removed.
  std::vector<std::string> SweepLeftovers(const std::set<std::string>& own_pending);

  const SpoolHeaders& headers() const { return headers_; }
  // The name of the current or last job ("4m2A0F"); empty before the first.
  const std::string& JobId() const { return job_id_; }
  // The system's error behind the last WriteJob or FinishJob that returned
  // false; EINVAL for a refused address.
  int last_error() const { return last_error_; }

 private:
  // A job written whole whose execute file waits under its temporary name.
  struct StagedJob {
    std::string stem;  // path without ".DAT", ".tmp" or ".XQT"
    std::unique_ptr<OutputFile> data;  // open, so locked
  };

  std::string ExecuteFileText() const;
  // Writes the data file through data, then the execute file under the
  // temporary name of stem; synced unless in block mode. False, with the
  // temporary file removed, when a write fails.
  bool WriteJobFiles(OutputFile& data, const std::string& stem, std::string_view data_text,
                     std::string_view execute_text);
  // Writes a staged job whose name was taken again under the next free
  // name; the old files go to superseded_.
  bool Restage(StagedJob& job);
  // Removes the files of every staged job: a job that was not finished.
  // Writes the names of the staged jobs into this writer's staged list.
  bool WriteStagedList();
  // The job names in other writers' staged lists.
  std::set<std::string> OthersStagedJobs();
  std::string SpoolDirOrDot() const { return spool_dir_.empty() ? "." : spool_dir_; }
  std::string DataFileText() const;
  bool IsNews() const { return !headers_.Newsgroups.empty(); }
  bool AddressesSafe() const;
  std::string Path(std::string_view name) const;
  std::string TempName() const;
  // False for a name that is certainly taken: by this writer, or by a file
  // of another job; true when creating the data file decides.
  bool MayBeFree(const std::string& job_id);
  // Takes the first free name from job_id_ on by creating its data file.
  bool ReserveName(std::string job_id);
  // Removes the data file of a job that WriteJob started and FinishJob did
  // not complete.
  void Abandon();

  FileSystem& fs_;
  Clock& clock_;
  Random& random_;
  SerialCounter message_ids_;
  std::string spool_dir_;
  std::string staged_list_name_;
  std::string mailer_id_{kDefaultMailerId};
  SpoolHeaders headers_;
  LocalTime begin_time_;
  std::vector<std::string> extra_lines_;
  std::string body_;
  std::string safe_sender_;
  std::unique_ptr<OutputFile> data_;  // the reserved data file of the job
  std::string job_id_;
  // Where the name search of the current job started; where that of the
  // last finished job started and ended, so that many jobs in one clock
  // tick do not probe every name taken before them again.
  std::string job_start_id_;
  std::string last_start_id_;
  std::string last_taken_id_;
  // Every name this writer took.
  TakenJobNames taken_;
  // The names of the temporary and the final execute files the last sweep
  // saw, and whether it could list the spool directory (see MayBeFree).
  TakenJobNames swept_temps_;
  TakenJobNames swept_executes_;
  bool spool_listed_ = false;
  // The current job's temporary file could not be removed after a failure:
  // Abandon leaves its data file too.
  bool keep_data_file_ = false;
  bool block_mode_ = false;
  std::vector<StagedJob> staged_;
  // Files of staged jobs written again under another name: removed once the
  // caller has recorded the new names.
  std::vector<StagedJob> superseded_;
  int last_error_ = 0;
};

}  // namespace tarnmere

#endif
