// Coordination of concurrent runs. Each run announces itself with a marker
// file "TMAlive." + three digits in StartDir holding CR LF lines: the program
// name, LogFile, the working directory (SoupDir for Holmgate, InboundDir
// otherwise) and then the program's other directories. Before it converts
// anything, a run waits for every earlier run (a lower number) that shares
// its log file or any directory with it.
//
// Markers are created exclusively, so two runs never share a number, and
// complete: the lines are written and locked under a temporary name first.
// Each run holds an advisory lock on its marker while it lives: a marker
// whose lock is free belongs to a run that was killed or crashed, and a
// waiting run removes it with a warning instead of waiting for ever.
//
// A marker that cannot be created or written ends the run through the
// crash path (RunFailure).
#ifndef TARNMERE_CORE_RUN_COORDINATION_H_
#define TARNMERE_CORE_RUN_COORDINATION_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/run.h"

namespace tarnmere {

class RunCoordination {
 public:
  static constexpr int kMaxTaskNumber = 255;
  static constexpr int kPauseMilliseconds = 1000;
  static constexpr int kDotWrapColumn = 74;

  // The run must outlive this object; DeleteMarker is registered with it.
  explicit RunCoordination(Run& run) : run_(run) {}
  RunCoordination(const RunCoordination&) = delete;
  RunCoordination& operator=(const RunCoordination&) = delete;

  // Creates this run's marker, shows the task number and waits for the
  // conflicting earlier runs. Called once, before the log is opened.
  void StartCoordination(std::string_view program_name, const std::string& log_file);
  // Removes this run's marker; a missing marker is no error.
  void DeleteMarker();

  int TaskNumber() const { return task_number_; }
  const std::string& MarkerFile() const { return marker_path_; }

 private:
  struct MarkerScan {
    int highest = 0;
    std::string highest_name;
  };
  enum class Probe { kGone, kLive, kRemovedStale };

  MarkerScan ScanMarkers(bool warn);
  void CreateMarker(std::string_view program_name, const std::string& log_file);
  // Writes and locks the marker under a temporary name; returns that name.
  std::string PrepareMarker(const std::string& contents);
  bool TryCreateMarker(int number, const std::string& temp);
  void ShowTaskNumber();
  // The marker's directory lines: the working directory, empty or not, then
  // the other directories this run uses that are set.
  std::vector<std::string> MarkerDirectories() const;
  bool Conflicts(const std::string& path, const std::string& log_file);
  void WaitForMarker(int number);
  Probe TakeOverIfStale(const std::string& path);
  void WarnStaleRemoved(const std::string& path);
  void Pause();
  std::string MarkerPath(int number) const;

  Run& run_;
  int task_number_ = 0;
  std::string marker_path_;
  // Kept open for the lock that tells other runs this one is alive.
  std::unique_ptr<OutputFile> marker_;
};

}  // namespace tarnmere

#endif
