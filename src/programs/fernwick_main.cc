#include "core/program_main.h"

int main(int argc, char** argv) {
  return tarnmere::ProgramMain(tarnmere::FernwickIdentity(), argc, argv, nullptr);
}
