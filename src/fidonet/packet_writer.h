// The FidoNet packet writer of holmgate: one packet open at a time, one
// message text in memory at a time.
//
// A packet is written under a temporary name in its directory (one that the
// FidoNet software does not pick up) and appears under its final name, eight
// hex digits + ".PKT", only when FinishPacket has written its end and synced
// it; a name already taken is never replaced, the next free one is used.
//
// A text longer than kPartTextMax is split into parts in memory, each written
// as a packed message of its own with the truncation and continuation marker
// lines. WriteMessage may be called again with another addressing record to
// write a copy: every copy carries every part of the text.
//
// Failures leave nothing half-written behind: the messages of a packet are
// gathered and written in large pieces, and a WriteMessage or FinishPacket
// that fails removes the packet (none of its messages was delivered).
#ifndef TARNMERE_FIDONET_PACKET_WRITER_H_
#define TARNMERE_FIDONET_PACKET_WRITER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fido_address.h"
#include "fidonet/packet_format.h"
#include "fidonet/pkt_message.h"
#include "runtime/clock.h"
#include "runtime/file_system.h"
#include "runtime/random.h"

namespace tarnmere {

class SerialCounter;

// Where a text is split into parts.
inline constexpr size_t kPartTextMax = 60414;

struct PacketWriterSettings {
  std::string pid_text;     // "Holmgate 0.50 Linux"
  std::string gate_note;    // "Note: gated at " + domain; empty for none
  std::string origin_text;  // at most 59 bytes kept
  // Part of the name a packet has between being recorded by the caller and
  // appearing ("TMPkt" digits "." tag ".pnd"), so that the caller can tell
  // its own leftovers from another installation's.
  std::string pending_tag;
  // The texts are UTF-8: cuts to a limit fall between two characters.
  bool utf8_text = false;
};

// The name pattern of packets about to appear under a pending tag.
std::string PendingPacketPattern(const std::string& tag);

// Eight upper-case hex digits for a time of day: bytes hour, minute, second,
// hundredths (lowest first), plus one.
std::string PacketNameForTime(const LocalTime& t);

// The clock's MSGID serial: 0xF44000 + (Y*M*D*4 + W) * (h+m+s+4), in 32-bit
// arithmetic, + a random number below s.
uint32_t ClockSerial(const LocalTime& t, Random& random);

// "05 Mar 97  09:04:00"
std::string FidoDateText(const LocalTime& t);

// The temporary packets of earlier runs that were stopped before they
// finished: names "TMPkt" + digits + ".tmp" in dir. Removes those that no
// process holds a lock on (a run still writing one holds it) and returns how
// many it removed.
size_t RemoveLeftoverTempPackets(FileSystem& fs, const std::string& dir);

class PacketWriter {
 public:
  PacketWriter(FileSystem& fs, Clock& clock, Random& random, SerialCounter& serials,
               PacketWriterSettings settings);
  PacketWriter(const PacketWriter&) = delete;
  PacketWriter& operator=(const PacketWriter&) = delete;
  ~PacketWriter();  // abandons an unfinished packet

  // The texts the configuration gives (PID, gate note, origin).
  void SetSettings(PacketWriterSettings settings);

  // Starts a packet in dir from origin (the gate) to destination (the own
  // system), abandoning one still open. false with *error when the
  // temporary file cannot be made.
  bool CreatePacket(const std::string& dir, const FidoAddress& origin,
                    const FidoAddress& destination, int* error);

  // Empties the text.
  void BeginMessage();
  // One text line (at most 255 bytes), ended by CR in the packet; a longer
  // one is taken as several lines of 255 bytes rather than cut.
  void AppendBodyLine(std::string_view line);

  // Writes the text, every part of it, as packed messages addressed by
  // record (names, subject, area, zones, points, packed-header addresses).
  // false with *error when the packet cannot be written; the packet is
  // then abandoned.
  bool WriteMessage(const PktMessage& record, int* error);

  // Bytes of the open packet so far.
  uint64_t PacketLength() const;

  // Writes the packet end, syncs, and publishes the packet under the name
  // of the clock or, while that is taken, the next value; names never go
  // back within one writer. Returns the final path, or nullopt with *error
  // when the packet was removed instead.
  std::optional<std::string> FinishPacket(int* error);
  // Removes the unfinished packet, if any.
  void AbandonPacket();
  // Closes the unfinished packet and leaves it under its temporary name,
  // for a later run to find.
  void LeavePacket();

  // Called by FinishPacket with the temporary packet's path once the packet
  // is whole and synced, just before it gets its final name; a false from
  // the hook keeps it from appearing (FinishPacket then fails, EIO). The
  // temporary name is gone exactly when the packet has appeared, so a caller
  // that records the path can tell after a crash whether it did. With a
  // hook, a packet that could not get its name stays under the temporary
  // one until AbandonPacket, so the caller can first take back its record.
  using BeforePublish = std::function<bool(const std::string& temp_path)>;
  void SetBeforePublish(BeforePublish hook);

  // Group commit: finished packets are made durable and published together,
  // with one barrier and one record for all of them instead of a sync
  // and a record each.
  //
  // Ends the open packet (not synced) and keeps it, open and locked under
  // its temporary name, for CommitHeld. false with *error when its end
  // could not be written: it is then removed, the packets held before stay.
  bool HoldPacket(int* error);
  size_t HeldPackets() const;
  uint64_t HeldBytes() const;
  // Moves every held packet to its pending name, makes them durable in one
  // barrier (a file system sync), hands their pending paths to record, and
  // publishes each in order under a final name, with one directory sync
  // after the last; *published receives the final paths. false with *error
  // on failure: before record returned true every held packet is removed;
  // after it, *published holds those that appeared and the others stay
  // held under their pending names, so that the caller can take back its
  // record before AbandonHeld (or keep it and LeaveHeld them for a later
  // run to publish with PublishPending). sync_dir false leaves out the
  // directory sync after publishing, for a caller that syncs later.
  using RecordHeld = std::function<bool(const std::vector<std::string>& pending_paths)>;
  bool CommitHeld(const RecordHeld& record, std::vector<std::string>* published, int* error,
                  bool sync_dir = true);
  // Removes every held packet.
  void AbandonHeld();
  // Closes every held packet and leaves it under its name.
  void LeaveHeld();
  // Publishes a packet a caller recorded as pending (CommitHeld) but that
  // did not get its final name, under the next packet name, without a
  // directory sync (the caller syncs). The final path; nullopt with *error
  // when the file is missing, locked by a run, or could not be named.
  std::optional<std::string> PublishPending(const std::string& pending_path, int* error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnmere

#endif
