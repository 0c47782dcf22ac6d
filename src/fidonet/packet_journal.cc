/*
 * Keeps a checkpoint for each packet as a small text file, and brings output files back to the
 * sizes a checkpoint recorded. EncodeJournal and DecodeJournal are each other's inverse over lines
 * of a key, a blank and a value, framed by kMagic and "End". Save puts the text under a temporary
 * name and renames it to the path that PathFor derives from the packet's name; List finds such
 * paths and Load reads them. Marks notes which outputs exist and how long they are, and CutBack
 * later undoes whatever was added after that.
 */
#include "fidonet/packet_journal.h"

#include <cerrno>
#include <charconv>

#include "core/bytes.h"
#include "core/text.h"

namespace tarnmere {

namespace {

// DecodeJournal compares the first line with this text exactly, so changing it makes it refuse
// every journal already on disk.
constexpr std::string_view kMagic = "Tarnmere packet journal 1";
constexpr std::string_view kLineEnd = "\r\n";

// These words are stored in journals, and DecodeJournal looks for the same ones; change both
// together.
std::string StateName(JournalState s) {
  switch (s) {
    case JournalState::kDone:
      return "done";
    case JournalState::kDamaged:
      return "damaged";
    case JournalState::kConverting:
      break;
  }
  return "converting";
}

std::string SixteenHex(uint64_t v) {
  // High half first, so the digits read as one number: 0x1A gives fourteen zeros and "1A".
  return EightHexDigits(static_cast<uint32_t>(v >> 32)) + EightHexDigits(static_cast<uint32_t>(v));
}

bool ParseUnsigned(std::string_view text, uint64_t* out, int base = 10) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  // The whole text must be digits of the base: "12x", "-1", a leading blank and a number too large
  // for 64 bits all fail.
  return ec == std::errc() && end == text.data() + text.size();
}

// The first `count` blank-separated fields of text and the rest (which may
// hold blanks: a path); fewer when text has fewer blanks.
std::vector<std::string_view> SplitFields(std::string_view text, size_t count) {
  // With count 3, "120 58 HASH my file.pkt" gives "120", "58", "HASH" and "my file.pkt": only the
  // first three blanks separate. A caller tells a short line by getting fewer than count + 1
  // fields.
  std::vector<std::string_view> fields;
  while (fields.size() < count) {
    size_t blank = text.find(' ');
    if (blank == std::string_view::npos) break;
    fields.push_back(text.substr(0, blank));
    text.remove_prefix(blank + 1);
  }
  fields.push_back(text);
  return fields;
}

}  // namespace

std::string EncodeJournal(const JournalRecord& r) {
  std::string out(kMagic);
  out += kLineEnd;
  auto line = [&out](std::string_view key, const std::string& value) {
    out.append(key).append(" ").append(value).append(kLineEnd);
  };
  line("Packet", r.packet);
  line("State", StateName(r.state));
  line("Messages", std::to_string(r.messages));
  line("Offset", std::to_string(r.offset));
  line("Hash", SixteenHex(r.prefix_hash));
  // Journals without the line were written by versions that knew FNV-1a only.
  if (r.hash_kind == FingerprintKind::kStripes) line("Fingerprint", "stripes");
  line("Size", std::to_string(r.packet_size));
  line("Damaged", r.damaged ? "1" : "0");
  // The line is left out when there is no pending path, since DecodeJournal refuses a Pending line
  // with an empty one.
  if (!r.pending.empty()) {
    line("Pending", std::to_string(r.pending_offset) + " " + SixteenHex(r.pending_hash) + " " +
                        r.pending);
  }
  // The length first: a path may hold blanks.
  for (const PendingLink& l : r.links) {
    // For the names "a.tmp" and "out.pkt" this writes "Link 5 a.tmp out.pkt".
    line("Link", std::to_string(l.temp.size()) + " " + l.temp + " " + l.target);
  }
  for (const ConvertedPacket& c : r.converted) {
    line("Converted", std::to_string(c.size) + " " + std::to_string(c.offset) + " " +
                          SixteenHex(c.hash) + " " + c.path);
  }
  for (const OutputMark& m : r.outputs) {
    // "-" stands for an output that did not exist, which differs from one that existed with size
    // 0: CutBack removes the first and truncates the second.
    line("Output", (m.existed ? std::to_string(m.size) : std::string("-")) + " " + m.path);
  }
  // Written last, so a journal cut short anywhere lacks it or its line end and is refused as a
  // whole.
  out += "End";
  out += kLineEnd;
  return out;
}

