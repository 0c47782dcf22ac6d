#include "fidonet/packet_loop.h"

#include <algorithm>

#include "core/parse.h"
#include "core/text.h"
#include "fidonet/product_names.h"
#include "runtime/line_reader.h"
#include "runtime/run_failure.h"

namespace tarnmere {

namespace {

constexpr const char* kDamagedMark = "\tBAD";

bool IsForGate(const PacketHeader& h, const FidoAddress& gate) {
  return h.qDestZone == gate.zone && h.destNet == gate.net && h.destNode == gate.node &&
         h.destPoint == gate.point;
}

}  // namespace

void PacketLoop::RunLoop(const MessageStep& step, const MakeDurable& make_durable) {
  const GateConfig& cfg = run_.config;
  bool ok = false;
  std::vector<std::string> names =
      run_.fs().Find(RemoveTrailingSeparator(cfg.OutboundDir), "*.PKT", &ok);
  if (!ok) {
    run_.ClearStatusLine();
    run_.Fatal("Could not scan directory " + cfg.OutboundDir, 2);
  }
  for (const std::string& name : names) ConvertPacket(name, step, make_durable);
  run_.ClearStatusLine();
}

void PacketLoop::ConvertPacket(const std::string& name, const MessageStep& step,
                               const MakeDurable& make_durable) {
  const GateConfig& cfg = run_.config;
  Console& con = run_.console();
  reader_.ResetReader();
  if (!reader_.OpenPacket(cfg.OutboundDir + name)) {
    run_.Warn("Problem with " + name);
    return;
  }
  const PacketHeader header = reader_.header();
  run_.ClearStatusLine();
  con.Write(name + " => " + FormatDestination(header));
  if (!IsForGate(header, cfg.GateAddress)) {
    reader_.ClosePacket();
    return;
  }
  if (SkipConvertedBefore(name)) {
    reader_.ClosePacket();
    return;
  }
  run_.ClearStatusLine();
  con.WriteLine(name + " is for gate from " + FormatOrigin(header) + " PKT created by " +
                std::string(ProductName(header.productCodeLow)));

  std::vector<PktMessage> failed;
  size_t delivered = 0;
  for (;;) {
    reader_.ClearMessage();
    if (!reader_.NextMessage()) break;
    ++delivered;
    if (!step(reader_.message())) failed.push_back(reader_.message());
  }
  reader_.ClosePacket();
  bool damaged = reader_.Truncated();
  if (make_durable && failed.size() < delivered) make_durable();

  if (!failed.empty()) {
    std::string holdover = WriteHoldoverPacket(header, failed);
    if (holdover.empty()) {
      run_.Warn(std::to_string(failed.size()) + " of " + std::to_string(delivered) +
                " messages of " + name + " could not be written; " + name +
                " is kept and its other messages will be converted again");
      return;
    }
    run_.Warn(std::to_string(failed.size()) + " of " + std::to_string(delivered) +
              " messages of " + name + " could not be written; kept in " + holdover +
              " for a later run");
  }
  if (damaged) {
    KeepDamagedPacket(name);
    return;
  }
  RemoveConvertedPacket(name);
}

std::string PacketLoop::WriteHoldoverPacket(const PacketHeader& header,
                                            const std::vector<PktMessage>& messages) {
  const std::string dir = run_.config.OutboundDir;
  std::string bytes = EncodePacketHeader(header);
  for (PktMessage m : messages) {
    // The reader took the area line out of the text; put it back.
    if (!m.area.empty()) m.text = std::string(kAreaPrefix) + m.area + "\r" + m.text;
    bytes += EncodePackedMessage(m);
  }
  bytes.append(2, '\0');

  FileSystem& fs = run_.fs();
  std::string temp = dir + "tmhold" + std::to_string(run_.rt().process.Pid()) + ".tmp";
  if (!WriteTempFile(fs, temp, bytes, nullptr)) return "";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    LocalTime t = run_.rt().clock.Now();
    uint32_t seed = static_cast<uint32_t>(((t.hour * 60 + t.minute) * 60 + t.second) * 100 +
                                          t.hundredths);
    std::string name = EightHexDigits(seed ^ (run_.rt().random.Next(0xFFFF) << 16) ^ attempt) + ".PKT";
    if (fs.Exists(dir + name)) continue;
    if (!fs.Rename(temp, dir + name)) break;
    fs.SyncDirectory(RemoveTrailingSeparator(dir));
    return name;
  }
  fs.Remove(temp);
  return "";
}

