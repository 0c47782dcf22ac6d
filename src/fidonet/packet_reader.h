// PacketReader (the Rpkt unit): reads the messages of one FidoNet packet
// file at a time and delivers each as a PktMessage with its kludges
// interpreted.
//
// The packet body is read forward through one block buffer; memory stays
// bounded by the block size plus the text of the current message, however
// large the packet. Messages, fields and texts may cross any block boundary
// and every text is delivered whole.
//
// Damage is not an error: bytes between messages are skipped and counted
// (SkippedBytes), strings longer than their limit are cut, a text longer
// than kMessageTextMax is not kept (TextTooLong), and a packet whose data
// ends inside a message delivers every whole message before it; end() then
// says kTruncated so that the caller can warn and keep the packet. A read
// error ends the packet as kReadError (ReadFailed).
//
// The reader knows its absolute position in the file and a hash of every
// byte before it, so that a later run can check that a packet is the one it
// had converted part of and carry on after the last message it finished.
#ifndef TARNMERE_FIDONET_PACKET_READER_H_
#define TARNMERE_FIDONET_PACKET_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/stripe_hash.h"
#include "fidonet/packet_format.h"
#include "fidonet/pkt_message.h"
#include "runtime/file_system.h"

namespace tarnmere {

// How the reading of the open packet ended.
enum class PacketEnd {
  kNotEnded,   // NextMessage has not yet returned false
  kEndMarker,  // the bytes 00 00 stood where a message would start
  kEndOfData,  // the data ended between messages, without an end marker
  kTruncated,  // the data ended inside a message, which was not delivered
  kReadError,  // the file could not be read on
};

// No FidoNet message comes near this; a longer text is a damaged or hostile
// packet, and holding it would cost memory without bound.
inline constexpr size_t kMessageTextMax = 8 * 1024 * 1024;

class PacketReader {
 public:
  // block_size is the size of the read buffer; tests make it small to
  // cross block boundaries often. Values below 16 are raised to 16.
  explicit PacketReader(FileSystem& fs, size_t block_size = kPacketBlockSize);
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  // Closes any open packet and clears the header, the message and the read
  // position.
  void ResetReader();
  // Empties the current message (fromZone 2, everything else empty or 0).
  void ClearMessage();
  // Opens the packet file and reads its 58-byte header. False when the file
  // cannot be opened or read (ReadFailed) or is shorter than a header;
  // nothing stays open then.
  bool OpenPacket(const std::string& path);
  // Fills message() with the next whole message and returns true; returns
  // false at the end of the packet (see end()) or when no packet is open.
  // Starts from a cleared message, so no kludge value of an earlier message
  // carries over.
  bool NextMessage();
  // Reads over every message to the end of the packet, keeping none of
  // them, to learn end(); false on a read error.
  bool SkimToEnd();
  // Closes the packet file; false when none was open. end() stays readable.
  bool ClosePacket();

  // Reads on to the absolute file offset, as when the messages before it
  // were converted by an earlier run; false when the data ends first.
  bool SkipTo(uint64_t offset);
  // The absolute file offset of the read position: after the last message
  // delivered (or the header), and a 64-bit fingerprint of every byte of
  // the file before it.
  uint64_t Position() const { return base_ + pos_; }
  uint64_t PrefixHash();
  // How PrefixHash fingerprints the open packet (stripes unless set);
  // set it before the first PrefixHash or read past the header.
  void SetHashKind(FingerprintKind kind);
  FingerprintKind hash_kind() const { return hash_kind_; }
  // Bytes of the open packet that stood between messages and were skipped.
  uint64_t SkippedBytes() const { return skipped_; }
  // The last message delivered had a text above kMessageTextMax; its text
  // is empty and the message must not be converted.
  bool TextTooLong() const { return text_too_long_; }
  // Locks the open packet; false when another process holds a lock on it.
  bool LockPacket() { return file_ && file_->TryLock(); }

  const PacketHeader& header() const { return header_; }
  const PktMessage& message() const { return message_; }
  PacketEnd end() const { return end_; }
  bool Truncated() const { return end_ == PacketEnd::kTruncated; }
  bool ReadFailed() const { return end_ == PacketEnd::kReadError; }

 private:
  // Makes at least n unread bytes available unless the data ends first.
  bool Ensure(size_t n);
  // Keeps the unread bytes and reads the next block after them; false at
  // the end of the data.
  bool ReadBlock();
  size_t Available() const { return data_end_ - pos_; }
  // Moves the read position to the start of buffer_, hashing what it leaves.
  void DropConsumed();

  bool FindMessageStart();
  // Appends the bytes up to the next byte of stops to out, keeping at most
  // max bytes in out; the read position ends on that byte. False when the
  // data ends first.
  bool ReadUntil(std::string_view stops, size_t max, std::string* out);
  // A zero-terminated string cut to max; the zero byte is consumed.
  bool ReadString(size_t max, std::string* out);
  bool ReadAreaLine();
  bool ReadMessage();

  FileSystem& fs_;
  std::unique_ptr<InputFile> file_;
  PacketHeader header_;
  PktMessage message_;
  PacketEnd end_ = PacketEnd::kNotEnded;

  std::string buffer_;   // allocated once, block_size bytes
  bool skimming_ = false;
  size_t pos_ = 0;       // read position in buffer_
  size_t data_end_ = 0;  // bytes of buffer_ that hold packet data
  bool at_eof_ = false;
  uint64_t base_ = 0;         // file offset of buffer_[0]
  // The fingerprint of the file bytes before base_ + hashed_, begun with
  // the header at the first byte hashed after it.
  FingerprintKind hash_kind_ = FingerprintKind::kStripes;
  bool hash_started_ = false;
  char header_bytes_[kPacketHeaderSize] = {};
  uint64_t hash_ = 0;
  StripeHash stripes_;
  size_t hashed_ = 0;
  uint64_t skipped_ = 0;
  bool text_too_long_ = false;
  bool read_error_ = false;
};

}  // namespace tarnmere

#endif
