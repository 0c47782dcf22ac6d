// The packet loop of fernwick and tamsweld: finds the packets in the
// outbound directory, keeps those addressed to the gate, hands each message
// to the program's conversion step and removes a packet once every message
// of it is safely converted.
//
// Nothing is lost and nothing is converted twice:
//  - messages whose conversion failed are written into a packet of their
//    own in the outbound directory, for a later run, before the original
//    packet is removed; when that cannot be done the original stays;
//  - a damaged (truncated) packet is converted as far as it goes and then
//    renamed to .BAD, so the operator can look at it and it is not read
//    again;
//  - a packet that cannot be removed after its conversion is remembered in
//    the start directory (file "TMDone.dat") and skipped by later runs until
//    it can be removed.
#ifndef TARNMERE_FIDONET_PACKET_LOOP_H_
#define TARNMERE_FIDONET_PACKET_LOOP_H_

#include <functional>
#include <string>
#include <vector>

#include "core/run.h"
#include "fidonet/packet_reader.h"

namespace tarnmere {

// Converts one message; true when it was written.
using MessageStep = std::function<bool(const PktMessage&)>;
// Makes what the steps wrote durable; runs before a packet is given up.
using MakeDurable = std::function<void()>;

inline constexpr const char* kConvertedPacketsFile = "TMDone.dat";

class PacketLoop {
 public:
  PacketLoop(Run& run, PacketReader& reader) : run_(run), reader_(reader) {}

  // Runs over every "*.PKT" of OutboundDir; ends the run through Fatal
  // (status 2) when the directory cannot be searched.
  void RunLoop(const MessageStep& step, const MakeDurable& make_durable = nullptr);

 private:
  void ConvertPacket(const std::string& name, const MessageStep& step,
                     const MakeDurable& make_durable);
  // Writes the messages into a new packet with header in OutboundDir;
  // returns its name, or empty when that failed.
  std::string WriteHoldoverPacket(const PacketHeader& header,
                                  const std::vector<PktMessage>& messages);
  void KeepDamagedPacket(const std::string& name);
  void RemoveConvertedPacket(const std::string& name);

  // The record of converted packets that could not be removed.
  std::string RecordPath() const;
  std::vector<std::string> LoadRecord();
  void SaveRecord(const std::vector<std::string>& lines);
  std::string PacketFingerprint(const std::string& path);
  // True when the packet was converted by an earlier run; it is then
  // removed if possible and skipped either way.
  bool SkipConvertedBefore(const std::string& name);

  Run& run_;
  PacketReader& reader_;
};

}  // namespace tarnmere

#endif