std::optional<JournalRecord> DecodeJournal(std::string_view text) {
  JournalRecord r;
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find(kLineEnd);
    if (end == std::string_view::npos) return std::nullopt;  // every line ends, "End" last
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + kLineEnd.size());
  }
  if (lines.size() < 2 || lines.front() != kMagic || lines.back() != "End") return std::nullopt;
  // The first and the last line were checked above and are passed over. Lines may come in any
  // order; a repeated Link, Converted or Output line adds an entry, while other keys keep the last
  // value.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    std::string_view l = lines[i];
    size_t blank = l.find(' ');
    // Even an empty value has its blank after the key, so a line without one is damaged; a second
    // "End" in the middle fails here too.
    if (blank == std::string_view::npos) return std::nullopt;
    std::string_view key = l.substr(0, blank);
    std::string_view value = l.substr(blank + 1);
    bool ok = true;
    if (key == "Packet") {
      r.packet = std::string(value);
    } else if (key == "State") {
      if (value == "converting") r.state = JournalState::kConverting;
      else if (value == "done") r.state = JournalState::kDone;
      else if (value == "damaged") r.state = JournalState::kDamaged;
      else ok = false;
    } else if (key == "Messages") {
      ok = ParseUnsigned(value, &r.messages);
    } else if (key == "Offset") {
      ok = ParseUnsigned(value, &r.offset);
    } else if (key == "Hash") {
      // SixteenHex always writes 16 digits, so any other length means a damaged line.
      ok = value.size() == 16 && ParseUnsigned(value, &r.prefix_hash, 16);
    } else if (key == "Fingerprint") {
      ok = value == "stripes";
      r.hash_kind = FingerprintKind::kStripes;
    } else if (key == "Size") {
      ok = ParseUnsigned(value, &r.packet_size);
    } else if (key == "Damaged") {
      ok = value == "0" || value == "1";
      r.damaged = value == "1";
    } else if (key == "Pending") {
      size_t a = value.find(' ');
      // Without a first blank the search must not go on: npos + 1 wraps to 0 and would start again
      // at the front. b then stays npos and the line is refused. The path after b may hold blanks.
      size_t b = a == std::string_view::npos ? a : value.find(' ', a + 1);
      if (b == std::string_view::npos || b + 1 == value.size()) return std::nullopt;
      std::string_view hash = value.substr(a + 1, b - a - 1);
      ok = ParseUnsigned(value.substr(0, a), &r.pending_offset) && hash.size() == 16 &&
           ParseUnsigned(hash, &r.pending_hash, 16);
      r.pending = std::string(value.substr(b + 1));
    } else if (key == "Link") {
      size_t sep = value.find(' ');
      uint64_t length = 0;
      if (sep == std::string_view::npos || !ParseUnsigned(value.substr(0, sep), &length)) {
        return std::nullopt;
      }
      std::string_view rest = value.substr(sep + 1);
      if (length == 0 || length + 1 >= rest.size() || rest[length] != ' ') return std::nullopt;
      r.links.push_back({std::string(rest.substr(0, length)), std::string(rest.substr(length + 1))});
    } else if (key == "Converted") {
      std::vector<std::string_view> f = SplitFields(value, 3);
      ConvertedPacket c;
      // Three numbers and a path that is not empty; a path with blanks is still one field.
      if (f.size() != 4 || f[3].empty()) return std::nullopt;
      ok = ParseUnsigned(f[0], &c.size) && ParseUnsigned(f[1], &c.offset) && f[2].size() == 16 &&
           ParseUnsigned(f[2], &c.hash, 16);
      c.path = std::string(f[3]);
      r.converted.push_back(std::move(c));
    } else if (key == "Output") {
      size_t sep = value.find(' ');
      if (sep == std::string_view::npos || sep + 1 == value.size()) return std::nullopt;
      OutputMark m;
      m.path = std::string(value.substr(sep + 1));
      std::string_view size = value.substr(0, sep);
      m.existed = size != "-";
      if (m.existed) ok = ParseUnsigned(size, &m.size);
      r.outputs.push_back(std::move(m));
    } else {
      // An unknown key fails the whole journal instead of being skipped, so a new kind of line
      // cannot be read by code that does not know it.
      ok = false;
    }
    if (!ok) return std::nullopt;
  }
  // Save and PathFor work from the packet's name, so a record without one could not be tied to a
  // file.
  if (r.packet.empty()) return std::nullopt;
  return r;
}

