// The conversion of fernwick: every FidoNet message for the gate becomes one
// Internet message of the SOUP reply packet, netmail in "mail.msg" and
// echomail in "news.msg", routed by the rule tables in a fixed order: user
// table, list server, block list, newsgroup rename.
#ifndef TARNMERE_TOINTERNET_FERNWICK_FLOW_H_
#define TARNMERE_TOINTERNET_FERNWICK_FLOW_H_

#include <string>

#include "core/run.h"
#include "fidonet/packet_loop.h"
#include "fidonet/packet_reader.h"
#include "soup/reply_writer.h"
#include "tointernet/message_conversion.h"

namespace tarnmere {

class FernwickFlow : public MessageSink, private InternetWriter {
 public:
  explicit FernwickFlow(Run& run, size_t packet_block_size = kPacketBlockSize);
  FernwickFlow(const FernwickFlow&) = delete;
  FernwickFlow& operator=(const FernwickFlow&) = delete;

  // Runs the packet loop over OutboundDir with ConvertToReply.
  void Convert(uint64_t checkpoint_interval = kCheckpointMessages);
  // Converts and writes one message; true when it was written.
  bool ConvertToReply(const PktMessage& message);

  // The SOUP reply packet as the packet loop's sink.
  bool WriteMessage(const PktMessage& message) override { return ConvertToReply(message); }
  bool MakeDurable(int* error) override { return writer_.SyncWritten(error); }
  std::vector<std::string> OutputFiles() override;

  ReplyWriter& writer() { return writer_; }

 private:
  // Writes a converted message into "mail.msg" or "news.msg".
  Outcome Write(const PktMessage& source, const InternetMessage& message,
                const BodyLines& body) override;

  Run& run_;
  PacketReader reader_;
  ReplyWriter writer_;
};

}  // namespace tarnmere

#endif
