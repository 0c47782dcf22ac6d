// holmgate: is to turn a fetched SOUP packet into FidoNet packets. Its
// conversion is still to come: a run reads the configuration, coordinates
// with other runs, opens and closes the log and ends.
#include "core/program_main.h"

int main(int argc, char** argv) {
  return tarnmere::ProgramMain(tarnmere::HolmgateIdentity(), argc, argv, nullptr);
}