void PacketLoop::KeepDamagedPacket(const std::string& name) {
  FileSystem& fs = run_.fs();
  const std::string dir = run_.config.OutboundDir;
  std::string stem = name.substr(0, name.size() - 4);
  std::string bad = stem + ".BAD";
  for (int n = 1; fs.Exists(dir + bad) && n < 1000; ++n) bad = stem + ".BA" + std::to_string(n);
  if (fs.Rename(dir + name, dir + bad)) {
    run_.Warn(name + " ends inside a message; its whole messages were converted and the packet "
                     "is kept as " + bad);
    return;
  }
  run_.Warn(name + " ends inside a message and cannot be renamed; it will not be converted again");
  std::vector<std::string> record = LoadRecord();
  record.push_back(PacketFingerprint(dir + name) + kDamagedMark);
  SaveRecord(record);
}

void PacketLoop::RemoveConvertedPacket(const std::string& name) {
  const std::string path = run_.config.OutboundDir + name;
  if (run_.fs().Remove(path)) return;
  run_.Warn("Could not delete " + name + "; it will not be converted again");
  std::vector<std::string> record = LoadRecord();
  record.push_back(PacketFingerprint(path));
  SaveRecord(record);
}

std::string PacketLoop::RecordPath() const {
  return run_.config.StartDir + kConvertedPacketsFile;
}

std::vector<std::string> PacketLoop::LoadRecord() {
  std::vector<std::string> lines;
  auto file = run_.fs().OpenRead(RecordPath());
  if (!file) return lines;
  LineReader reader(std::move(file), 4096);
  std::string line;
  while (reader.Next(&line)) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

void PacketLoop::SaveRecord(const std::vector<std::string>& lines) {
  FileSystem& fs = run_.fs();
  std::string path = RecordPath();
  if (lines.empty()) {
    fs.Remove(path);
    return;
  }
  std::string temp = path + ".tmp";
  std::string bytes;
  for (const auto& l : lines) bytes += l + "\r\n";
  int err = 0;
  if (!WriteTempFile(fs, temp, bytes, &err)) throw RunFailure(kDiskWriteError, err, path);
  if (!fs.Rename(temp, path)) {
    fs.Remove(temp);
    throw RunFailure(kDiskWriteError, 0, path);
  }
}

// Path, size and a 64-bit FNV-1a hash of the content, TAB separated.
std::string PacketLoop::PacketFingerprint(const std::string& path) {
  auto file = run_.fs().OpenRead(path);
  if (!file) return path;
  uint64_t hash = 1469598103934665603ULL;
  uint64_t size = 0;
  std::string block(65536, '\0');
  for (;;) {
    size_t n = file->Read(block.data(), block.size());
    if (n == 0) break;
    size += n;
    for (size_t i = 0; i < n; ++i) {
      hash ^= static_cast<unsigned char>(block[i]);
      hash *= 1099511628211ULL;
    }
  }
  return path + "\t" + std::to_string(size) + "\t" + EightHexDigits(static_cast<uint32_t>(hash >> 32)) +
         EightHexDigits(static_cast<uint32_t>(hash));
}

bool PacketLoop::SkipConvertedBefore(const std::string& name) {
  std::vector<std::string> record = LoadRecord();
  if (record.empty()) return false;
  const std::string path = run_.config.OutboundDir + name;
  std::string prefix = path + "\t";
  bool listed = std::any_of(record.begin(), record.end(),
                            [&](const std::string& l) { return StartsWith(l, prefix); });
  if (!listed) return false;
  std::string fingerprint = PacketFingerprint(path);
  auto it = std::find(record.begin(), record.end(), fingerprint);
  run_.ClearStatusLine();
  if (it == record.end()) {
    // A damaged packet is never removed, only skipped.
    if (std::find(record.begin(), record.end(), fingerprint + kDamagedMark) == record.end()) {
      return false;  // a new packet under an old name
    }
    run_.Warn(name + " is damaged and was converted by an earlier run; it is skipped");
    return true;
  }
  if (run_.fs().Remove(path)) {
    record.erase(it);
    SaveRecord(record);
    run_.console().WriteLine(name + " was converted by an earlier run and is now removed");
  } else {
    run_.Warn(name + " was converted by an earlier run and still cannot be deleted");
  }
  return true;
}

}  // namespace tarnmere
