// holmgate: turns a fetched SOUP packet into FidoNet packets in the inbound
// directory of the FidoNet software.
#include <memory>

#include "core/program_main.h"
#include "tofidonet/holmgate_flow.h"

int main(int argc, char** argv) {
  using tarnmere::Run;
  return tarnmere::ProgramMain(tarnmere::HolmgateIdentity(), argc, argv, [](Run& run) {
    auto flow = std::make_shared<tarnmere::HolmgateFlow>(run);
    return [flow](Run&) { flow->Convert(); };
  });
}