std::string PacketJournal::PathFor(const std::string& packet) const {
  // The name depends on the exact text of packet: two spellings of one path give two journals, so
  // callers must use the same spelling throughout.
  return start_dir_ + prefix_ + SixteenHex(Fnv64(packet));
}

std::vector<std::string> PacketJournal::List() {
  std::vector<std::string> paths;
  for (const std::string& name : fs_.Find(start_dir_, prefix_ + "*", nullptr)) {
    // Temporary files of a save end in ".tmp"; they never hold a checkpoint.
    if (name.size() == prefix_.size() + 16) paths.push_back(start_dir_ + name);
  }
  return paths;
}

std::optional<JournalRecord> PacketJournal::Load(const std::string& journal_path,
                                                 bool* unreadable) {
  *unreadable = false;
  std::string text;
  // nullopt with *unreadable false means the file could not be read, for instance because there is
  // none; true means it was read but is not a valid journal.
  if (!fs_.ReadWhole(journal_path, &text)) return std::nullopt;
  std::optional<JournalRecord> r = DecodeJournal(text);
  if (!r) *unreadable = true;
  return r;
}

bool PacketJournal::Save(const JournalRecord& record, int* error) {
  const std::string path = PathFor(record.packet);
  const std::string temp = path + ".tmp";
  // The journal itself is not touched until the rename, so a failure while writing leaves the
  // previous checkpoint in place.
  if (!WriteTempFile(fs_, temp, EncodeJournal(record), error)) return false;
  if (!fs_.Rename(temp, path)) {
    fs_.Remove(temp);
    *error = EIO;
    return false;
  }
  // The rename is an entry in the directory, so it is the directory that has to be synced for the
  // new name to last through a crash.
  fs_.SyncDirectory(DirectoryOf(path));
  return true;
}

void PacketJournal::Remove(const std::string& packet) { fs_.Remove(PathFor(packet)); }

std::vector<OutputMark> PacketJournal::Marks(const std::vector<std::string>& paths) {
  std::vector<OutputMark> marks;
  for (const std::string& p : paths) {
    OutputMark m;
    m.path = p;
    FileInfo info;
    // Only a successful Stat sets existed and size. Marks come back in the order of paths, one for
    // each.
    if (fs_.Stat(p, &info)) {
      m.existed = true;
      m.size = info.size;
    }
    marks.push_back(std::move(m));
  }
  return marks;
}

bool PacketJournal::CutBack(const std::vector<OutputMark>& marks, uint64_t* bytes_cut,
                            std::string* failed, int* error) {
  *bytes_cut = 0;
  // Files are handled in order up to the first failure; those before it stay cut and are counted
  // in *bytes_cut. Running it again with the same marks is harmless, as files already cut back are
  // passed over.
  for (const OutputMark& m : marks) {
    FileInfo info;
    if (!fs_.Stat(m.path, &info)) continue;
    if (!m.existed) {
      // Created after the checkpoint: nothing in it is ours to keep.
      if (!fs_.Remove(m.path)) {
        *failed = m.path;
        *error = EIO;
        return false;
      }
      fs_.SyncDirectory(DirectoryOf(m.path));
      *bytes_cut += info.size;
      continue;
    }
    // Only growth is undone. With a mark of 1000, a file of 1500 bytes is cut to 1000 and adds 500
    // to *bytes_cut; one of 1000 or less is left as it is.
    if (info.size <= m.size) continue;
    std::unique_ptr<OutputFile> file = fs_.OpenExisting(m.path);
    // The sync follows the truncation, so the shorter length is on disk before the cut counts as
    // done.
    if (!file || !file->Truncate(m.size) || !file->Sync()) {
      *failed = m.path;
      *error = file ? file->error() : EIO;
      return false;
    }
    *bytes_cut += info.size - m.size;
  }
  return true;
}

}  // namespace tarnmere
