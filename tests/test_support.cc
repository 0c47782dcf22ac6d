/*
 * Ties a temporary directory's lifetime to an object and reads and writes whole files beneath it,
 * byte for byte.
 */
#include "test_support.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tarnmere::testing {

ScratchDir::ScratchDir() {
  char tmpl[] = "/tmp/tarnmere-test-XXXXXX";
  // mkdtemp fills in the X's in place, so tmpl holds the real name only afterwards.
  if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = tmpl;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void ScratchDir::Write(const std::string& name, const std::string& bytes) const {
  // Creates the file but no parent directory: "soup/AREAS" needs MakeDir("soup") first.
  std::ofstream out(*this / name, std::ios::binary);
  out << bytes;
}

std::string ScratchDir::Read(const std::string& name) const {
  // A missing file reads as empty; Exists tells the two apart.
  std::ifstream in(*this / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ScratchDir::Exists(const std::string& name) const {
  return std::filesystem::exists(*this / name);
}

void ScratchDir::MakeDir(const std::string& name) const {
  std::filesystem::create_directories(*this / name);
}

}  // namespace tarnmere::testing
