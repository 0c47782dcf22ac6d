/*
 * Turns the lines of the configuration file into settings in the run's GateConfig and entries in
 * its rule tables, then shows the result on the console. ReadConfiguration drives it: it resets
 * the settings, hands each line to ApplyLine, and picks the compact or verbose display. The
 * completeness check sits inside both displays, so the steps after them work on a configuration
 * that passed it. Values that depend on other settings, or on the last line of a kind, are derived
 * once the whole file has been read. All state lives in the Run object, which the methods share by
 * reference.
 */
#include "core/config_reader.h"

#include "core/charsets.h"
#include "core/parse.h"
#include "core/text.h"
#include "runtime/line_reader.h"

namespace tarnmere {

namespace {
constexpr size_t kConfigLineLength = 255;
constexpr size_t kDirLength = 255;
// Applied to the user part and the domain part separately, not to the whole address.
constexpr size_t kInternetNameLength = 150;

// An empty value names no directory: it stays empty, so that the
// completeness test stops the run instead of letting it work on "/".
std::string DirectoryValue(std::string_view value) {
  if (value.empty()) return std::string();
  return Cut(AddTrailingSeparator(value), kDirLength);
}

// How both layouts name a directory, padded to the colon's column.
std::string DirectoryLabel(DirRole role) {
  // There is no default case, so a compiler that checks enum switches can point out a role added
  // without a label.
  switch (role) {
    case DirRole::kInbound:
      return "Inbound Pkt directory is   : ";
    case DirRole::kOutbound:
      return "Outbound Pkt directory is  : ";
    case DirRole::kSoup:
      return "Soup directory is          : ";
    case DirRole::kSpool:
      return "Uucp outbound spool dir is : ";
  }
  return std::string();  // not reached: every role is handled above
}
}  // namespace

void ConfigReader::ReadConfiguration(const std::optional<std::string>& config_file) {
  GateConfig& cfg = run_.config;
  Console& con = run_.console();
  run_.ClearStatusLine();
  run_.MemoryAtStart = run_.rt().process.LargestFreeBlock();
  run_.MemoryLowWater = run_.rt().process.FreeMemory();

  // Assigning fresh defaults clears what an earlier read left in GateConfig, but the start-up
  // state has to survive, so those three fields are copied over first. ConfigFile also falls back
  // to its default name here, which is why the command-line argument is applied only after the
  // assignment.
  GateConfig defaults;
  defaults.Debug = cfg.Debug;
  defaults.StartDir = cfg.StartDir;
  defaults.Multitasking = cfg.Multitasking;
  cfg = defaults;
  if (config_file) cfg.ConfigFile = *config_file;

  con.ClearToEndOfLine();
  con.Status("Reading data from " + cfg.ConfigFile);
  auto file = run_.fs().OpenRead(cfg.ConfigFile);
  if (!file) {
    run_.ClearStatusLine();
    // Nothing below tests the file again: the code relies on Fatal ending the run.
    run_.Fatal("Could not read file " + cfg.ConfigFile + " - aborting", 2);
  }
  {
    // Closed (and its block freed) before the memory figures are taken.
    LineReader lines(std::move(file), kConfigLineLength);
    std::string line;
    while (lines.Next(&line)) ApplyLine(line);
  }
  run_.ClearStatusLine();

  // The verbose layout shows the packet size as it will be used, the
  // compact one as configured.
  if (cfg.Debug) {
    // With a K value of 1, the verbose layout shows 3 and the compact one 1. The second call below
    // changes nothing after this one, because 3 is already above the floor.
    ApplyPacketSizeFloor();
    ShowVerbose();
  } else {
    ShowCompact();
  }
  ApplyPacketSizeFloor();
  // Needs the final DefaultDomain, so it has to come after the last line was applied.
  SetPacketWriterTexts();
  run_.MemoryLowWater = run_.rt().process.FreeMemory();
  SplitLogSetting();
}

// Dispatches on the first character alone. Single-valued settings are overwritten by a later line
// with the same key, while B, L, N and U lines are passed on to the rule tables.
void ConfigReader::ApplyLine(std::string_view line) {
  if (line.empty()) return;
  GateConfig& cfg = run_.config;
  char key = line[0];
  // Lower-case ASCII letters lie 32 above their capitals, so 'p' (112) becomes 'P' (80) and either
  // case selects the same setting.
  if (key >= 'a' && key <= 'z') key = static_cast<char>(key - 32);
  // ";" and the letters this program has no use for make a comment.
  if (!run_.identity().ReadsKey(key)) return;
  std::string value = ExtractValue(line);
  switch (key) {
    case 'P':
      cfg.InboundDir = DirectoryValue(value);
      break;
    case 'O':
      cfg.OutboundDir = DirectoryValue(value);
      break;
    case 'S':
      cfg.SoupDir = DirectoryValue(value);
      break;
    case 'A':
      cfg.SpoolDir = DirectoryValue(value);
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
      // Keeps the whole line, key included, because SplitLogSetting later drops the first two
      // characters itself. Storing the extracted value here would cost the log file name its
      // beginning.
      cfg.LogLine = std::string(line);
      cfg.HasLogLine = true;
      break;
    case 'M':
      ReadCharsetFile(value);
      break;
    case 'W':
      // The column is held in 8 bits, so just the low byte is kept: 80 stays 80, 300 becomes 44.
      // Zero means no wrapping.
      cfg.WrapColumn = static_cast<uint8_t>(ParseNumber(value, run_) & 0xFF);
      break;
    case 'B':
      run_.tables.AddBlock(value);
      break;
    case 'L':
      run_.tables.AddListe(value, run_);
      break;
    case 'N':
      run_.tables.AddNews(value, run_);
      break;
    case 'U':
      run_.tables.AddUser(value, run_);
      break;
    case 'H':
      cfg.FidoCharset = CharsetValue(value, cfg.FidoCharset);
      break;
    case 'J':
      cfg.InternetCharset = CharsetValue(value, cfg.InternetCharset);
      break;
    case 'C':
      // The presence of the line is the setting; its value is not looked at.
      cfg.OneCcCopy = true;
      break;
    case 'E':
      cfg.OriginText = value;
      break;
    case 'K':
      cfg.MaxPktSize = ParseNumber(value, run_);
      // Both fields start equal; ApplyPacketSizeFloor later raises only MaxPktSize, so the
      // configured figure remains for the compact display.
      cfg.MaxPktSizeAsConfigured = cfg.MaxPktSize;
      break;
    case 'X':
      cfg.MaxCrosspost = ParseNumber(value, run_);
      break;
    default:
      break;
  }
}

// A charset iconv does not know cannot be converted from or to: the
// setting keeps its earlier value, so that a misspelt name does not make
// the gate declare a charset its texts are not in.
std::string ConfigReader::CharsetValue(std::string_view value, const std::string& earlier) {
  // The name is returned trimmed but spelled as configured, not as iconv's name for it. An empty
  // value counts as unknown too, so an empty H or J line warns and does not clear the setting.
  std::string_view name = TrimBlanks(value);
  if (!IconvCharsetName(name)) {
    run_.Warn("Unknown charset " + std::string(value));
    return earlier;
  }
  return std::string(name);
}

// Takes the first two lines of the named file as the two sides of the mapping. A file that cannot
// be opened only warns, and leaves the mapping settings as they were.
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
  // Lines of different length, say 3 and 2 characters, are still stored but leave the mapping
  // inactive.
  cfg.CharsetActive = from.size() == to.size();
}

