#include "core/config_reader.h"

#include "core/parse.h"
#include "core/text.h"
#include "runtime/line_reader.h"

namespace tarnmere {

namespace {
constexpr size_t kConfigLineLength = 255;
constexpr size_t kDirLength = 255;
constexpr size_t kInternetNameLength = 150;
}  // namespace

void ConfigReader::ReadConfiguration(const std::optional<std::string>& config_file) {
  GateConfig& cfg = run_.config;
  Console& con = run_.console();
  run_.ClearStatusLine();
  run_.MemoryAtStart = run_.rt().process.LargestFreeBlock();
  run_.MemoryLowWater = run_.rt().process.FreeMemory();

  GateConfig defaults;
  defaults.Debug = cfg.Debug;
  defaults.StartDir = cfg.StartDir;
  defaults.Multitasking = cfg.Multitasking;
  cfg = defaults;
  if (config_file) cfg.ConfigFile = *config_file;

  con.ClearToEndOfLine();
  con.Write("Reading data from " + cfg.ConfigFile);
  auto file = run_.fs().OpenRead(cfg.ConfigFile);
  if (!file) {
    run_.ClearStatusLine();
    run_.Fatal("Could not read file " + cfg.ConfigFile + " - aborting", 2);
  }
  {
    // Closed (and its block freed) before the memory figures are taken.
    LineReader lines(std::move(file), kConfigLineLength);
    std::string line;
    while (lines.Next(&line)) ApplyLine(line);
  }
  run_.ClearStatusLine();

  if (cfg.Debug) {
    if (run_.identity().IsHolmgate() && cfg.MaxPktSize < 2) cfg.MaxPktSize = 3;
    ShowVerbose();
  } else {
    ShowCompact();
  }
  ApplyHolmgateCorrections();
  run_.MemoryLowWater = run_.rt().process.FreeMemory();
  SplitLogSetting();
}

void ConfigReader::ApplyLine(std::string_view line) {
  if (line.empty()) return;
  GateConfig& cfg = run_.config;
  const ProgramIdentity& id = run_.identity();
  char key = line[0];
  if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 32);
  std::string value = ExtractValue(line);
  switch (key) {
    case 'P':
      cfg.InboundDir = Cut(AddTrailingSeparator(value), kDirLength);
      break;
    case 'O':
      cfg.OutboundDir = Cut(AddTrailingSeparator(value), kDirLength);
      break;
    case 'S':
      if (!id.IsTamsweld()) cfg.SoupDir = Cut(AddTrailingSeparator(value), kDirLength);
      break;
    case 'A':
      if (id.IsTamsweld()) cfg.SpoolDir = Cut(AddTrailingSeparator(value), kDirLength);
      break;
    case 'F':
      cfg.OwnAddress = ParseFidoAddress(value, run_);
      break;
    case 'G':
      cfg.GateAddress = ParseFidoAddress(value, run_);
      break;
    case 'I': {
      size_t at = value.find('@');
      if (at == std::string::npos) {
        cfg.DefaultUser = Cut(value, kInternetNameLength);
        cfg.DefaultDomain = Cut(value, kInternetNameLength);
      } else {
        cfg.DefaultUser = Cut(value.substr(0, at), kInternetNameLength);
        cfg.DefaultDomain = Cut(value.substr(at + 1), kInternetNameLength);
      }
      break;
    }
    case 'D':
      cfg.LogLine = std::string(line);
      cfg.HasLogLine = true;
      break;
    case 'M':
      if (!id.IsHolmgate()) ReadCharsetFile(value);
      break;
    case 'W':
      if (!id.IsHolmgate()) cfg.WrapColumn = static_cast<uint8_t>(ParseNumber(value, run_) & 0xFF);
      break;
    case 'B':
      if (!id.IsHolmgate()) run_.tables.AddBlock(value);
      break;
    case 'L':
      run_.tables.AddListe(value);
      break;
    case 'N':
      run_.tables.AddNews(value);
      break;
    case 'U':
      run_.tables.AddUser(value, run_);
      break;
    case 'C':
      if (id.IsHolmgate()) cfg.OneCcCopy = true;
      break;
    case 'E':
      if (id.IsHolmgate()) cfg.OriginText = value;
      break;
    case 'K':
      if (id.IsHolmgate()) {
        cfg.MaxPktSize = ParseNumber(value, run_);
        cfg.MaxPktSizeAsConfigured = cfg.MaxPktSize;
      }
      break;
    case 'X':
      if (id.IsHolmgate()) cfg.MaxCrosspost = ParseNumber(value, run_);
      break;
    default:
      break;  // ";" and letters this program has no use for
  }
}

