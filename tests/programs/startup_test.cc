// Whole-program tests of the shared start-up: the three programs read and
// show the configuration, keep the log and end with their statuses.
#include <gtest/gtest.h>

#include "support/program_runner.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using testing::CompleteConfig;
using testing::RunProgram;
using testing::ScratchDir;

class StartupTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    for (const char* d : {"in", "out", "soup", "spool"}) dir.MakeDir(d);
    // holmgate's empty SOUP packet: nothing to convert.
    dir.Write("soup/AREAS", "");
  }
  ScratchDir dir;
};

TEST_P(StartupTest, CompleteConfigurationEndsWithStatusZero) {
  dir.Write("Tarnmere.Cfg", CompleteConfig() + "D tm.log 0\r\n");
  auto r = RunProgram(GetParam(), dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Running under Linux\n"), std::string::npos);
  // Nothing to convert: no memory beyond what the run holds from its start
  // (holmgate keeps its configured texts and directory names, under a
  // kilobyte).
  const bool holmgate = std::string(GetParam()) == "holmgate";
  EXPECT_NE(r.out.find(holmgate ? "Memory used for processing : " : "Memory used for processing : none\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Memory used for processing : 2"), std::string::npos) << r.out;
  // Not a terminal: no escape sequences, no bell.
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\a'), std::string::npos);
  std::string log = dir.Read("tm.log");
  EXPECT_NE(log.find("Tarnmere  V 0.50 0304 "), std::string::npos);
  std::string program = GetParam();
  program[0] = static_cast<char>(program[0] - 32);
  EXPECT_NE(log.find(" " + program + " V 0.50 0304 \r\n"), std::string::npos) << log;
  EXPECT_FALSE(dir.Exists("Errors.elg"));
}

TEST_P(StartupTest, WarningsStandOnTheirOwnLines) {
  dir.Write("Tarnmere.Cfg", CompleteConfig() + "X 5@x\r\nW 5@x\r\nF 2:280/1.q\r\n");
  auto r = RunProgram(GetParam(), dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Reading data from Tarnmere.Cfg\nGeneral.Number: Error in "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nGeneral.Number: Error in q\n"), std::string::npos) << r.out;
}

// What a cron mail shows: the plain line of a full table is not glued to
// the "Reading data from" status.
TEST_P(StartupTest, TableLimitLinesStandOnTheirOwnLines) {
  std::string users;
  for (int i = 1; i <= 502; ++i) {
    users.append("U User").append(std::to_string(i)).append(" 2:280/").append(
        std::to_string(i)).append("\r\n");
  }
  dir.Write("Tarnmere.Cfg", CompleteConfig() + users);
  auto r = RunProgram(GetParam(), dir.path());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Reading data from Tarnmere.Cfg\n"
                       "AddUser: too many users 500\n"
                       "AddUser: too many users 500\n"
                       "╒ Configuration File"),
            std::string::npos)
      << r.out;
}

TEST_P(StartupTest, MissingConfigurationFile) {
  auto r = RunProgram(GetParam(), dir.path(), {"absent.cfg"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("Could not read file absent.cfg - aborting\n"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.Exists("Errors.elg"));
}

TEST_P(StartupTest, IncompleteConfiguration) {
  dir.Write("Tarnmere.Cfg", "F 2:280/1\r\nI a@b\r\nP in\r\nO out\r\nS soup\r\nA spool\r\n");
  auto r = RunProgram(GetParam(), dir.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("╘ Gate Address               : 2:0/0.0\n"
                       "Configuration incomplete - aborting\n"),
            std::string::npos)
      << r.out;
}

TEST_P(StartupTest, DebugOfOneCharacterIsCompactOfTwoVerbose) {
  dir.Write("Tarnmere.Cfg", CompleteConfig());
  auto compact = RunProgram(GetParam(), dir.path(), {}, {{"DEBUG", "1"}});
  EXPECT_NE(compact.out.find("╒ Configuration File         : Tarnmere.Cfg\n"), std::string::npos);
  EXPECT_EQ(compact.out.find("[ Internal built : "), std::string::npos);
  auto verbose = RunProgram(GetParam(), dir.path(), {}, {{"DEBUG", "11"}});
  EXPECT_NE(verbose.out.find("Configuration File         : Tarnmere.Cfg\n"), std::string::npos);
  EXPECT_NE(verbose.out.find("[ Internal built : "), std::string::npos);
  EXPECT_EQ(verbose.out.find("╒ Configuration File"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Programs, StartupTest,
                         ::testing::Values("fernwick", "holmgate", "tamsweld"));

TEST(StartupHelpTest, HelpAndVersionReadNoConfiguration) {
  ScratchDir dir;
  auto help = RunProgram("fernwick", dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: "), std::string::npos);
  auto version = RunProgram("tamsweld", dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "Tamsweld 0.50 0304 Linux\n");
}

// An argument that looks like an option is never taken for the name of a
// configuration file: one hint on stderr, status 2, nothing read, no run.
TEST(StartupUsageTest, UnknownOptionIsAUsageError) {
  struct Case {
    const char* program;
    const char* arg;
  } cases[] = {
      {"fernwick", "-x"}, {"holmgate", "--verbose"}, {"tamsweld", "-"},
      {"fernwick", "--"}, {"tamsweld", "-help"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.Write("Tarnmere.Cfg", CompleteConfig() + "D tm.log 0\r\n");
    const std::string hint = std::string(c.program) + ": unknown option " + c.arg + "; try " +
                             c.program + " --help\n";
    auto r = RunProgram(c.program, dir.path(), {c.arg});
    EXPECT_EQ(r.status, 2) << c.arg;
    EXPECT_EQ(r.out, hint) << c.arg;
    EXPECT_FALSE(dir.Exists("tm.log")) << c.arg;
    EXPECT_FALSE(dir.Exists("TMAlive.001")) << c.arg;
    // The hint goes to stderr: with stderr discarded nothing is left.
    auto quiet = RunProgram("/bin/sh", dir.path(),
                            {"-c", "exec \"$0\" \"$1\" 2>/dev/null", testing::BinPath(c.program),
                             c.arg});
    EXPECT_EQ(quiet.status, 2) << c.arg;
    EXPECT_EQ(quiet.out, "") << c.arg;
  }
}

TEST(StartupUsageTest, ConfigurationFileWhoseNameStartsWithADash) {
  ScratchDir dir;
  for (const char* d : {"in", "out", "soup"}) dir.MakeDir(d);
  dir.Write("-site.cfg", CompleteConfig());
  auto r = RunProgram("fernwick", dir.path(), {"./-site.cfg"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Configuration File         : ./-site.cfg\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace tarnmere
