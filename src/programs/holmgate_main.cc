#include "core/program_main.h"

int main(int argc, char** argv) {
  return tarnmere::ProgramMain(tarnmere::HolmgateIdentity(), argc, argv, nullptr);
}
