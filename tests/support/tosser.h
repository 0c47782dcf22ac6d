// Tosses FidoNet packets with a real FidoNet tosser, crashmail (Debian
// package "crashmail"), so that whole-program tests can show that the
// packets holmgate leaves in its inbound directory are taken by FidoNet
// software, and read back what the tosser made of them.
//
// The tosser's whole world lives in <site>/tosser/: its configuration, log,
// dupe file and statistics, and one *.msg message base (one file per
// message: a 190-byte header, then the text) for netmail, for BAD and for
// each echo area. Our system is `own` (2:280/1), the gate is a node
// (2:280/2) without packet password whose packets are taken, the packet
// destination is checked against `own`, dupes are checked by MSGID and go
// to BAD. crashmail is given every path absolutely, runs in the tosser
// directory with HOME there, and so writes nothing outside the site.
//
// Like the FidoNet software of a real system, the toss consumes the inbound
// directory: tossed packets are deleted, damaged ones and ones not for us
// are renamed to *.bad there (crashmail still exits 0; messages read before
// the damage are imported).
//
//   testing::ScratchDir site;
//   ... write packets into site / "in" ...
//   testing::TossResult r = testing::TossPackets(site, "in");
//   ASSERT_EQ(r.status, 0) << r.Describe();
//   EXPECT_EQ(r.InArea("FIDO.TEST").size(), 2u) << r.Describe();
#ifndef TARNMERE_TESTS_SUPPORT_TOSSER_H_
#define TARNMERE_TESTS_SUPPORT_TOSSER_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/fido_address.h"
#include "support/program_runner.h"
#include "test_support.h"

namespace tarnmere::testing {

inline constexpr char kTosserProgram[] = "/usr/bin/crashmail";
inline constexpr char kTosserMissing[] =
    "the FidoNet tosser crashmail is not installed (Debian package \"crashmail\"; "
    "bash scripts/setup installs it)";
// The reason crashmail writes into a BAD message that is a dupe.
inline constexpr char kDupeReason[] = "Duplicate message";

inline bool TosserInstalled() { return access(kTosserProgram, X_OK) == 0; }

// In a test body: where crashmail is missing, skips the test with the
// reason on a developer's machine, and fails it in CI (CI set), whose setup
// installs crashmail, so that a lost install step cannot pass unseen.
#define TARNMERE_SKIP_WITHOUT_TOSSER()                                  \
  do {                                                                  \
    if (!::tarnmere::testing::TosserInstalled()) {                      \
      if (std::getenv("CI") != nullptr)                                 \
        GTEST_FAIL() << ::tarnmere::testing::kTosserMissing;            \
      GTEST_SKIP() << ::tarnmere::testing::kTosserMissing;              \
    }                                                                   \
  } while (0)

struct TosserSetup {
  FidoAddress own{2, 280, 1, 0};
  FidoAddress gate{2, 280, 2, 0};
  // Echo areas configured before the first toss.
  std::vector<std::string> areas;
  // Whether an unknown area tag creates its area; when not, crashmail adds
  // the area unconfirmed and puts its messages into BAD.
  bool add_unknown_areas = true;
};

// One message as crashmail stored it in a *.msg message base.
struct TossedMessage {
  std::string area;  // echo area tag; empty for netmail
  std::string from, to, subject, date;
  // The stored text, kludges kept, without its ending zero. crashmail drops
  // the AREA line and adds SEEN-BY and PATH lines at the end of echomail.
  std::string text;
  // As stored: crashmail sets 0x0008 (sent) on what it imports, so that it
  // never exports it again; BAD messages carry 0.
  uint16_t attribute = 0;
  // The header addresses: filled for netmail, zero for echomail.
  FidoAddress orig, dest;
  // BAD messages only: the "ERROR:" reason and the packet addresses that
  // crashmail put in front of the text (and took out of text).
  std::string reason, packet_origin, packet_destination;
  std::string file;  // path of the *.msg file

