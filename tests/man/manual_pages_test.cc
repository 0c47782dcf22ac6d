// The manual pages under man/: they format without a warning, and the
// configuration page documents exactly the keys the programs read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/identity.h"
#include "support/program_runner.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using testing::RunProgram;
using testing::ScratchDir;

const char* const kPages[] = {"fernwick.1", "holmgate.1", "tamsweld.1", "tarnmere.cfg.5"};

std::string PagePath(const std::string& page) {
  return std::string(TARNMERE_SOURCE_DIR) + "/man/" + page;
}

std::string ReadPage(const std::string& page) {
  std::ifstream in(PagePath(page), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ManualPagesTest, FormatWithoutWarnings) {
  const std::string groff = "/usr/bin/groff";
  if (access(groff.c_str(), X_OK) != 0) GTEST_SKIP() << "groff is not installed";
  ScratchDir dir;
  for (const char* page : kPages) {
    ASSERT_FALSE(ReadPage(page).empty()) << page;
    // -ww: every warning; -z: format, print nothing but the diagnostics.
    auto r = RunProgram(groff, dir.path(), {"-man", "-Tutf8", "-ww", "-z", PagePath(page)});
    EXPECT_EQ(r.status, 0) << page << "\n" << r.out;
    EXPECT_EQ(r.out, "") << page;
  }
}

// An entry of the KEYS section is a ".TP" followed by ".B X" or ".BI X ...".
std::set<char> DocumentedKeys(const std::string& page) {
  std::set<char> keys;
  size_t section = page.find("\n.SH KEYS\n");
  size_t end = page.find("\n.SH ", section + 1);
  std::istringstream lines(page.substr(section, end - section));
  std::string line, previous;
  while (std::getline(lines, line)) {
    if (previous == ".TP") {
      for (const char* macro : {".B ", ".BI "}) {
        std::string m(macro);
        if (line.compare(0, m.size(), m) == 0 && line.size() > m.size() &&
            (line.size() == m.size() + 1 || line[m.size() + 1] == ' ')) {
          keys.insert(line[m.size()]);
        }
      }
    }
    previous = line;
  }
  return keys;
}

TEST(ManualPagesTest, ConfigurationPageDocumentsEveryKeyTheProgramsRead) {
  std::set<char> read;
  for (const ProgramIdentity* id : {&FernwickIdentity(), &HolmgateIdentity(), &TamsweldIdentity()}) {
    for (char key = 'A'; key <= 'Z'; ++key) {
      if (id->ReadsKey(key)) read.insert(key);
    }
  }
  const std::string page = ReadPage("tarnmere.cfg.5");
  ASSERT_NE(page.find("\n.SH KEYS\n"), std::string::npos);
  EXPECT_EQ(DocumentedKeys(page), read);
}

}  // namespace
}  // namespace tarnmere
