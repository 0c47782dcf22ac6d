// fernwick: turns the FidoNet packets left for the gate into a SOUP reply
// packet.
#include <memory>

#include "core/program_main.h"
#include "tointernet/fernwick_flow.h"

int main(int argc, char** argv) {
  using tarnmere::Run;
  return tarnmere::ProgramMain(tarnmere::FernwickIdentity(), argc, argv, [](Run& run) {
    auto flow = std::make_shared<tarnmere::FernwickFlow>(run);
    return [flow](Run&) { flow->Convert(); };
  });
}
