#include "core/run_coordination.h"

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
    if (scan.highest_name.empty() || number > scan.highest) {
      scan.highest = number;
      scan.highest_name = name;
    }
  }
  return scan;
}

bool RunCoordination::TryCreateMarker(int number, const std::string& contents) {
  std::string path = MarkerPath(number);
  auto file = run_.fs().CreateExclusive(path);
  if (!file) {
    int err = errno;  // left by the failed open
    if (run_.fs().Exists(path)) return false;  // another run took the number a moment ago
    throw RunFailure(kDiskWriteError, err, "create marker " + path);
  }
  // Locked before anything is written: a marker with content and a free
  // lock can only be left over from a run that has ended.
  file->LockExclusive(true);
  task_number_ = number;
  marker_path_ = path;
  marker_ = std::move(file);
  run_.SetMarkerCleanup([this] { DeleteMarker(); });
  if (!marker_->Append(contents)) {
    throw RunFailure(kDiskWriteError, marker_->error(), "write marker " + path);
  }
  return true;
}

void RunCoordination::CreateMarker(std::string_view program_name, const std::string& log_file) {
  const GateConfig& cfg = run_.config;
  const std::string& work_dir = run_.identity().IsHolmgate() ? cfg.SoupDir : cfg.InboundDir;
  std::string contents =
      std::string(program_name) + "\r\n" + log_file + "\r\n" + work_dir + "\r\n";
  bool first_scan = true;
  bool announced = false;
  bool seen_unlocked_empty = false;
  for (;;) {
    MarkerScan scan = ScanMarkers(first_scan);
    first_scan = false;
    for (int n = scan.highest + 1; n <= kMaxTaskNumber; ++n) {
      if (TryCreateMarker(n, contents)) return;
    }
    // Reusing a number would let two runs pass each other; wait for the
    // highest one to end instead.
    if (!announced) {
      run_.console().WriteLine("All " + std::to_string(kMaxTaskNumber) +
                               " task numbers are in use - waiting for a run to end");
      announced = true;
    }
    if (!scan.highest_name.empty() &&
        TakeOverIfStale(cfg.StartDir + scan.highest_name, &seen_unlocked_empty) ==
            Probe::kRemovedStale) {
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
  LineReader lines(std::move(file), kMarkerLineLength);
  std::string program, log, work_dir;
  lines.Next(&program);
  lines.Next(&log);
  if (log == log_file) return true;
  lines.Next(&work_dir);
  const GateConfig& cfg = run_.config;
  return work_dir == (program == "Holmgate" ? cfg.SoupDir : cfg.InboundDir);
}

RunCoordination::Probe RunCoordination::TakeOverIfStale(const std::string& path,
                                                        bool* seen_unlocked_empty) {
  auto file = run_.fs().OpenExisting(path);
  if (!file) return run_.fs().Exists(path) ? Probe::kLive : Probe::kGone;
  if (!file->LockExclusive(false)) return Probe::kLive;
  // An empty marker with a free lock may belong to a run that created it a
  // moment ago and is about to lock it; only the second sighting, a pause
  // later, makes it stale.
  if (file->Size() == 0 && !*seen_unlocked_empty) {
    *seen_unlocked_empty = true;
    return Probe::kLive;
  }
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
  bool seen_unlocked_empty = false;
  Probe probe = TakeOverIfStale(path, &seen_unlocked_empty);
  if (probe == Probe::kRemovedStale) WarnStaleRemoved(path);
  if (probe != Probe::kLive) return;
  Console& con = run_.console();
  con.Write("Waiting for task " + std::to_string(number) + " to finish ");
  con.Flush();
  int column = con.Column();
  for (;;) {
    Pause();
    con.Write(".");
    if (con.Column() > kDotWrapColumn) {
      con.MoveToColumn(column);
      con.ClearToEndOfLine();
    }
    con.Flush();
    probe = TakeOverIfStale(path, &seen_unlocked_empty);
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