  // The text of the first kludge line "\x01" name ":"? " " value, or
  // nullopt.
  std::optional<std::string> Kludge(std::string_view name) const {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line, '\r')) {
      if (line.size() < name.size() + 2 || line[0] != '\x01') continue;
      if (line.compare(1, name.size(), name) != 0) continue;
      size_t at = 1 + name.size();
      if (line[at] == ':') ++at;
      if (at < line.size() && line[at] == ' ') return line.substr(at + 1);
    }
    return std::nullopt;
  }

  // The text as the packet carried it: without the SEEN-BY and PATH lines
  // that the tosser appends to echomail (for a packet that had none).
  std::string WrittenText() const {
    std::string t = text;
    while (!t.empty()) {
      // The last line starts after the CR before the text's ending CR.
      size_t before = t.size() >= 2 ? t.rfind('\r', t.size() - 2) : std::string::npos;
      size_t start = before == std::string::npos ? 0 : before + 1;
      std::string_view last(t.data() + start, t.size() - start);
      if (last.substr(0, 8) != "SEEN-BY:" && last.substr(0, 6) != "\x01PATH:") break;
      t.resize(start);
    }
    return t;
  }
};

struct TossResult {
  int status = -1;     // crashmail's exit status
  std::string output;  // its console output (with CR progress lines)
  std::string log;     // what this run added to its log
  // Messages imported into netmail and echo areas by this run, area by
  // area in the order of the configuration, each area in message order.
  std::vector<TossedMessage> messages;
  std::vector<TossedMessage> bad;    // BAD messages, dupes excepted
  std::vector<TossedMessage> dupes;  // BAD messages with the dupe reason
  // Inbound files renamed to *.bad by this run (names without directory).
  std::vector<std::string> bad_packets;
  // Files in the inbound directory after the run other than *.bad: those
  // crashmail did not take (it takes *.pkt in any case, and bundles).
  std::vector<std::string> left_in_inbound;
  // Log lines of warnings and errors ("!" lines), without the date.
  std::vector<std::string> warnings;

  std::vector<TossedMessage> InArea(std::string_view area) const {
    std::vector<TossedMessage> out;
    for (const auto& m : messages) {
      if (m.area == area) out.push_back(m);
    }
    return out;
  }

  // Everything above in a few lines, for failure messages.
  std::string Describe() const {
    std::ostringstream s;
    s << "crashmail status " << status << "\n";
    auto list = [&s](const char* what, const std::vector<TossedMessage>& ms) {
      for (const auto& m : ms) {
        s << what << " [" << m.area << "] from \"" << m.from << "\" to \"" << m.to
          << "\" subject \"" << m.subject << "\"";
        if (!m.reason.empty()) s << " reason \"" << m.reason << "\"";
        s << "\n";
      }
    };
    list("message", messages);
    list("bad", bad);
    list("dupe", dupes);
    for (const auto& p : bad_packets) s << "bad packet " << p << "\n";
    for (const auto& p : left_in_inbound) s << "left in inbound " << p << "\n";
    s << "log:\n" << log;
    return s.str();
  }
};

namespace tosser_detail {

inline std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteWhole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The first double-quoted token of a line, and the second.
inline std::vector<std::string> QuotedTokens(const std::string& line) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (true) {
    size_t open = line.find('"', pos);
    if (open == std::string::npos) break;
    size_t close = line.find('"', open + 1);
    if (close == std::string::npos) break;
    out.push_back(line.substr(open + 1, close - open - 1));
    pos = close + 1;
  }
  return out;
}

inline std::string AreaDirName(const std::string& tag) {
  std::string name = tag;
  for (char& c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!plain) c = '_';
  }
  return name;
}

