/*
 * Takes a run from its banner to its exit status. The configuration is read first because it
 * decides whether runs are coordinated and whether a log is opened. Coordination precedes the log,
 * so that a run waits before it touches a shared one. The memory report closes the normal path; a
 * fatal error skips it, as Run has already cleaned up.
 */
#include "core/run_sequence.h"

#include "core/config_reader.h"
#include "core/program_main.h"
#include "core/text.h"

namespace tarnmere {

namespace {

// Ends before column 69, where a second run shows its task number.
constexpr const char* kCredit = "  FidoNet <-> Internet gateway";

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

void RunSequence::ShowBanner() {
  Console& con = run_.console();
  const ProgramIdentity& id = run_.identity();
  con.SetColors(Color::kWhite, Color::kBlue);
  con.Write("╔" + Repeat("═", 77) + "╗ ");
  // An 80-column terminal wraps here by itself; elsewhere the line is ended.
  if (!con.terminal() || con.width() != 80) con.EndLineIfPending();
  std::string credit(kCredit);
  // With an 8-character name, used is 24 and the 30-character credit is padded to 55, so 1 + 14 +
  // 8 + 55 + 1 fills the 79 columns of the frame.
  size_t used = 1 + 14 + id.name.size() + 1;
  if (credit.size() < 79 - used) credit.append(79 - used - credit.size(), ' ');
  con.WriteLine("║" + std::string(14, ' ') + id.name + Cut(credit, 79 - used) + "║");
  con.WriteLine("║" + std::string(52, ' ') + "V.  " + id.version + "       " + id.build + " " +
                "     ║");
  con.WriteLine("╚" + Repeat("═", 77) + "╝");
  con.MoveTo(-2, 3);
  con.Write(kHostLine);
  con.WriteLine();
  if (con.terminal()) con.WriteLine();
  con.SetColors(Color::kLightGray, Color::kBlack);
  con.ClearToEndOfLine();
  con.ResetColors();
  run_.config.Multitasking = true;
  // Recorded before the configuration is read: marker paths are built from it and Fatal returns to
  // it.
  run_.config.StartDir = run_.StartDirectory();
}

void RunSequence::MemoryReport() {
  // Sampled before the tables are released, so that their memory still counts.
  run_.MemoryCheckpoint();
  // Signed, so that a low-water figure above the starting one gives a negative result instead of
  // wrapping.
  long long used_bytes =
      static_cast<long long>(run_.MemoryAtStart) - static_cast<long long>(run_.MemoryLowWater);
  // Rounded to the nearest kilobyte, halves away from zero.
  long long ko = used_bytes >= 0 ? (used_bytes + 512) / 1024 : -((-used_bytes + 512) / 1024);
  run_.tables.Release();
  run_.ClearStatusLine();
  // 511 bytes round to 0 and show "none", 512 show 1 Ko; a negative result shows nothing.
  if (ko >= 0) {
    run_.console().WriteLine("Memory used for processing : " +
                             (ko > 0 ? std::to_string(ko) + " Ko" : std::string("none")));
  }
  if (ko > 0) {
    run_.log.LogLine(kSummaryCode,
                     "Memory used for processing : " + std::to_string(ko) + " Ko.");
  }
  run_.log.CloseLog();
  if (run_.config.Multitasking) run_.DeleteMarker();
}

int RunSequence::Execute(const std::optional<std::string>& config_file) {
  try {
    ShowBanner();
    auto debug = run_.rt().process.GetEnv("DEBUG");
    // An empty or one-character DEBUG leaves this off.
    run_.config.Debug = debug.has_value() && debug->size() >= 2;
    run_.ReleaseTimeSlice();
    ConfigReader reader(run_);
    reader.ReadConfiguration(config_file);
    if (run_.config.Multitasking && coordination_) coordination_(run_);
    if (run_.config.HasLogLine) run_.log.OpenLog(run_.config.LogFile, run_.config.LogClasses);
    run_.ReleaseTimeSlice();
    if (flow_) flow_(run_);
    run_.ReleaseTimeSlice();
    MemoryReport();
    return run_.KeptForLater() ? kKeptForLaterStatus : 0;
  } catch (const FatalExit& fatal) {
    return fatal.status;
  }
}

}  // namespace tarnmere
