// The conversion of holmgate: every mail and article of the SOUP packet in
// SoupDir becomes FidoNet messages in packets in InboundDir, routed by the
// rule tables (list server, user, newsgroup rename), with one copy per
// further addressee and per further newsgroup.
//
// Every message reaches the packets exactly once, whatever happens to a run.
// A packet is built under a temporary name and appears under its final name
// only when it is whole and synced (PacketWriter). Just before it appears,
// the area file's journal records how many messages the run will have
// converted once it has: a later run that finds the temporary packet still
// there knows it never appeared and converts those messages again; one that
// finds it gone knows it did. An area file is deleted only after the packet
// holding its last message has appeared.
#ifndef TARNMERE_TOFIDONET_HOLMGATE_FLOW_H_
#define TARNMERE_TOFIDONET_HOLMGATE_FLOW_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/run.h"
#include "core/serial_counter.h"
#include "fidonet/packet_journal.h"
#include "fidonet/packet_writer.h"
#include "soup/soup_reader.h"
#include "tofidonet/fido_message_builder.h"

namespace tarnmere {

// Journals of area files, in the start directory beside the packet
// journals of fernwick and tamsweld but under a name of their own.
inline constexpr std::string_view kAreaJournalPrefix = "TMSoupJournal.";
// The file that keeps the last MSGID serial given, in the start directory.
inline constexpr std::string_view kSerialStateFileName = "TMSerial.dat";
// Bytes at the start of an area file whose hash tells a later run that the
// file is the one its journal speaks of.
inline constexpr size_t kAreaHeadBytes = 65536;

class HolmgateFlow {
 public:
  static constexpr uint32_t kSerialBlock = 1024;

  explicit HolmgateFlow(Run& run);
  HolmgateFlow(const HolmgateFlow&) = delete;
  HolmgateFlow& operator=(const HolmgateFlow&) = delete;

  // ConvertSoupPacket: every area of AREAS, then AREAS itself.
  void Convert();

 private:
  enum class AreaOutcome {
    kConverted,  // every message is in a packet and the file is gone
    kKept,       // left for a later run (listed again in AREAS)
    kDropped,    // nothing to convert will ever be there (file missing)
    kStop,       // the packets cannot be written: stop converting
  };
  struct AreaRun;

  void RecoverJournals();
  // Tells this start directory's pending packets from others'.
  std::string PendingTag();
  AreaOutcome ConvertArea(size_t number, size_t count, const SoupArea& area);
  // One message and its copies; false when the packet cannot be written.
  bool ConvertMessage(AreaRun& a, uint64_t j, const SoupMessage& message);
  bool WriteOne(const PktMessage& record);
  void CollectMatchingAddressees(FidoMessage& m);
  const AreaEntry* FindListServer(const PktMessage& record, const std::string& reply_to) const;
  void SetDestination(PktMessage& record, const FidoAddress& address);
  // Finishes the open packet and has it appear, with the journal recording
  // messages_after first; false when that failed (warned).
  bool CommitPacket(AreaRun& a, uint64_t messages_after);
  bool StartPacket();
  void StopWriting(int error);
  void Marker(const char* marker);
  void FinishAreas(const std::vector<SoupArea>& kept, const std::vector<std::string>& left_over,
                   const std::string& areas_path);
  std::optional<uint64_t> HeadHash(const std::string& path);

  Run& run_;
  std::string soup_dir_;
  std::string inbound_dir_;
  PacketJournal journal_;
  SerialCounter serials_;
  PacketWriter writer_;
  int area_column_ = 1;
};

}  // namespace tarnmere

#endif
