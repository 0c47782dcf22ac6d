// tamsweld: is to turn the FidoNet packets left for the gate into UUCP mail
// and news jobs. Its conversion is still to come: a run reads the
// configuration, coordinates with other runs, opens and closes the log and
// ends.
#include "core/program_main.h"

int main(int argc, char** argv) {
  return tarnmere::ProgramMain(tarnmere::TamsweldIdentity(), argc, argv, nullptr);
}
