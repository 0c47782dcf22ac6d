#include "core/run_coordination.h"

#include <algorithm>
#include <cerrno>

#include "core/parse.h"
#include "core/text.h"
#include "runtime/line_reader.h"
#include "runtime/run_failure.h"

namespace tarnmere {

namespace {
constexpr std::string_view kMarkerPattern = "TMAlive.*";
constexpr std::string_view kMarkerPrefix = "TMAlive.";
}  // namespace

std::string RunCoordination::MarkerPath(int number) const {
  return run_.config.StartDir + std::string(kMarkerPrefix) + PadNumber(number, 3);
}

void RunCoordination::Pause() {
  run_.rt().process.ReleaseTimeSlice();
  run_.rt().process.SleepMilliseconds(kPauseMilliseconds);
}

RunCoordination::MarkerScan RunCoordination::ScanMarkers(bool warn) {
  CollectingReporter quiet;
  Reporter& reporter = warn ? static_cast<Reporter&>(run_) : quiet;
  MarkerScan scan;
  for (const std::string& name : run_.fs().Find(run_.config.StartDir, kMarkerPattern, nullptr)) {
    int number = ParseNumber(std::string_view(name).substr(name.size() - 3), reporter);
    // Not a number a run can hold: not a marker of ours.
    if (number > kMaxTaskNumber) continue;
    if (scan.highest_name.empty() || number > scan.highest) {
      scan.highest = number;
      scan.highest_name = name;
    }
  }
  return scan;
}

std::string RunCoordination::PrepareMarker(const std::string& contents) {
  // Written and locked under a name no run scans for, then linked to its
  // number: a marker is complete and locked from the moment it appears.
  std::string temp = run_.config.StartDir + ".tmalive-" + std::to_string(run_.rt().process.Pid());
  run_.fs().Remove(temp);
  int error = 0;
  auto file = run_.fs().CreateExclusive(temp, &error);
  if (!file) throw RunFailure(kDiskWriteError, error, "create marker " + temp);
  if (!file->LockExclusive(true)) {
    int err = file->error();
    run_.fs().Remove(temp);
    throw RunFailure(kDiskWriteError, err, "lock marker " + temp);
  }
  if (!file->Append(contents)) {
    int err = file->error();
    run_.fs().Remove(temp);
    throw RunFailure(kDiskWriteError, err, "write marker " + temp);
  }
  marker_ = std::move(file);
  return temp;
}

bool RunCoordination::TryCreateMarker(int number, const std::string& temp) {
  std::string path = MarkerPath(number);
  int err = 0;
  if (!run_.fs().Link(temp, path, &err)) {
    if (err == EEXIST) return false;  // another run holds this number
    run_.fs().Remove(temp);
    throw RunFailure(kDiskWriteError, err, "create marker " + path);
  }
  run_.fs().Remove(temp);
  task_number_ = number;
  marker_path_ = path;
  run_.SetMarkerCleanup([this] { DeleteMarker(); });
  return true;
}

std::vector<std::string> RunCoordination::MarkerDirectories() const {
  const GateConfig& cfg = run_.config;
  const ProgramIdentity& id = run_.identity();
  // Line 3 is what runs of earlier versions compare, so it keeps its place
  // even when empty; an empty further line would only say "no directory".
  std::vector<std::string> dirs{DirectoryFor(cfg, id.work_dir_role)};
  for (DirRole role : id.dir_roles) {
    const std::string& dir = DirectoryFor(cfg, role);
    if (role != id.work_dir_role && !dir.empty()) dirs.push_back(dir);
  }
  return dirs;
}

void RunCoordination::CreateMarker(std::string_view program_name, const std::string& log_file) {
  const GateConfig& cfg = run_.config;
  std::string contents = std::string(program_name) + "\r\n" + log_file + "\r\n";
  for (const std::string& dir : MarkerDirectories()) contents += dir + "\r\n";
  std::string temp = PrepareMarker(contents);
  bool first_scan = true;
  bool announced = false;
  for (;;) {
    MarkerScan scan = ScanMarkers(first_scan);
    first_scan = false;
    for (int n = scan.highest + 1; n <= kMaxTaskNumber; ++n) {
      if (TryCreateMarker(n, temp)) return;
    }
    // Reusing a number would let two runs pass each other; wait for the
    // highest one to end instead.
    if (!announced) {
      run_.console().WriteLine("No free task number - waiting for a run to end");
      announced = true;
    }
    if (!scan.highest_name.empty() &&
        TakeOverIfStale(cfg.StartDir + scan.highest_name) == Probe::kRemovedStale) {
      WarnStaleRemoved(cfg.StartDir + scan.highest_name);
      continue;
    }
    Pause();
  }
}

void RunCoordination::ShowTaskNumber() {
  Console& con = run_.console();
  // Lands on the banner's name line, above the configuration display.
  con.SetColors(Color::kWhite, Color::kBlue);
  con.MoveTo(-13, 69);
  con.Write("Task " + std::to_string(task_number_));
  con.MoveTo(13, 1);
  con.SetColors(Color::kLightGray, Color::kBlack);
  con.ResetColors();
}

bool RunCoordination::Conflicts(const std::string& path, const std::string& log_file) {
  auto file = run_.fs().OpenRead(path);
  if (!file) return false;  // that run ended after the existence test
  // Whole lines: paths that differ only after some length are different
  // directories, and long equal ones the same.
  LineReader lines(std::move(file), std::string::npos);
  std::string program, log;
  lines.Next(&program);
  lines.Next(&log);
  if (log == log_file) return true;
  // Two runs that share any directory, in whatever role each uses it, would
  // read or write the same files. Markers of earlier versions end after the
  // working directory and are compared by it alone.
  std::vector<std::string> ours = MarkerDirectories();
  std::string dir;
  while (lines.Next(&dir)) {
    if (!dir.empty() && std::find(ours.begin(), ours.end(), dir) != ours.end()) return true;
  }
  return false;
}

RunCoordination::Probe RunCoordination::TakeOverIfStale(const std::string& path) {
  auto file = run_.fs().OpenExisting(path);
  if (!file) return run_.fs().Exists(path) ? Probe::kLive : Probe::kGone;
  if (!file->LockExclusive(false)) return Probe::kLive;
  // Another waiting run may have removed it already, and a new run may have
  // taken the number since: only the very file that was locked goes.
  if (!file->IsStillAt(path)) return Probe::kGone;
  // Removed while still locked, so that no other waiting run sees it free.
  if (!run_.fs().Remove(path)) return Probe::kLive;
  return Probe::kRemovedStale;
}

void RunCoordination::WarnStaleRemoved(const std::string& path) {
  std::string name = path.substr(path.rfind('/') + 1);
  run_.Warn("Marker " + name + " was left by a run that has ended - removed");
}

void RunCoordination::WaitForMarker(int number) {
  std::string path = MarkerPath(number);
  Probe probe = TakeOverIfStale(path);
  if (probe == Probe::kRemovedStale) WarnStaleRemoved(path);
  if (probe != Probe::kLive) return;
  Console& con = run_.console();
  con.Status("Waiting for task " + std::to_string(number) + " to finish ");
  con.Flush();
  int column = con.Column();
  for (;;) {
    Pause();
    con.Status(".");
    if (con.Column() > kDotWrapColumn) {
      con.MoveToColumn(column);
      con.ClearToEndOfLine();
    }
    con.Flush();
    probe = TakeOverIfStale(path);
    if (probe != Probe::kLive) break;
  }
  run_.ClearStatusLine();
  if (probe == Probe::kRemovedStale) WarnStaleRemoved(path);
}

void RunCoordination::StartCoordination(std::string_view program_name,
                                        const std::string& log_file) {
  CreateMarker(program_name, log_file);
  if (task_number_ == 1) return;
  ShowTaskNumber();
  for (int n = 1; n < task_number_; ++n) {
    std::string path = MarkerPath(n);
    if (!run_.fs().Exists(path)) continue;
    if (Conflicts(path, log_file)) WaitForMarker(n);
  }
}

void RunCoordination::DeleteMarker() {
  if (marker_path_.empty()) return;
  // The name goes first and the lock last, so that no waiting run finds
  // this marker unlocked and takes it for a stale one.
  run_.fs().Remove(marker_path_);
  marker_.reset();
  marker_path_.clear();
}

}  // namespace tarnmere
