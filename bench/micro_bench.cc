// Micro-benchmarks of the hot paths, in bytes of input (or output) per
// second: packet parsing, SOUP message splitting with header capture, body
// conversion, packed-message encoding and the packet writer. The data comes
// from bench_data.h, so figures of different builds compare. Files live in
// a scratch directory under /tmp (page cache, so disk speed stays out).
//
//   build-bench/tarnmere_micro_bench [--benchmark_filter=Packet]
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_data.h"
#include "core/reporter.h"
#include "core/serial_counter.h"
#include "fidonet/packet_reader.h"
#include "fidonet/packet_writer.h"
#include "runtime/clock.h"
#include "runtime/file_system.h"
#include "runtime/random.h"
#include "soup/soup_reader.h"
#include "tointernet/body_conversion.h"

namespace tarnmere::bench {
namespace {

constexpr uint64_t kSeed = 1;

// A scratch directory removed at exit.
class Scratch {
 public:
  Scratch() {
    char tmpl[] = "/tmp/tarnmere-micro-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~Scratch() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

 private:
  std::string path_;
};

Scratch& Dir() {
  static Scratch dir;
  return dir;
}

std::vector<PktMessage> FeedMessages(int count) {
  std::vector<PktMessage> out;
  for (int i = 0; i < count; ++i) out.push_back(FidoMessage(kSeed, i));
  return out;
}

void BM_PacketParsing(benchmark::State& state) {
  const std::string packet = FidoPacket(kSeed, 0, kMessagesPerPacket);
  const std::string path = Dir().Write("parse.pkt", packet);
  LinuxFileSystem fs;
  PacketReader reader(fs);
  for (auto _ : state) {
    reader.OpenPacket(path);
    int messages = 0;
    while (reader.NextMessage()) ++messages;
    reader.ClosePacket();
    if (messages != kMessagesPerPacket) state.SkipWithError("packet not read whole");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.size()));
  state.SetItemsProcessed(state.iterations() * kMessagesPerPacket);
}
BENCHMARK(BM_PacketParsing);

// One message file of the encoding: the news areas of the feed (B and u)
// or the mail areas (b and m), whichever the encoding belongs to.
void BM_SoupSplitting(benchmark::State& state) {
  const char encoding = static_cast<char>(state.range(0));
  const bool mail = encoding == 'b' || encoding == 'm';
  std::string file;
  int messages = 0;
  for (uint64_t i = 0; messages < 500; ++i) {
    const SoupFeedMessage m = SoupMessageOfFeed(kSeed, i);
    if ((m.area < 2) != mail) continue;
    file += FrameSoup(encoding, m.bytes);
    ++messages;
  }
  const std::string path = Dir().Write(std::string("soup-").append(1, encoding) + ".msg", file);
  const SoupMessageType type = encoding == 'b'   ? SoupMessageType::kBinaryMail
                               : encoding == 'B' ? SoupMessageType::kBinaryNews
                               : encoding == 'm' ? SoupMessageType::kMailbox
                                                 : SoupMessageType::kNewsBatch;
  LinuxFileSystem fs;
  SoupFileReader reader(fs);
  SoupMessage message;
  for (auto _ : state) {
    reader.Open(path, type);
    int read = 0;
    while (reader.NextMessage(&message)) ++read;
    if (read != messages) state.SkipWithError("message file not read whole");
  }
  state.SetLabel(std::string("encoding ").append(1, encoding));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
  state.SetItemsProcessed(state.iterations() * messages);
}
BENCHMARK(BM_SoupSplitting)->Arg('b')->Arg('B')->Arg('u')->Arg('m');

void BM_BodyConversion(benchmark::State& state) {
  const std::vector<PktMessage> messages = FeedMessages(100);
  BodyOptions options;
  options.wrap_column = static_cast<uint8_t>(state.range(0));
  size_t bytes = 0;
  for (const auto& m : messages) bytes += m.text.size();
  for (auto _ : state) {
    size_t kept = 0;
    for (const auto& m : messages) {
      ConvertBody(m.text, options, [&kept](std::string_view line) { kept += line.size() + 1; });
    }
    benchmark::DoNotOptimize(kept);
  }
  state.SetLabel(options.wrap_column == 0 ? "no wrap" : "wrap at 76");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(BM_BodyConversion)->Arg(0)->Arg(76);

void BM_PackedMessageEncoding(benchmark::State& state) {
  const std::vector<PktMessage> messages = FeedMessages(100);
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& m : messages) {
      std::string packed = EncodePackedMessage(m);
      benchmark::DoNotOptimize(packed.data());
      benchmark::ClobberMemory();
      bytes += packed.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(BM_PackedMessageEncoding);

// The packet writer as holmgate drives it: a text line by line, then the
// packed message with its serial number, appended to a packet file. The
// packet is abandoned rather than finished, so no sync is measured.
void BM_PacketWriting(benchmark::State& state) {
  const std::vector<PktMessage> messages = FeedMessages(100);
  std::vector<std::vector<std::string>> lines(messages.size());
  size_t bytes = 0;
  for (size_t i = 0; i < messages.size(); ++i) {
    ConvertBody(messages[i].text, BodyOptions{},
                [&](std::string_view line) { lines[i].emplace_back(line); });
    for (const auto& l : lines[i]) bytes += l.size() + 1;
  }
  const std::string dir = Dir().path() + "/out";
  std::filesystem::create_directories(dir);
  LinuxFileSystem fs;
  FixedClock clock(LocalTime{2026, 12, 16, 9, 5, 0, 0, 3});
  SeededRandom random(1);
  CollectingReporter reporter;
  SerialCounter serials(fs, reporter, Dir().path() + "/serial.dat", "serial file");
  PacketWriter writer(fs, clock, random, serials, PacketWriterSettings{"Bench 1.0", "", "Bench", "b"});
  const FidoAddress gate{kZone, kNet, kGateNode, 0}, own{kZone, kNet, kOwnNode, 0};
  int error = 0;
  for (auto _ : state) {
    if (!writer.CreatePacket(dir, gate, own, &error)) state.SkipWithError("cannot create packet");
    for (size_t i = 0; i < messages.size(); ++i) {
      writer.BeginMessage();
      for (const auto& l : lines[i]) writer.AppendBodyLine(l);
      if (!writer.WriteMessage(messages[i], &error)) state.SkipWithError("cannot write message");
    }
    writer.AbandonPacket();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * messages.size()));
}
BENCHMARK(BM_PacketWriting);

}  // namespace
}  // namespace tarnmere::bench

BENCHMARK_MAIN();
