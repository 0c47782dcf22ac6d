// PacketJournal: how far the conversion of one packet has got, kept in a
// small file in the start directory so that a run that is killed, crashes,
// loses power or stops on a full disk is finished by the next run without
// losing or repeating a message.
//
// A journal is written (to a temporary name, synced, renamed, directory
// synced) at every checkpoint, after everything the conversion wrote up to
// that point is durable. It names the packet, the number of messages
// converted, the file offset after the last of them with a hash of every
// byte before it (so a later run can tell it is the same packet), and the
// size of each output file at that moment. A later run cuts every output
// back to those sizes (whatever was appended after the checkpoint belongs
// to messages that will be converted again) and carries on after the
// offset.
//
// A journal in state done or damaged stands for a packet that was converted
// completely but could not yet be removed or renamed: it is never converted
// again while its bytes are unchanged. A journal may also name packets
// converted whole since the checkpoint before (see ConvertedPacket): a
// later run removes those still there unchanged, and drops their own
// journals unread.
//
// New journals fingerprint the packet with stripes (XXH64); a journal
// without a "Fingerprint" line was written with FNV-1a and is read so.
#ifndef TARNMERE_FIDONET_PACKET_JOURNAL_H_
#define TARNMERE_FIDONET_PACKET_JOURNAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/stripe_hash.h"
#include "runtime/file_system.h"

namespace tarnmere {

// The size an output file had at a checkpoint; absent files are recorded
// so that a file created after the checkpoint is removed again.
struct OutputMark {
  std::string path;
  bool existed = false;
  uint64_t size = 0;
  bool operator==(const OutputMark&) const = default;
};

enum class JournalState { kConverting, kDone, kDamaged };

// An output written whole and durable under a temporary name, still to be
// moved to its final name (where it cannot be taken back: a UUCP job's
// execute file).
struct PendingLink {
  std::string temp;
  std::string target;
  bool operator==(const PendingLink&) const = default;
};

// A packet converted whole by the commit that wrote this journal, still to
// be removed: a later run that finds it unchanged removes it. Its own
// journal, if any, only guarded the output written after it and is
// superseded by this one.
struct ConvertedPacket {
  std::string path;
  uint64_t size = 0;    // the whole file's size
  uint64_t offset = 0;  // where its conversion ended
  uint64_t hash = 0;    // of every byte before offset, always by stripes
  bool operator==(const ConvertedPacket&) const = default;
};

struct JournalRecord {
  std::string packet;  // full path
  JournalState state = JournalState::kConverting;
  uint64_t messages = 0;  // messages converted (or passed over as too long)
  uint64_t offset = 0;    // file offset after the last of them
  uint64_t prefix_hash = 0;
  FingerprintKind hash_kind = FingerprintKind::kFnv64;  // of prefix_hash and pending_hash
  uint64_t packet_size = 0;  // when done or damaged: the whole file's size
  bool damaged = false;      // something was found that keeps the packet as .BAD
  // Written by earlier versions, which recorded each job before writing
  // it: when `pending` exists, the message after `messages` is done and
  // the packet goes on at pending_offset; otherwise its files are removed
  // and the message is converted again.
  std::string pending;
  uint64_t pending_offset = 0;
  uint64_t pending_hash = 0;
  // Outputs of messages already counted in `messages`, durable under their
  // temporary names; a later run moves each one still there into place.
  std::vector<PendingLink> links;
  std::vector<ConvertedPacket> converted;
  std::vector<OutputMark> outputs;
  bool operator==(const JournalRecord&) const = default;
};

inline constexpr std::string_view kJournalPrefix = "TMJournal.";

std::string EncodeJournal(const JournalRecord& record);
std::optional<JournalRecord> DecodeJournal(std::string_view text);

class PacketJournal {
 public:
  // prefix starts the name of every journal file of this kind.
  PacketJournal(FileSystem& fs, std::string start_dir, std::string_view prefix = kJournalPrefix)
      : fs_(fs), start_dir_(std::move(start_dir)), prefix_(prefix) {}

  // The journal file of a packet path (one file per packet).
  std::string PathFor(const std::string& packet) const;
  // Every journal file of the start directory.
  std::vector<std::string> List();
  // nullopt when there is none; *unreadable is set when a file is there
  // but does not hold a journal.
  std::optional<JournalRecord> Load(const std::string& journal_path, bool* unreadable);
  // Durable when it returns true; *error receives the system's error.
  bool Save(const JournalRecord& record, int* error);
  void Remove(const std::string& packet);

  // The outputs as they are now (size, or absent).
  std::vector<OutputMark> Marks(const std::vector<std::string>& paths);
  // Cuts every output back to its mark and makes that durable; an output
  // that is smaller than its mark was taken away by the transport and is
  // left alone. Returns the bytes cut; false when a file could not be cut
  // (*failed names it).
  bool CutBack(const std::vector<OutputMark>& marks, uint64_t* bytes_cut, std::string* failed,
               int* error);

 private:
  FileSystem& fs_;
  std::string start_dir_;
  std::string prefix_;
};

}  // namespace tarnmere

#endif
