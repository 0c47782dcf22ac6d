// The FidoNet packet reader on any bytes as a packet file. The packet is
// read twice, through a block larger than most inputs and through the
// smallest one (the normal 640 KB block would only slow the fuzzer), and
// both readings must deliver the same messages and end alike: a message
// crossing a block boundary is still delivered whole. A third reading
// resumes after a message, as a later run does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fidonet/packet_reader.h"
#include "fuzz_input.h"
#include "support/power_cut_file_system.h"

namespace {

struct Reading {
  bool opened = false;
  std::vector<tarnmere::PktMessage> messages;
  tarnmere::PacketEnd end = tarnmere::PacketEnd::kNotEnded;
  uint64_t skipped = 0;
  uint64_t position = 0;
  uint64_t hash = 0;
  // After each message delivered: the read position and the prefix hash.
  std::vector<uint64_t> positions;
  std::vector<uint64_t> hashes;
};

Reading ReadPacket(tarnmere::FileSystem& fs, size_t block_size, uint64_t file_size) {
  tarnmere::PacketReader reader(fs, block_size);
  Reading r;
  r.opened = reader.OpenPacket("/in/fuzz.pkt");
  if (!r.opened) return r;
  uint64_t last = reader.Position();
  while (reader.NextMessage()) {
    FUZZ_CHECK(reader.Position() > last && reader.Position() <= file_size);
    FUZZ_CHECK(reader.message().text.size() <= tarnmere::kMessageTextMax);
    last = reader.Position();
    r.messages.push_back(reader.message());
    r.positions.push_back(last);
    r.hashes.push_back(reader.PrefixHash());
  }
  r.end = reader.end();
  FUZZ_CHECK(r.end != tarnmere::PacketEnd::kNotEnded && r.end != tarnmere::PacketEnd::kReadError);
  r.skipped = reader.SkippedBytes();
  r.position = reader.Position();
  r.hash = reader.PrefixHash();
  reader.ClosePacket();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnmere::testing::PowerCutFileSystem fs;
  fs.PutDurable("/in/fuzz.pkt", std::string_view(reinterpret_cast<const char*>(data), size));
  Reading whole = ReadPacket(fs, 4096, size);
  Reading small = ReadPacket(fs, 16, size);
  FUZZ_CHECK(whole.opened == (size >= tarnmere::kPacketHeaderSize));
  FUZZ_CHECK(whole.opened == small.opened);
  FUZZ_CHECK(whole.messages == small.messages);
  FUZZ_CHECK(whole.end == small.end);
  FUZZ_CHECK(whole.skipped == small.skipped);
  FUZZ_CHECK(whole.position == small.position);
  FUZZ_CHECK(whole.hash == small.hash);
  FUZZ_CHECK(whole.positions == small.positions && whole.hashes == small.hashes);

  // A later run carries on after the middle message as if it had read the
  // packet up to there: same prefix hash, same messages after it.
  if (!whole.messages.empty()) {
    const size_t done = whole.messages.size() / 2;
    tarnmere::PacketReader resumed(fs, 16);
    FUZZ_CHECK(resumed.OpenPacket("/in/fuzz.pkt"));
    FUZZ_CHECK(resumed.SkipTo(whole.positions[done]));
    FUZZ_CHECK(resumed.PrefixHash() == whole.hashes[done]);
    for (size_t i = done + 1; i < whole.messages.size(); ++i) {
      FUZZ_CHECK(resumed.NextMessage());
      FUZZ_CHECK(resumed.message() == whole.messages[i]);
    }
    FUZZ_CHECK(!resumed.NextMessage());
    FUZZ_CHECK(resumed.end() == whole.end);
  }
  return 0;
}
