// The operating-system services of one run, passed by reference into every
// component. Programs build them over Linux; tests build them over fakes.
#ifndef TARNMERE_RUNTIME_RUNTIME_H_
#define TARNMERE_RUNTIME_RUNTIME_H_

#include "runtime/clock.h"
#include "runtime/console.h"
#include "runtime/file_system.h"
#include "runtime/process.h"
#include "runtime/random.h"

namespace tarnmere {

struct Runtime {
  Console& console;
  FileSystem& fs;
  Clock& clock;
  Random& random;
  Process& process;
};

}  // namespace tarnmere

#endif
