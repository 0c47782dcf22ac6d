// The packet loop of fernwick and tamsweld: finds the packets in the
// outbound directory, keeps those addressed to the gate, hands each message
// to the program's sink and removes a packet once every message of it is
// converted and durable.
//
// Every message of a packet reaches the output exactly once, whatever
// happens to a run (see PacketJournal):
//  - before the first message (for a sink with output files) and at every
//    checkpoint the sink makes its output durable and the packet's journal
//    records how far the packet got and how large each output file was; a
//    later run first cuts the outputs back to those sizes, then carries on
//    after the last recorded message;
//  - a packet converted whole waits, unremoved, for the next checkpoint,
//    whose journal names it as converted; only then is it removed. Up to
//    that checkpoint the journal of the one before guards the output: a
//    stopped run is cut back to it and the waiting packets are converted
//    again. So a checkpoint, with its syncs, comes every few thousand
//    messages, not twice for every packet;
//  - output that is committed by a file moving into place (a UUCP job) is
//    staged, made durable and recorded at a checkpoint, and only then
//    committed; a later run completes what the journal records;
//  - when the sink cannot write (full or read-only file system, missing
//    directory), the run stops converting, keeps the rest of the packet for
//    a later run and ends with status 4;
//  - a packet that cannot be read midway is left in place with "Problem
//    with" and the run goes on with the next one;
//  - a packet that may still be being written (no packet end after its last
//    whole message, or shorter than a header, and modified within the grace
//    time, or locked by another program) is left alone; older, it is
//    converted as far as it goes and kept as .BAD, as is a packet with bytes
//    between its messages or a message text too long to convert;
//  - a packet that cannot be removed after its conversion is never
//    converted again while its bytes are unchanged.
#ifndef TARNMERE_FIDONET_PACKET_LOOP_H_
#define TARNMERE_FIDONET_PACKET_LOOP_H_

#include <string>
#include <vector>

#include "core/run.h"
#include "fidonet/packet_journal.h"
#include "fidonet/packet_reader.h"

namespace tarnmere {

// Where the converted messages go: the SOUP reply packet or the UUCP spool.
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Converts and writes one message whole; false when it could not be
  // written (the sink has said why, and nothing of it stays in the output).
  virtual bool WriteMessage(const PktMessage& message) = 0;
  // Makes everything written so far durable; false with the system's error.
  virtual bool MakeDurable(int* error) = 0;
  // The files the sink appends to, whose sizes a checkpoint records.
  virtual std::vector<std::string> OutputFiles() = 0;

  // For a sink whose output for a message is committed by one file moved
  // to its final name, after which it cannot be taken back (a UUCP job's
  // execute file): WriteMessage leaves that file whole under a temporary
  // name. At each checkpoint the loop makes the output durable, records
  // StagedLinks in the journal, and only then has the sink commit them, so
  // a run stopped at any point neither loses a message nor commits one
  // twice: a later run moves whatever the journal names and is still under
  // its temporary name (AdoptLinks).
  virtual std::vector<PendingLink> StagedLinks() { return {}; }
  // Moves every staged file into place durably. One whose name was taken
  // meanwhile is staged again under another: StagedLinks is then not empty
  // and the loop records and commits once more. False with the system's
  // error; what was not moved stays staged.
  virtual bool CommitStaged(int* /*error*/) { return true; }
  // How many jobs are staged; CommitStaged moves them in this order, so
  // after a failure the ones still staged are the last ones.
  virtual size_t StagedCount() { return 0; }
  // Takes back what is staged and not committed (after CommitStaged failed):
  // the messages it came from are converted again by a later run.
  virtual void DropStaged() {}
  // True when the sink holds as much staged output as it should: the loop
  // then checkpoints before the next message.
  virtual bool CommitDue() { return false; }
  // Stages again the links a journal of an earlier run names, those still
  // to be made; false when a live run holds one of them.
  virtual bool AdoptLinks(const std::vector<PendingLink>& /*links*/) { return true; }
  // A message an earlier version recorded as pending before writing it,
  // whose commit file never appeared: remove whatever the sink had made.
  virtual void AbandonPending(const std::string& /*commit_path*/) {}
};

