/*
 * Takes a program from its command line to its exit status. ProgramMain answers --help, --version
 * and unknown options before it builds anything for a run. Otherwise it sets up the console, file
 * system, clock, random source and process, joins them in a Runtime, and lets RunSequence::Execute
 * do the work and supply the status. An exception that leaves Execute goes to the crash handler
 * instead.
 */
#include "core/program_main.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/crash_handler.h"
#include "core/run_coordination.h"
#include "runtime/crash_log.h"

namespace tarnmere {

namespace {

void PrintUsage(const ProgramIdentity& id, const char* argv0) {
  printf("%s %s (%s): turns %s.\n\n", id.name.c_str(), id.version.c_str(), id.build.c_str(),
         id.summary.c_str());
  printf("Usage: %s [configuration-file]\n\n", argv0);
  printf("The configuration file defaults to Tarnmere.Cfg in the working directory.\n");
  printf("DEBUG=xx in the environment shows the verbose configuration layout.\n");
  printf("Exit status: 0 done, 1 incomplete configuration, 2 a required file or\n");
  printf("directory could not be read, or an unknown option, 3 the run failed\n");
  printf("(see Errors.elg), 4 some messages could not be written and were kept\n");
  printf("for a later run.\n");
}

}  // namespace

int ProgramMain(const ProgramIdentity& id, int argc, char** argv, FlowFactory make_flow) {
  if (argc > 1 && strcmp(argv[1], "--help") == 0) {
    PrintUsage(id, argv[0]);
    return 0;
  }
  if (argc > 1 && strcmp(argv[1], "--version") == 0) {
    printf("%s %s %s %s\n", id.name.c_str(), id.version.c_str(), id.build.c_str(), kPlatformTag);
    return 0;
  }
  // A mistyped option must not be taken for the name of a configuration
  // file. A file whose name starts with "-" is given as "./-name".
  if (argc > 1 && argv[1][0] == '-') {
    fprintf(stderr, "%s: unknown option %s; try %s --help\n", id.command.c_str(), argv[1],
            id.command.c_str());
    return kUsageStatus;
  }
  std::optional<std::string> config_file;
  if (argc > 1) config_file = argv[1];

  StdoutSink sink;
  Console console(sink, Console::StdoutIsSmartTerminal());
  if (console.terminal()) console.SetWidth(Console::StdoutColumns());
  LinuxFileSystem fs;
  SystemClock clock;
  LocalTime now = clock.Now();
  // The hour takes no part: 20 minutes, 30 seconds and 40 hundredths give 40 + 100 * 1230 =
  // 123040.
  SeededRandom random(static_cast<uint32_t>(now.hundredths + 100 * (now.second + 60 * now.minute)));
  LinuxProcess process;
  Runtime rt{console, fs, clock, random, process};
  Run run(id, rt);
  RunCoordination coordination(run);
  MainFlow flow = make_flow ? make_flow(run) : nullptr;
  // The callback holds coordination by reference, so coordination must be declared before sequence
  // to outlive it. It reads LogFile when it is called, not here, where the configuration file has
  // not yet been handed to Execute.
  RunSequence sequence(run, std::move(flow), [&coordination](Run& r) {
    coordination.StartCoordination(r.identity().name, r.config.LogFile);
  });
  // Built outside the try block, like the run itself, so that they still exist when the catch
  // clause needs them.
  CrashLog crash_log(fs, clock, console, process);
  CrashHandler crash_handler(run, crash_log);
  try {
    return sequence.Execute(config_file);
  } catch (...) {
    // Every failure that nothing handled: input/output errors, memory
    // exhaustion, unexpected exceptions.
    try {
      // A second failure, while the first is being reported, is dropped so that the program still
      // ends with kCrashStatus.
      crash_handler.HandleCrash(DescribeFailure(std::current_exception()));
    } catch (...) {
    }
    return kCrashStatus;
  }
}

}  // namespace tarnmere