void ConfigReader::ReadCharsetFile(const std::string& name) {
  GateConfig& cfg = run_.config;
  auto file = run_.fs().OpenRead(name);
  if (!file) {
    run_.Warn("Can't open Charset file " + name);
    return;
  }
  LineReader lines(std::move(file), 255);
  std::string from, to;
  if (lines.Next(&from)) lines.Next(&to);
  cfg.CharsetFrom = from;
  cfg.CharsetTo = to;
  cfg.CharsetActive = from.size() == to.size();
}

bool ConfigReader::IsComplete() const {
  const GateConfig& cfg = run_.config;
  bool work_dir = run_.identity().IsTamsweld() ? !cfg.SpoolDir.empty() : !cfg.SoupDir.empty();
  return cfg.GateAddress.net != 0 && cfg.OwnAddress.net != 0 && !cfg.DefaultDomain.empty() &&
         !cfg.InboundDir.empty() && !cfg.OutboundDir.empty() && work_dir;
}

void ConfigReader::FailIfIncomplete(bool complete) {
  if (!complete) run_.Fatal("Configuration incomplete - aborting", 1);
}

void ConfigReader::ShowVerbose() {
  const GateConfig& cfg = run_.config;
  const ProgramIdentity& id = run_.identity();
  const RuleTables& t = run_.tables;
  Console& con = run_.console();
  con.WriteLine("                  [ Internal built : " + id.reader_label + id.reader_version +
                id.writer_label + id.writer_version + " ]");
  con.WriteLine("Configuration File         : " + cfg.ConfigFile);
  con.WriteLine("Inbound Pkt directory is   : " + cfg.InboundDir);
  con.WriteLine("Outbound Pkt directory is  : " + cfg.OutboundDir);
  if (id.IsTamsweld()) {
    con.WriteLine("Uucp outbound spool dir is : " + cfg.SpoolDir);
  } else {
    con.WriteLine("Soup directory is          : " + cfg.SoupDir);
  }
  con.WriteLine("Your Fido Address          : " + cfg.OwnAddress.ToString());
  con.WriteLine("Gate Fido Address          : " + cfg.GateAddress.ToString());
  con.WriteLine("Default Internet Address   : " + cfg.DefaultUser + "@" + cfg.DefaultDomain);
  FailIfIncomplete(IsComplete());
  if (id.IsHolmgate()) {
    con.WriteLine("Maximum number of Xpost    : " + std::to_string(cfg.MaxCrosspost));
    if (cfg.MaxPktSize != 300) {
      con.WriteLine("Maximum Size of PKTs       : " + std::to_string(cfg.MaxPktSize));
    }
    con.WriteLine(cfg.OneCcCopy ? "One copy of CC:" : "All cc: copies");
  }
  if (t.lists().empty()) con.WriteLine("No ListServer registered");
  for (const auto& e : t.lists()) {
    con.WriteLine("ListServer redirection     : " + e->Area + "<>" + e->Target);
  }
  if (t.news().empty()) con.WriteLine("No Newsgroup renaming");
  for (const auto& e : t.news()) {
    con.WriteLine("Newsgroup rename           : " + e->Area + "<>" + e->Target);
  }
  if (t.users().empty()) {
    con.WriteLine("No User allowed");
  } else {
    con.WriteLine("User allowed               : ");
    size_t position = 0;
    for (const auto& e : t.users()) {
      ++position;
      con.Write(e->Address.ToString() + " => " + e->Name);
      if (position % 2 == 1) {
        con.MoveToColumn(40);
      } else {
        con.WriteLine();
      }
    }
    if (position % 2 == 1) con.WriteLine();
  }
  if (!id.IsHolmgate()) {
    if (t.blocks().empty()) con.WriteLine("Anything goes !");
    for (const auto& e : t.blocks()) con.WriteLine("Block mail going to        : " + *e);
    con.WriteLine(cfg.CharsetActive ? "Mapping" : "No remap");
    if (cfg.WrapColumn != 0) con.WriteLine("Word wrapping at " + std::to_string(cfg.WrapColumn));
  }
}

