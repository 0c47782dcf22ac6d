// The conversion of holmgate: every mail and article of the SOUP packet in
// SoupDir becomes FidoNet messages in packets in InboundDir, routed by the
// rule tables (list server, user, newsgroup rename), with one copy per
// further addressee and per further newsgroup.
//
// Every message reaches the packets exactly once, whatever happens to a run.
// A packet is built under a temporary name, open and locked, and finished
// packets of an area file are committed in groups (up to kGroupPackets
// packets or kGroupBytes bytes, and always at the end of the area file or
// before the conversion stops): the group is moved to pending names and
// made durable with one file system sync; then the area file's journal
// names the group's pending packets and records how many messages the run
// has converted with them; only then do they appear under their final
// names. A later run finishes a group its journal names by publishing each
// pending packet still there (they are whole and durable), so their
// messages are never converted again; pending packets that no journal names
// never appeared and go, their messages converted again. A packet of a
// recorded group that cannot get its final name takes the journal back to
// the packets before it; the journal of a converted area file goes only
// once the names of its packets and the file's removal are durable.
//
// Journals of earlier versions name a single pending packet: one still
// there is removed and its messages converted again.
#ifndef TARNMERE_TOFIDONET_HOLMGATE_FLOW_H_
#define TARNMERE_TOFIDONET_HOLMGATE_FLOW_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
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
  static constexpr size_t kGroupPackets = 16;
  static constexpr uint64_t kGroupBytes = 8 * 1024 * 1024;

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

  // false when a group that a journal names could not be published: no
  // area may be converted before it is (warned).
  bool RecoverJournals();
  // Publishes the pending packets of a journal's group still there; false
  // when one could not be (warned).
  bool PublishGroup(const JournalRecord& record);
  void SweepUnrecordedPending(const std::set<std::string>& recorded);
  // Tells this start directory's pending packets from others'.
  std::string PendingTag();
  AreaOutcome ConvertArea(size_t number, size_t count, const SoupArea& area);
  // One message and its copies; false when the packet cannot be written.
  // The message's lines are used up.
  bool ConvertMessage(AreaRun& a, uint64_t j, SoupMessage& message);
  bool WriteOne(const PktMessage& record);
  void CollectMatchingAddressees(FidoMessage& m);
  const AreaEntry* FindListServer(const PktMessage& record, const std::string& reply_to) const;
  void SetDestination(PktMessage& record, const FidoAddress& address);
  // Ends the open packet, holding messages up to messages_after, into the
  // group; commits the group once it is full. false when that failed
  // (warned).
  bool HoldPacket(AreaRun& a, uint64_t messages_after);
  // Makes the held packets appear, the journal naming them first; false
  // when that failed (warned).
  bool CommitGroup(AreaRun& a, bool warn = true);
  void ForgetConvertedAreas();
  // Before the area stops on a failure that was warned: what was held
  // still appears, or else goes.
  void CommitBeforeStop(AreaRun& a);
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
  FidoMessage built_;  // the message being converted
  // Area files converted and removed, whose journals go at the end.
  std::vector<std::string> converted_areas_;
  bool inbound_unsynced_ = false;  // names given since the last sync
  int area_column_ = 1;
};

}  // namespace tarnmere

#endif
