// The SOUP message file reader for every message type. The first byte
// chooses the type (its value modulo 6); the rest is the file. The file is
// read through the normal block and through blocks of 16 bytes, which must
// give the same messages (a line crossing blocks is one line); and with a
// small message cap, whose continuation messages must carry on the same
// lines. CountMessages must count exactly the messages NextMessage gives.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "soup/soup_reader.h"
#include "support/power_cut_file_system.h"

namespace {

constexpr size_t kSmallBlock = 16;
constexpr size_t kSmallCap = 600;
const std::string kPath = "/soup/fuzz.msg";

std::vector<tarnmere::SoupMessage> ReadAll(tarnmere::FileSystem& fs, tarnmere::SoupMessageType type,
                                           size_t block, size_t cap, uint64_t file_size) {
  tarnmere::SoupFileReader reader(
      fs, [](double share) { FUZZ_CHECK(share >= 0 && share <= 100); }, block, cap);
  FUZZ_CHECK(reader.Open(kPath, type));
  std::vector<tarnmere::SoupMessage> messages;
  tarnmere::SoupMessage message;
  while (reader.NextMessage(&message)) {
    FUZZ_CHECK(reader.position() <= file_size);
    for (const std::string& line : message.lines) FUZZ_CHECK(line.size() <= tarnmere::kSoupLineMax);
    for (const std::string* field : {&message.from, &message.newsgroups, &message.to,
                                     &message.message_id, &message.cc, &message.bc,
                                     &message.reply_to, &message.date, &message.organization,
                                     &message.subject}) {
      FUZZ_CHECK(field->size() <= tarnmere::kSoupLineMax);
    }
    messages.push_back(message);
  }
  FUZZ_CHECK(!reader.read_failed());
  FUZZ_CHECK(reader.position() == file_size);
  std::optional<uint64_t> counted = tarnmere::CountMessages(fs, kPath, type, block, cap);
  FUZZ_CHECK(counted.has_value() && *counted == messages.size());
  return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarnmere::fuzz::FuzzInput input(data, size);
  const auto type = static_cast<tarnmere::SoupMessageType>(input.Byte() % 6);
  const std::string_view file = input.Rest();
  tarnmere::testing::PowerCutFileSystem fs;
  fs.PutDurable(kPath, file);

  const auto normal = ReadAll(fs, type, tarnmere::kSoupReadBlock, tarnmere::kSoupMessageCap, file.size());
  if (type == tarnmere::SoupMessageType::kIgnored) FUZZ_CHECK(normal.empty());
  const auto small_blocks = ReadAll(fs, type, kSmallBlock, tarnmere::kSoupMessageCap, file.size());
  // A mailbox file is passed over up to its first "F" after the first byte,
  // searched within the first block only: the blocks agree when that "F"
  // stands within the small block, or the file fits it.
  const size_t first_f = file.find('F', 1);
  if (type != tarnmere::SoupMessageType::kMailbox || first_f < kSmallBlock ||
      file.size() <= kSmallBlock) {
    FUZZ_CHECK(small_blocks == normal);
  }

  // Each message with its continuations holds the lines of the whole one.
  const auto capped = ReadAll(fs, type, kSmallBlock, kSmallCap, file.size());
  std::vector<std::vector<std::string>> merged;
  for (const tarnmere::SoupMessage& m : capped) {
    if (!m.continues_previous) {
      merged.push_back(m.lines);
      continue;
    }
    FUZZ_CHECK(!merged.empty());
    merged.back().insert(merged.back().end(), m.lines.begin(), m.lines.end());
  }
  FUZZ_CHECK(merged.size() == small_blocks.size());
  for (size_t i = 0; i < merged.size(); ++i) FUZZ_CHECK(merged[i] == small_blocks[i].lines);
  return 0;
}
