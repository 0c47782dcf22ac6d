// The conversion of tamsweld: every FidoNet message for the gate becomes one
// UUCP job in the spool directory (SpoolDir), a mail job for rmail or a news
// job for rnews, which the UUCP package transfers to the remote system.
// Routing, logging and the body are those of fernwick (ConvertMessage);
// only the writing differs.
//
// Jobs are written a block at a time (SpoolWriter's block mode): the packet
// loop's checkpoints, and a bound on the jobs staged at once, end a block.
// A failed job leaves no file, and a job written before a kill whose block
// was not recorded is a leftover for the next sweep, so the packet loop
// has no output files to cut back. A mail job whose recipient cannot stand
// in an execute file is returned to its sender; any other failure keeps the
// message, and the rest of its packet, for a later run.
#ifndef TARNMERE_TOINTERNET_TAMSWELD_FLOW_H_
#define TARNMERE_TOINTERNET_TAMSWELD_FLOW_H_

#include <string>
#include <vector>

#include "core/run.h"
#include "fidonet/packet_loop.h"
#include "fidonet/packet_reader.h"
#include "tointernet/message_conversion.h"
#include "uucp/spool_writer.h"

namespace tarnmere {

// A job, once its execute file is there, may be run by uuxqt at once and
// cannot be taken back. The packet journal records the jobs of a block,
// durable under their temporary names, before their execute files appear,
// so a run killed at any point neither loses a message nor writes it twice.
inline constexpr uint64_t kSpoolCheckpointMessages = kCheckpointMessages;
// Jobs staged at once: each keeps its data file open (locked) until the
// block is committed, which must stay well within the open-file limit.
inline constexpr size_t kSpoolBlockJobs = 500;

class TamsweldFlow : public MessageSink, private InternetWriter {
 public:
  explicit TamsweldFlow(Run& run, size_t packet_block_size = kPacketBlockSize);
  TamsweldFlow(const TamsweldFlow&) = delete;
  TamsweldFlow& operator=(const TamsweldFlow&) = delete;

  // Sweeps the spool directory of what stopped runs left, then runs the
  // packet loop over OutboundDir with ConvertToSpool.
  void Convert(uint64_t checkpoint_interval = kSpoolCheckpointMessages);
  // Converts one message into a job; false when it could not be written.
  bool ConvertToSpool(const PktMessage& message);

  // The UUCP spool as the packet loop's sink.
  bool WriteMessage(const PktMessage& message) override { return ConvertToSpool(message); }
  bool MakeDurable(int* error) override;
  std::vector<std::string> OutputFiles() override { return {}; }
  // A job is committed by its execute file moving into place.
  std::vector<PendingLink> StagedLinks() override;
  bool CommitStaged(int* error) override;
  size_t StagedCount() override { return writer_.StagedCount(); }
  void DropStaged() override { writer_.DropStaged(); }
  bool CommitDue() override { return writer_.StagedCount() >= kSpoolBlockJobs; }
  bool AdoptLinks(const std::vector<PendingLink>& links) override;
  void AbandonPending(const std::string& execute_file) override;

  SpoolWriter& writer() { return writer_; }

 private:
  // Removes the leftovers of stopped runs (SpoolWriter::SweepLeftovers),
  // except the jobs the packet journals of this start directory record as
  // pending, and warns about each file removed.
  void SweepSpool();
  Outcome Write(const PktMessage& source, const InternetMessage& message,
                const BodyLines& body) override;

  Run& run_;
  PacketReader reader_;
  SpoolWriter writer_;
};

}  // namespace tarnmere

#endif
