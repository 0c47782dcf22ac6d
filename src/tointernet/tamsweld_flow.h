// The conversion of tamsweld: every FidoNet message for the gate becomes one
// UUCP job in the spool directory (SpoolDir), a mail job for rmail or a news
// job for rnews, which the UUCP package transfers to the remote system.
// Routing, logging and the body are those of fernwick (ConvertMessage);
// only the writing differs.
//
// A job is durable once SpoolWriter::FinishJob returns true, and a failed
// job leaves no file, so the packet loop has no output files to cut back
// after a kill. A mail job whose recipient cannot stand in an execute file
// is returned to its sender; any other failure keeps the message, and the
// rest of its packet, for a later run.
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
// cannot be taken back. The packet journal records the name of each job's
// execute file before it appears, so a run killed at any point neither
// loses the message nor writes it twice; checkpoints in between need no
// more than fernwick's.
inline constexpr uint64_t kSpoolCheckpointMessages = kCheckpointMessages;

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
  bool MakeDurable(int*) override { return true; }
  std::vector<std::string> OutputFiles() override { return {}; }
  // A job is committed by its execute file appearing.
  void SetBeforeCommit(BeforeCommit hook) override { before_commit_ = std::move(hook); }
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
  BeforeCommit before_commit_;
};

}  // namespace tarnmere

#endif
