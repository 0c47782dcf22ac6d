// tamsweld: turns the FidoNet packets left for the gate into UUCP jobs in
// the spool directory of the local UUCP package.
#include <memory>

#include "core/program_main.h"
#include "tointernet/tamsweld_flow.h"

int main(int argc, char** argv) {
  using tarnmere::Run;
  return tarnmere::ProgramMain(tarnmere::TamsweldIdentity(), argc, argv, [](Run& run) {
    auto flow = std::make_shared<tarnmere::TamsweldFlow>(run);
    return [flow](Run&) { flow->Convert(); };
  });
}