std::string ConfigReader::CounterLine() const {
  const GateConfig& cfg = run_.config;
  const RuleTables& t = run_.tables;
  auto count = [](size_t n) { return RightAlign(static_cast<long long>(n), 3); };
  std::string line = "│LS:  " + count(t.lists().size()) + "│NG:  " + count(t.news().size()) +
                     "│Us:  " + count(t.users().size());
  if (run_.identity().IsHolmgate()) {
    line += "│XP:  " + count(cfg.MaxCrosspost) + "│PKT:  " + count(cfg.MaxPktSizeAsConfigured) +
            "│#CC: " + (cfg.OneCcCopy ? "No " : "Yes") + " │";
  } else {
    line += "│BK:  " + count(t.blocks().size()) + "│" +
            (cfg.CharsetActive ? "Mapping  │" : "No remap │");
    line += cfg.WrapColumn != 0 ? "WW:   " + count(cfg.WrapColumn) + "│" : "No WW.   │";
  }
  return line;
}

void ConfigReader::ShowCompact() {
  const GateConfig& cfg = run_.config;
  Console& con = run_.console();
  con.WriteLine("╒ Configuration File         : " + cfg.ConfigFile);
  con.WriteLine("│ Inbound Pkt directory is   : " + cfg.InboundDir);
  con.WriteLine("│ Outbound Pkt directory is  : " + cfg.OutboundDir);
  if (run_.identity().IsTamsweld()) {
    con.WriteLine("│ Uucp outbound spool dir is : " + cfg.SpoolDir);
  } else {
    con.WriteLine("│ Soup directory is          : " + cfg.SoupDir);
  }
  con.WriteLine("│ Default Internet Address   : " + cfg.DefaultUser + "@" + cfg.DefaultDomain);
  con.WriteLine("│ Your Address               : " + cfg.OwnAddress.ToString());
  con.WriteLine("╘ Gate Address               : " + cfg.GateAddress.ToString());
  FailIfIncomplete(IsComplete());
  con.WriteLine("╒════════╤════════╤════════╤════════╤═════════╤═════════╕");
  con.WriteLine(CounterLine());
  con.WriteLine("╘════════╧════════╧════════╧════════╧═════════╧═════════╛");
}

void ConfigReader::ApplyHolmgateCorrections() {
  GateConfig& cfg = run_.config;
  if (!run_.identity().IsHolmgate()) return;
  if (cfg.MaxPktSize < 2) cfg.MaxPktSize = 3;
  cfg.GateNote = Cut("Note: gated at " + cfg.DefaultDomain, 60);
  cfg.PidText = Cut(run_.identity().name + " " + run_.identity().version + " " + kPlatformTag, 40);
}

void ConfigReader::SplitLogSetting() {
  GateConfig& cfg = run_.config;
  cfg.LogFile.clear();
  cfg.LogClasses = 0;
  if (!cfg.HasLogLine) return;
  std::string_view rest = cfg.LogLine.size() > 2 ? std::string_view(cfg.LogLine).substr(2) : "";
  rest = TrimLeadingBlanks(rest);
  size_t blank = rest.find(' ');
  cfg.LogFile = std::string(rest.substr(0, blank));
  if (blank != std::string_view::npos) cfg.LogClasses = ParseNumberQuiet(rest.substr(blank));
}

}  // namespace tarnmere