inline std::string Configuration(const std::string& dir, const std::string& inbound,
                                 const TosserSetup& setup) {
  const std::string own = setup.own.ToString();
  const std::string gate = setup.gate.ToString();
  std::string c;
  c += "SYSOP \"Tosser Sysop\"\n";
  c += "LOGFILE " + Quoted(dir + "/crashmail.log") + "\n";
  c += "LOGLEVEL 5\n";
  c += "DUPEFILE " + Quoted(dir + "/dupes.dat") + " 10000\n";
  c += "DUPEMODE BAD\n";
  c += "LOOPMODE LOG\n";
  c += "DEFAULTZONE " + std::to_string(setup.own.zone) + "\n";
  c += "INBOUND " + Quoted(inbound) + "\n";
  c += "OUTBOUND " + Quoted(dir + "/outbound") + "\n";
  c += "TEMPDIR " + Quoted(dir + "/temp") + "\n";
  c += "CREATEPKTDIR " + Quoted(dir + "/temp") + "\n";
  c += "PACKETDIR " + Quoted(dir + "/packets") + "\n";
  c += "STATSFILE " + Quoted(dir + "/crashmail.stats") + "\n";
  // Netmail is imported, never routed; SEEN-BY lines are kept in the text;
  // a packet for another address is refused.
  c += "NOROUTE\nIMPORTSEENBY\nCHECKPKTDEST\n";
  c += "AKA " + own + "\n";
  c += "NODE " + gate + " \"\" \"\"" + (setup.add_unknown_areas ? " AUTOADD" : "") + "\n";
  c += "NETMAIL \"NETMAIL\" " + own + " MSG " + Quoted(dir + "/netmail") + "\n";
  c += "AREA \"BAD\" " + own + " MSG " + Quoted(dir + "/bad") + "\n";
  c += "AREA \"DEFAULT\" " + own + " MSG " + Quoted(dir + "/areas/%a") + "\n";
  for (const auto& tag : setup.areas) {
    c += "AREA " + Quoted(tag) + " " + own + " MSG " + Quoted(dir + "/areas/" + AreaDirName(tag)) +
         "\n";
    c += "EXPORT %" + gate + "\n";
  }
  return c;
}

// Points the existing configuration at the inbound directory of this toss;
// areas that crashmail added to it stay.
inline std::string WithInbound(const std::string& config, const std::string& inbound) {
  std::istringstream lines(config);
  std::string line, out;
  while (std::getline(lines, line)) {
    if (line.rfind("INBOUND ", 0) == 0) line = "INBOUND " + Quoted(inbound);
    out += line + "\n";
  }
  return out;
}

struct AreaBase {
  std::string tag;  // empty for netmail
  std::string dir;
  bool bad = false;
};

// The message bases named in the configuration, in its order.
inline std::vector<AreaBase> AreaBases(const std::string& config) {
  std::vector<AreaBase> out;
  std::istringstream lines(config);
  std::string line;
  while (std::getline(lines, line)) {
    bool netmail = line.rfind("NETMAIL ", 0) == 0;
    if (!netmail && line.rfind("AREA ", 0) != 0) continue;
    std::vector<std::string> q = QuotedTokens(line);
    if (q.size() < 2 || q[0] == "DEFAULT") continue;
    out.push_back({netmail ? "" : q[0], q[1], q[0] == "BAD"});
  }
  return out;
}

// The *.msg files of a directory by message number.
inline std::vector<std::string> MessageFiles(const std::string& dir) {
  std::vector<std::pair<long, std::string>> numbered;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name.size() < 5 || name.compare(name.size() - 4, 4, ".msg") != 0) continue;
    numbered.emplace_back(std::strtol(name.c_str(), nullptr, 10), e.path().string());
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> out;
  for (auto& n : numbered) out.push_back(n.second);
  return out;
}

inline std::set<std::string> AllMessageFiles(const std::string& config) {
  std::set<std::string> out;
  for (const auto& base : AreaBases(config)) {
    for (auto& f : MessageFiles(base.dir)) out.insert(f);
  }
  return out;
}

inline std::set<std::string> DirNames(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_regular_file()) out.insert(e.path().filename().string());
  }
  return out;
}

inline uint16_t Le16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

// A zero-terminated field of at most size bytes; crashmail leaves stray
// bytes after the zero.
inline std::string Field(const std::string& b, size_t at, size_t size) {
  std::string f = b.substr(at, size);
  return f.substr(0, f.find('\0'));
}

// FTS-0001 *.msg: fromUserName[36] toUserName[36] subject[72] dateTime[20]
// timesRead destNode origNode cost origNet destNet destZone origZone
// destPoint origPoint replyTo attribute nextReply, then the text.
inline constexpr size_t kMsgHeaderSize = 190;

inline std::optional<TossedMessage> ParseMsgFile(const std::string& b) {
  if (b.size() < kMsgHeaderSize) return std::nullopt;
  TossedMessage m;
  m.from = Field(b, 0, 36);
  m.to = Field(b, 36, 36);
  m.subject = Field(b, 72, 72);
  m.date = Field(b, 144, 20);
  m.dest.node = Le16(b, 166);
  m.orig.node = Le16(b, 168);
  m.orig.net = Le16(b, 172);
  m.dest.net = Le16(b, 174);
  m.dest.zone = Le16(b, 176);
  m.orig.zone = Le16(b, 178);
  m.dest.point = Le16(b, 180);
  m.orig.point = Le16(b, 182);
  m.attribute = Le16(b, 186);
  m.text = b.substr(kMsgHeaderSize);
  m.text = m.text.substr(0, m.text.find('\0'));
  return m;
}