bool ConfigReader::IsComplete() const {
  const GateConfig& cfg = run_.config;
  // A net of 0 stands for an address that was not set, since FidoAddress starts with zone 2 and
  // zeros elsewhere; testing the zone would prove nothing. Of the Internet-side directories, only
  // the one this program's role names is required.
  return cfg.GateAddress.net != 0 && cfg.OwnAddress.net != 0 && !cfg.DefaultDomain.empty() &&
         !cfg.InboundDir.empty() && !cfg.OutboundDir.empty() &&
         !DirectoryFor(cfg, run_.identity().internet_dir_role).empty();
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
  for (DirRole role : {DirRole::kInbound, DirRole::kOutbound, id.internet_dir_role}) {
    con.WriteLine(DirectoryLabel(role) + DirectoryFor(cfg, role));
  }
  con.WriteLine("Your Fido Address          : " + cfg.OwnAddress.ToString());
  con.WriteLine("Gate Fido Address          : " + cfg.GateAddress.ToString());
  con.WriteLine("Default Internet Address   : " + cfg.DefaultUser + "@" + cfg.DefaultDomain);
  // Comes after the required settings have been printed, so the user can see which one is empty
  // before the run ends.
  FailIfIncomplete(IsComplete());
  if (id.ReadsKey('X')) {
    con.WriteLine("Maximum number of Xpost    : " + std::to_string(cfg.MaxCrosspost));
  }
  // 300 is the default, so a K line that sets exactly 300 shows nothing.
  if (id.ReadsKey('K') && cfg.MaxPktSize != 300) {
    con.WriteLine("Maximum Size of PKTs       : " + std::to_string(cfg.MaxPktSize));
  }
  if (id.ReadsKey('C')) con.WriteLine(cfg.OneCcCopy ? "One copy of CC:" : "All cc: copies");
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
      // Two users share a row: odd positions go left and move to column 40, even ones end the row.
      // With three users the third stands alone on the left, and the check after the loop ends its
      // row.
      if (position % 2 == 1) {
        con.MoveToColumn(40);
      } else {
        con.WriteLine();
      }
    }
    if (position % 2 == 1) con.WriteLine();
  }
  if (id.ReadsKey('B')) {
    if (t.blocks().empty()) con.WriteLine("Anything goes !");
    for (const auto& e : t.blocks()) con.WriteLine("Block mail going to        : " + *e);
  }
  if (id.ReadsKey('M')) con.WriteLine(cfg.CharsetActive ? "Mapping" : "No remap");
  if (id.ReadsKey('W') && cfg.WrapColumn != 0) {
    con.WriteLine("Word wrapping at " + std::to_string(cfg.WrapColumn));
  }
  // Shown only when set, so that a configuration without them shows what it
  // always showed.
  if (!cfg.FidoCharset.empty()) con.WriteLine("FidoNet charset            : " + cfg.FidoCharset);
  if (id.ReadsKey('J') && !cfg.FidoCharset.empty()) {
    con.WriteLine("Internet default charset   : " + cfg.InternetCharset);
  }
}

