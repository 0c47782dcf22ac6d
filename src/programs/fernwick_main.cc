// fernwick: turns the FidoNet packets left for the gate into a SOUP reply
// packet.
#include "core/program_main.h"
#include "tointernet/fernwick_flow.h"

int main(int argc, char** argv) {
  return tarnmere::ProgramMain(tarnmere::FernwickIdentity(), argc, argv, [](tarnmere::Run& run) {
    tarnmere::FernwickFlow(run).Convert();
  });
}
