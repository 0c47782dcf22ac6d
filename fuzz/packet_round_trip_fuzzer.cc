// The packet writer and reader together: any message (see ReadPktMessage;
// its text is cut into body lines at LF) is written into a packet in
// memory, and the packet must read back whole: every part of the message,
// its names, subject and area as the writer cut them, and the end marker.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/reporter.h"
#include "core/serial_counter.h"
#include "fidonet/packet_reader.h"
#include "fidonet/packet_writer.h"
#include "fuzz_input.h"
#include "support/power_cut_file_system.h"
#include "test_support.h"

namespace {

// What a packed-message string becomes: cut, and a zero byte a blank.
std::string Written(std::string_view text, size_t max) {
  std::string out(text.substr(0, max));
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnmere::fuzz::FuzzInput input(data, size);
  const tarnmere::PktMessage record = tarnmere::fuzz::ReadPktMessage(input);

  tarnmere::testing::PowerCutFileSystem fs;
  fs.MakeDirectory("/out");
  fs.MakeDirectory("/start");
  tarnmere::FixedClock clock(tarnmere::testing::TestTime());
  tarnmere::SeededRandom random(1);
  tarnmere::CollectingReporter reporter;
  tarnmere::SerialCounter serials(fs, reporter, "/start/TMSerial.dat", "MSGID serial file");
  tarnmere::PacketWriter writer(
      fs, clock, random, serials,
      {"Holmgate 0.50 Linux", "Note: gated at example.org", "Holmgate Gate", ""});
  int error = 0;
  FUZZ_CHECK(writer.CreatePacket("/out", {2, 280, 101, 0}, {2, 280, 100, 0}, &error));
  writer.BeginMessage();
  for (const std::string& line : tarnmere::fuzz::SplitLines(record.text)) {
    writer.AppendBodyLine(line);
  }
  FUZZ_CHECK(writer.WriteMessage(record, &error));
  std::optional<std::string> path = writer.FinishPacket(&error);
  FUZZ_CHECK(path.has_value());

  tarnmere::PacketReader reader(fs, 4096);
  FUZZ_CHECK(reader.OpenPacket(*path));
  size_t messages = 0;
  while (reader.NextMessage()) {
    ++messages;
    const tarnmere::PktMessage& m = reader.message();
    FUZZ_CHECK(!reader.TextTooLong());
    FUZZ_CHECK(m.toName == (record.toName.empty() ? "All" : Written(record.toName, 35)));
    FUZZ_CHECK(m.fromName == (record.fromName.size() < 2 ? "Sysop" : Written(record.fromName, 34)));
    FUZZ_CHECK(m.subject == Written(record.subject, 71));
    // An area line ends at its first CR; the writer keeps 74 bytes of it.
    std::string area = Written(record.area, 74);
    FUZZ_CHECK(m.area == area.substr(0, area.find('\r')));
  }
  FUZZ_CHECK(messages >= 1);
  FUZZ_CHECK(reader.end() == tarnmere::PacketEnd::kEndMarker);
  FUZZ_CHECK(reader.SkippedBytes() == 0);
  return 0;
}