// Field widths must match the box ShowCompact draws: after its bar, LS, NG, Us, BK and XP take 8
// columns, for example 5 for "LS:  " plus 3 for the number, and the remaining fields take 9. The
// order of the tests below puts an 8-column field before the two wider ones.
std::string ConfigReader::CounterLine() const {
  const GateConfig& cfg = run_.config;
  const ProgramIdentity& id = run_.identity();
  const RuleTables& t = run_.tables;
  auto count = [](size_t n) { return RightAlign(static_cast<long long>(n), 3); };
  std::string line = "│LS:  " + count(t.lists().size()) + "│NG:  " + count(t.news().size()) +
                     "│Us:  " + count(t.users().size());
  // One field per setting the program reads; each program reads one group
  // of three, so the line always fits the box.
  if (id.ReadsKey('B')) line += "│BK:  " + count(t.blocks().size());
  if (id.ReadsKey('M')) line += cfg.CharsetActive ? "│Mapping  " : "│No remap ";
  if (id.ReadsKey('W')) line += cfg.WrapColumn != 0 ? "│WW:   " + count(cfg.WrapColumn) : "│No WW.   ";
  if (id.ReadsKey('X')) line += "│XP:  " + count(cfg.MaxCrosspost);
  if (id.ReadsKey('K')) line += "│PKT:  " + count(cfg.MaxPktSizeAsConfigured);
  if (id.ReadsKey('C')) line += std::string("│#CC: ") + (cfg.OneCcCopy ? "No " : "Yes") + " ";
  return line + "│";
}

void ConfigReader::ShowCompact() {
  const GateConfig& cfg = run_.config;
  Console& con = run_.console();
  con.WriteLine("╒ Configuration File         : " + cfg.ConfigFile);
  for (DirRole role : {DirRole::kInbound, DirRole::kOutbound, run_.identity().internet_dir_role}) {
    con.WriteLine("│ " + DirectoryLabel(role) + DirectoryFor(cfg, role));
  }
  con.WriteLine("│ Default Internet Address   : " + cfg.DefaultUser + "@" + cfg.DefaultDomain);
  con.WriteLine("│ Your Address               : " + cfg.OwnAddress.ToString());
  con.WriteLine("╘ Gate Address               : " + cfg.GateAddress.ToString());
  FailIfIncomplete(IsComplete());
  con.WriteLine("╒════════╤════════╤════════╤════════╤═════════╤═════════╕");
  con.WriteLine(CounterLine());
  con.WriteLine("╘════════╧════════╧════════╧════════╧═════════╧═════════╛");
}

void ConfigReader::ApplyPacketSizeFloor() {
  GateConfig& cfg = run_.config;
  // 0 and 1 become 3, while 2 is left as it is.
  if (cfg.MaxPktSize < 2) cfg.MaxPktSize = 3;
}

void ConfigReader::SetPacketWriterTexts() {
  // Only a program that writes packets uses them; for the others they are
  // set and never read.
  GateConfig& cfg = run_.config;
  const ProgramIdentity& id = run_.identity();
  // The fixed words take 15 of the 60 characters, which leaves 45 for the domain, although the
  // domain itself may be up to 150 long.
  cfg.GateNote = Cut("Note: gated at " + cfg.DefaultDomain, 60);
  cfg.PidText = Cut(id.name + " " + id.version + " " + kPlatformTag, 40);
}

// For "D gate.log 7", dropping two characters leaves "gate.log 7"; the blank at index 8 ends the
// file name, and the remainder " 7" is parsed as the classes. Without a blank the whole rest is
// the name and the classes stay 0. Both fields are reset first, so a run without a D line ends
// with an empty name.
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