// crashmail opens a BAD message with "AREA:" tag (echomail), "PKTORIG:",
// "PKTDEST:" and "ERROR:" lines.
inline void TakeBadLines(TossedMessage& m) {
  while (true) {
    size_t end = m.text.find('\r');
    if (end == std::string::npos) return;
    std::string line = m.text.substr(0, end);
    auto value = [&line](std::string_view key) { return line.substr(key.size()); };
    if (line.rfind("AREA:", 0) == 0) {
      m.area = value("AREA:");
    } else if (line.rfind("PKTORIG:", 0) == 0) {
      m.packet_origin = value("PKTORIG:");
    } else if (line.rfind("PKTDEST:", 0) == 0) {
      m.packet_destination = value("PKTDEST:");
    } else if (line.rfind("ERROR:", 0) == 0) {
      m.reason = value("ERROR:");
    } else {
      return;
    }
    m.text.erase(0, end + 1);
  }
}

inline std::vector<std::string> Warnings(const std::string& log) {
  std::vector<std::string> out;
  std::istringstream lines(log);
  std::string line;
  // "! 16-Dec-26 14:31:51 text"
  while (std::getline(lines, line)) {
    if (line.rfind("! ", 0) == 0 && line.size() > 21) out.push_back(line.substr(21));
  }
  return out;
}

}  // namespace tosser_detail

// Tosses what is in site / inbound_subdir with crashmail and reports what
// this toss did. The tosser directory and its configuration are made at the
// first toss of a site, with setup; later tosses keep them (and the dupe
// file, so a repeated MSGID is caught across tosses) and take only the
// inbound directory from their arguments.
inline TossResult TossPackets(const ScratchDir& site, const std::string& inbound_subdir,
                              const TosserSetup& setup = {}) {
  namespace fs = std::filesystem;
  using namespace tosser_detail;
  const std::string dir = site / "tosser";
  const std::string config_path = dir + "/crashmail.prefs";
  const std::string log_path = dir + "/crashmail.log";
  const std::string inbound = site / inbound_subdir;

  for (const char* sub : {"outbound", "temp", "packets", "netmail", "bad", "areas"}) {
    fs::create_directories(dir + "/" + sub);
  }
  if (!fs::exists(config_path)) {
    WriteWhole(config_path, Configuration(dir, inbound, setup));
  } else {
    WriteWhole(config_path, WithInbound(ReadWhole(config_path), inbound));
  }

  const std::set<std::string> messages_before = AllMessageFiles(ReadWhole(config_path));
  const std::set<std::string> inbound_before = DirNames(inbound);
  const size_t log_before = ReadWhole(log_path).size();

  TossResult result;
  ProgramResult run = RunProgram(kTosserProgram, dir, {"SETTINGS", config_path, "TOSS"},
                                 {{"HOME", dir}, {"CMCONFIGFILE", config_path}});
  result.status = run.status;
  result.output = run.out;
  std::string log = ReadWhole(log_path);
  result.log = log.size() >= log_before ? log.substr(log_before) : log;
  result.warnings = Warnings(result.log);

  // crashmail adds the areas it created to the configuration.
  for (const auto& base : AreaBases(ReadWhole(config_path))) {
    for (const auto& file : MessageFiles(base.dir)) {
      if (messages_before.count(file) != 0) continue;
      std::optional<TossedMessage> m = ParseMsgFile(ReadWhole(file));
      if (!m) continue;
      m->file = file;
      if (!base.bad) {
        m->area = base.tag;
        result.messages.push_back(*m);
        continue;
      }
      TakeBadLines(*m);
      (m->reason == kDupeReason ? result.dupes : result.bad).push_back(*m);
    }
  }
  for (const auto& name : DirNames(inbound)) {
    bool renamed_bad = name.size() > 4 && name.compare(name.size() - 4, 4, ".bad") == 0;
    if (!renamed_bad) {
      result.left_in_inbound.push_back(name);
    } else if (inbound_before.count(name) == 0) {
      result.bad_packets.push_back(name);
    }
  }
  return result;
}

}  // namespace tarnmere::testing

#endif