// A packet modified less than this many seconds ago may still be growing.
inline constexpr int64_t kPacketGraceSeconds = 10 * 60;
// Work between two checkpoints. Correctness does not depend on it (a rerun
// cuts back and redoes what came after the last checkpoint); it bounds the
// work redone after a kill against the cost of the half dozen syncs a
// checkpoint takes, which on a slow disk cost more than converting a few
// thousand messages.
inline constexpr uint64_t kCheckpointMessages = 5000;
inline constexpr uint64_t kCheckpointBytes = 32 * 1024 * 1024;

class PacketLoop {
 public:
  PacketLoop(Run& run, PacketReader& reader, MessageSink& sink);

  // Runs over every "*.PKT" of OutboundDir; ends the run through Fatal
  // (status 2) when the directory cannot be searched.
  void RunLoop();
  // True when some messages could not be written and wait for a later run.
  bool KeptForLater() const { return kept_for_later_; }
  // Tests checkpoint more often to reach every step of a run.
  void SetCheckpointInterval(uint64_t messages) {
    checkpoint_interval_ = messages;
    checkpoint_bytes_ = UINT64_MAX;
  }

 private:
  // Cuts back the outputs of every journal left by an earlier run that
  // this run's outputs or packets share.
  void Recover();
  void ConvertPacket(const std::string& name);
  // Decides whether a packet is ready; false when it is left alone for now.
  bool ReadyToConvert(const std::string& name, const FileInfo& info, bool fresh);
  // A packet converted completely before; true when it was dealt with.
  bool FinishEarlier(const std::string& name, const JournalRecord& record, uint64_t size);
  // Reads on to where an earlier run stopped; false when the packet is not
  // the one that run had.
  bool ResumeAfter(const JournalRecord& record);
  void ConvertMessages(const std::string& name, JournalRecord& record);
  bool Checkpoint(JournalRecord& record);
  // Moves the links a journal left by an earlier run names into place;
  // false when a live run holds them.
  bool SettleLinks(JournalRecord& record);
  // Settles the pending message of a journal left by an earlier version.
  void SettlePending(JournalRecord& record);
  void StopConverting(const std::string& reason);
  void StopForJournal(int error);
  // After a commit that failed midway: the journal goes back to just before
  // the first message whose output was not moved into place.
  void TakeBackUncommitted(JournalRecord& record);
  void LeaveBehind(JournalRecord& record);
  void GiveUp(const std::string& name, JournalRecord& record);
  std::string KeepAsBad(const std::string& name);

  // Packets converted whole are not recorded and removed one by one: they
  // wait in the span until the next checkpoint, whose journal names them
  // (the syncs of a checkpoint cost more than converting a packet). Until
  // then the journal of the checkpoint before guards them: a run stopped
  // in between cuts the output back to that journal and converts them
  // again.
  bool CommitDueBySize() const;
  // Records the span's last packet as done, naming the others, and
  // removes them all; false when the checkpoint failed.
  bool CommitSpan();
  // After a journal naming the span's packets is durable: removes them and
  // the journals it supersedes.
  void FinishSpan(JournalRecord& saved);
  // At the end of the loop: commits what is left and removes the journal
  // that guarded nothing more.
  void CloseSpan();
  // Removes the packets a journal of an earlier run names as converted,
  // those still there unchanged.
  void SettleConverted(JournalRecord& record);
  // Keeps a converted packet that cannot be removed from being converted
  // again: a done journal without marks.
  void KeepConverted(const JournalRecord& done);

  struct SpanPacket {
    ConvertedPacket packet;
    uint64_t messages = 0;
    bool removed = false;  // gone; its journal guards what came after it
  };
  std::vector<SpanPacket> span_;
  uint64_t messages_since_commit_ = 0;
  uint64_t bytes_since_commit_ = 0;

  // Where the packet stood before the message of each staged job.
  struct StagedMark {
    uint64_t messages;
    uint64_t offset;
    uint64_t prefix_hash;
  };
  std::vector<StagedMark> staged_marks_;
  Run& run_;
  PacketReader& reader_;
  MessageSink& sink_;
  PacketJournal journal_;
  bool stopped_ = false;
  bool kept_for_later_ = false;
  uint64_t checkpoint_interval_ = kCheckpointMessages;
  uint64_t checkpoint_bytes_ = kCheckpointBytes;
};

// One run of the loop over OutboundDir into sink, recording every
// checkpoint_interval messages; a run that kept messages for later is
// marked so (status 4).
void ConvertOutbound(Run& run, PacketReader& reader, MessageSink& sink,
                     uint64_t checkpoint_interval);

}  // namespace tarnmere

#endif
