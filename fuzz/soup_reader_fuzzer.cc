// The SOUP message file reader for every message type. The first byte
// chooses the type (its value modulo 6) and the reading: bit 3 a block of
// 16 bytes instead of the normal one, bit 4 a small message cap, so that
// lines cross blocks and messages split into continuations. The rest is the
// file. CountMessages must count exactly the messages NextMessage delivers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "soup/soup_reader.h"
#include "support/power_cut_file_system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnmere::fuzz::FuzzInput input(data, size);
  const uint8_t choice = input.Byte();
  const auto type = static_cast<tarnmere::SoupMessageType>(choice % 6);
  const size_t block = (choice & 0x08) ? 16 : tarnmere::kSoupReadBlock;
  const size_t cap = (choice & 0x10) ? 600 : tarnmere::kSoupMessageCap;
  const std::string_view file = input.Rest();

  tarnmere::testing::PowerCutFileSystem fs;
  fs.PutDurable("/soup/fuzz.msg", file);
  tarnmere::SoupFileReader reader(fs, [](double share) { FUZZ_CHECK(share >= 0 && share <= 100); },
                                  block, cap);
  FUZZ_CHECK(reader.Open("/soup/fuzz.msg", type));
  uint64_t delivered = 0;
  tarnmere::SoupMessage message;
  while (reader.NextMessage(&message)) {
    ++delivered;
    FUZZ_CHECK(reader.position() <= file.size());
    for (const std::string& line : message.lines) {
      FUZZ_CHECK(line.size() <= tarnmere::kSoupLineMax);
    }
    for (const std::string* field : {&message.from, &message.newsgroups, &message.to,
                                     &message.message_id, &message.cc, &message.bc,
                                     &message.reply_to, &message.date, &message.organization,
                                     &message.subject}) {
      FUZZ_CHECK(field->size() <= tarnmere::kSoupLineMax);
    }
  }
  FUZZ_CHECK(!reader.read_failed());
  FUZZ_CHECK(reader.position() == file.size());
  if (type == tarnmere::SoupMessageType::kIgnored) FUZZ_CHECK(delivered == 0);

  std::optional<uint64_t> counted = tarnmere::CountMessages(fs, "/soup/fuzz.msg", type, block, cap);
  FUZZ_CHECK(counted.has_value());
  FUZZ_CHECK(*counted == delivered);
  return 0;
}
