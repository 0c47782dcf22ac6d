#include "core/config_reader.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tarnmere {
namespace {

using testing::FakeRuntime;
using testing::ScratchDir;

const std::string kComplete = testing::CompleteConfig();

// Reads a configuration text as the given program and keeps the outcome.
struct Outcome {
  std::string console;
  int status = 0;  // FatalExit status, 0 when the reading went through
  GateConfig config;
  size_t users = 0, lists = 0, news = 0, blocks = 0;
};

Outcome Read(const ProgramIdentity& id, const std::string& text, bool debug = false,
             const ScratchDir* dir = nullptr) {
  ScratchDir own;
  const ScratchDir& d = dir ? *dir : own;
  d.Write("Tarnmere.Cfg", text);
  FakeRuntime f;
  tarnmere::Run run(id, f.rt);
  run.config.Debug = debug;
  Outcome out;
  try {
    ConfigReader(run).ReadConfiguration(d / "Tarnmere.Cfg");
  } catch (const FatalExit& e) {
    out.status = e.status;
  }
  out.console = f.sink.text;
  out.config = run.config;
  out.users = run.tables.users().size();
  out.lists = run.tables.lists().size();
  out.news = run.tables.news().size();
  out.blocks = run.tables.blocks().size();
  return out;
}

TEST(ConfigReaderTest, WrapColumnIsTakenModulo256AndBadNumbersWarn) {
  Outcome o = Read(FernwickIdentity(), kComplete + "W 300\r\n");
  EXPECT_EQ(o.config.WrapColumn, 44);
  o = Read(FernwickIdentity(), kComplete + "W 72 \r\n");
  EXPECT_EQ(o.config.WrapColumn, 0);
  EXPECT_NE(o.console.find("General.Number: Error in 72 \n"), std::string::npos) << o.console;
}

TEST(ConfigReaderTest, DefaultAddressWithAndWithoutAt) {
  Outcome o = Read(FernwickIdentity(), kComplete + "I gateway.example.org\r\n");
  EXPECT_EQ(o.config.DefaultUser, "gateway.example.org");
  EXPECT_EQ(o.config.DefaultDomain, "gateway.example.org");
  o = Read(FernwickIdentity(), kComplete);
  EXPECT_EQ(o.config.DefaultUser, "gate");
  EXPECT_EQ(o.config.DefaultDomain, "example.org");
}

TEST(ConfigReaderTest, CharsetFile) {
  ScratchDir d;
  d.Write("same.chs", "abc\r\nxyz\r\n");
  d.Write("diff.chs", "abc\nxy\n");
  d.Write("empty.chs", "");
  struct Case {
    const char* line;
    bool active;
    const char* from;
    const char* to;
    bool warns;
  } cases[] = {
      {"same.chs", true, "abc", "xyz", false},
      {"diff.chs", false, "abc", "xy", false},
      {"empty.chs", true, "", "", false},
      {"missing.chs", false, "", "", true},
  };
  for (const auto& c : cases) {
    std::string name = d / c.line;
    Outcome o = Read(FernwickIdentity(), kComplete + "M " + name + "\r\n", true, &d);
    EXPECT_EQ(o.config.CharsetActive, c.active) << c.line;
    EXPECT_EQ(o.config.CharsetFrom, c.from) << c.line;
    EXPECT_EQ(o.config.CharsetTo, c.to) << c.line;
    EXPECT_EQ(o.console.find("Can't open Charset file " + name) != std::string::npos, c.warns);
    EXPECT_NE(o.console.find(c.active ? "\nMapping\n" : "\nNo remap\n"), std::string::npos);
  }
}

TEST(ConfigReaderTest, KeysAProgramDoesNotUseAreIgnored) {
  ScratchDir d;
  d.Write("cs", "a\nb\n");
  std::string all = kComplete + "B bad@example.com\r\nM " + (d / "cs") +
                    "\r\nW 60\r\nC\r\nE My origin\r\nK 100\r\nX 5\r\n";
  Outcome h = Read(HolmgateIdentity(), all, false, &d);
  EXPECT_EQ(h.blocks, 0u);
  EXPECT_FALSE(h.config.CharsetActive);
  EXPECT_EQ(h.config.WrapColumn, 0);
  EXPECT_TRUE(h.config.SpoolDir.empty());
  EXPECT_TRUE(h.config.OneCcCopy);
  EXPECT_EQ(h.config.OriginText, "My origin");
  EXPECT_EQ(h.config.MaxPktSize, 100u);
  EXPECT_EQ(h.config.MaxCrosspost, 5);

  Outcome f = Read(FernwickIdentity(), all, false, &d);
  EXPECT_EQ(f.blocks, 1u);
  EXPECT_TRUE(f.config.CharsetActive);
  EXPECT_EQ(f.config.WrapColumn, 60);
  EXPECT_TRUE(f.config.SpoolDir.empty());
  EXPECT_FALSE(f.config.OneCcCopy);
  EXPECT_EQ(f.config.OriginText, "Holmgate Gate");
  EXPECT_EQ(f.config.MaxPktSize, 300u);
  EXPECT_EQ(f.config.MaxCrosspost, 30);

  Outcome t = Read(TamsweldIdentity(), all, false, &d);
  EXPECT_TRUE(t.config.SoupDir.empty());
  EXPECT_EQ(t.config.SpoolDir, "spool/");
  EXPECT_EQ(t.blocks, 1u);
  EXPECT_FALSE(t.config.OneCcCopy);
  EXPECT_EQ(t.config.MaxPktSize, 300u);
}

TEST(ConfigReaderTest, CommentsLowerCaseKeysAndLoneSeparator) {
  Outcome o = Read(FernwickIdentity(),
                   "; P ignored\r\nf 2:280/1\r\ng 2:280/2.7\r\ni a@b\r\np\r\no out\r\ns /var/soup\r\n");
  EXPECT_EQ(o.status, 0) << o.console;
  EXPECT_EQ(o.config.InboundDir, "/");
  EXPECT_EQ(o.config.GateAddress.point, 7);
  EXPECT_EQ(o.config.SoupDir, "/var/soup/");
}

TEST(ConfigReaderTest, CompactLayoutToTheLetter) {
  Outcome o = Read(FernwickIdentity(),
                   kComplete + "W 72\r\nU Jo.Doe 2:280/5\r\nL ECHO list@x.org\r\n");
  EXPECT_EQ(o.console,
            "Reading data from " + o.config.ConfigFile +
                "\n"
                "╒ Configuration File         : " + o.config.ConfigFile +
                "\n"
                "│ Inbound Pkt directory is   : in/\n"
                "│ Outbound Pkt directory is  : out/\n"
                "│ Soup directory is          : soup/\n"
                "│ Default Internet Address   : gate@example.org\n"
                "│ Your Address               : 2:280/1.0\n"
                "╘ Gate Address               : 2:280/2.0\n"
                "╒════════╤════════╤════════╤════════╤═════════╤═════════╕\n"
                "│LS:    1│NG:    0│Us:    1│BK:    0│No remap │WW:    72│\n"
                "╘════════╧════════╧════════╧════════╧═════════╧═════════╛\n");
}

TEST(ConfigReaderTest, VerboseLayoutToTheLetter) {
  Outcome o = Read(TamsweldIdentity(), kComplete +
                                           "U Jo.Doe 2:280/5\r\nU Al 2:280/6.1\r\nU Cy 1:1/1\r\n"
                                           "N ECHO alt.echo\r\nB x@y\r\nW 60\r\n",
                   true);
  std::string cfg = o.config.ConfigFile;
  EXPECT_EQ(o.console,
            "Reading data from " + cfg +
                "\n"
                "                  [ Internal built : Rpkt  : 0.23 WUUCP : 0.25 ]\n"
                "Configuration File         : " + cfg +
                "\n"
                "Inbound Pkt directory is   : in/\n"
                "Outbound Pkt directory is  : out/\n"
                "Uucp outbound spool dir is : spool/\n"
                "Your Fido Address          : 2:280/1.0\n"
                "Gate Fido Address          : 2:280/2.0\n"
                "Default Internet Address   : gate@example.org\n"
                "No ListServer registered\n"
                "Newsgroup rename           : ECHO<>alt.echo\n"
                "User allowed               : \n"
                "2:280/5.0 => Jo.Doe                    2:280/6.1 => Al\n"
                "1:1/1.0 => Cy                          \n"
                "Block mail going to        : x@y\n"
                "No remap\n"
                "Word wrapping at 60\n");
}

TEST(ConfigReaderTest, HolmgatePacketSizeCorrectionInBothLayouts) {
  std::string text = kComplete + "K 1\r\n";
  Outcome verbose = Read(HolmgateIdentity(), text, true);
  EXPECT_NE(verbose.console.find("Maximum Size of PKTs       : 3\n"), std::string::npos);
  EXPECT_NE(verbose.console.find("Maximum number of Xpost    : 30\nMaximum Size"), std::string::npos);
  EXPECT_EQ(verbose.config.MaxPktSize, 3u);
  Outcome compact = Read(HolmgateIdentity(), text, false);
  EXPECT_NE(compact.console.find("│LS:    0│NG:    0│Us:    0│XP:   30│PKT:    1│#CC: Yes │\n"),
            std::string::npos)
      << compact.console;
  EXPECT_EQ(compact.config.MaxPktSize, 3u);
  EXPECT_EQ(compact.config.GateNote, "Note: gated at example.org");
  EXPECT_EQ(compact.config.PidText, "Holmgate 0.50 Linux");
  // The default size is not shown.
  Outcome plain = Read(HolmgateIdentity(), kComplete, true);
  EXPECT_EQ(plain.console.find("Maximum Size of PKTs"), std::string::npos);
}

TEST(ConfigReaderTest, IncompleteConfigurationStopsAfterTheAddressLines) {
  Outcome o = Read(FernwickIdentity(), "F 2:280/1\r\nG 2:0/2\r\nI a@b\r\nP in\r\nO out\r\nS s\r\n");
  EXPECT_EQ(o.status, 1);
  std::string tail = "╘ Gate Address               : 2:0/2.0\nConfiguration incomplete - aborting\n";
  ASSERT_GE(o.console.size(), tail.size());
  EXPECT_EQ(o.console.substr(o.console.size() - tail.size()), tail);
  // Tamsweld needs the spool directory, not the SOUP directory.
  EXPECT_EQ(Read(TamsweldIdentity(), "F 2:280/1\r\nG 2:280/2\r\nI a@b\r\nP i\r\nO o\r\nS s\r\n").status,
            1);
}

TEST(ConfigReaderTest, MissingFileAborts) {
  ScratchDir d;
  FakeRuntime f;
  tarnmere::Run run(FernwickIdentity(), f.rt);
  int status = 0;
  try {
    ConfigReader(run).ReadConfiguration(d / "nope.cfg");
  } catch (const FatalExit& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 2);
  EXPECT_NE(f.sink.text.find("Could not read file " + (d / "nope.cfg") + " - aborting\n"),
            std::string::npos);
}

TEST(ConfigReaderTest, HostileFilesNeitherCrashNorGrow) {
  std::string binary;
  for (int i = 0; i < 200000; ++i) binary.push_back(static_cast<char>((i * 131) & 0xFF));
  std::string long_line = "P " + std::string(100000, 'x') + "\r\n";
  std::string absurd = kComplete + "W 99999999999999999999\r\nK -5\r\nX $FFFFFFFFFF\r\n";
  for (const std::string& text : {std::string(), binary, long_line + kComplete, absurd}) {
    Outcome o = Read(HolmgateIdentity(), text);
    EXPECT_TRUE(o.status == 0 || o.status == 1);
    EXPECT_LE(o.config.InboundDir.size(), 255u);
  }
  EXPECT_EQ(Read(FernwickIdentity(), long_line + kComplete).config.InboundDir, "in/");
}

TEST(ConfigReaderTest, LogSettingSplit) {
  struct Case {
    const char* line;
    const char* file;
    uint16_t classes;
  } cases[] = {
      {"D tm.log", "tm.log", 0},
      {"D   tm.log 128", "tm.log", 128},
      {"D tm.log $1F", "tm.log", 31},
      {"D tm.log 3x", "tm.log", 0},
      {"D tm.log 3 ", "tm.log", 0},
  };
  for (const auto& c : cases) {
    Outcome o = Read(FernwickIdentity(), kComplete + "D first.log 8\r\n" + c.line);
    EXPECT_EQ(o.config.LogFile, c.file) << c.line;
    EXPECT_EQ(o.config.LogClasses, c.classes) << c.line;
    EXPECT_EQ(o.console.find("General.Number"), std::string::npos) << c.line;
  }
}

}  // namespace
}  // namespace tarnmere
