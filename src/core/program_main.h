// The boundary of each program: command-line handling, the Linux runtime,
// the run sequence, and the crash path for failures that nothing handled.
#ifndef TARNMERE_CORE_PROGRAM_MAIN_H_
#define TARNMERE_CORE_PROGRAM_MAIN_H_

#include "core/identity.h"
#include "core/run_sequence.h"

namespace tarnmere {

// Exit status of a command line with an unknown option, the status of a
// file the run cannot read; no configuration is read.
inline constexpr int kUsageStatus = 2;
// Exit status after a crash report.
inline constexpr int kCrashStatus = 3;
// Exit status of a run that ended normally but kept some messages for a
// later run because they could not be written.
inline constexpr int kKeptForLaterStatus = 4;

// Builds the program's main flow at component start-up, before the banner,
// so that its buffers exist from program start (the memory report measures
// what the run uses beyond them).
using FlowFactory = std::function<MainFlow(Run&)>;

int ProgramMain(const ProgramIdentity& id, int argc, char** argv, FlowFactory make_flow);

}  // namespace tarnmere

#endif
