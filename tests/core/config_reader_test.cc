/*
 * Checks how a configuration text turns into settings, rule tables and console output for the
 * three programs fernwick, holmgate and tamsweld. Most tests append lines to a complete
 * configuration and hand it to the Read helper, which writes the file, runs ConfigReader under the
 * given identity and returns the results as an Outcome. The identity decides which keys count and
 * how the summary looks, and the debug flag chooses between the verbose and the compact layout. A
 * stop shows as a FatalExit status in the Outcome, not as an exception in the test.
 */
#include "core/config_reader.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace tarnmere {
namespace {

using testing::FakeRuntime;
using testing::ScratchDir;

// kEveryKey further down is built from this string. Both are initialised in order of definition
// within the file, so this one must stay above it.
const std::string kComplete = testing::CompleteConfig();

// Reads a configuration text as the given program and keeps the outcome.
struct Outcome {
  // The fields are copies, because the Run and the runtime they come from end with the Read call.
  std::string console;
  int status = 0;  // FatalExit status, 0 when the reading went through
  GateConfig config;
  size_t users = 0, lists = 0, news = 0, blocks = 0;
};

// Pass dir when the configuration names other files the test has already put there; without it a
// scratch directory of its own is used. Debug has to be set before the reading starts, since the
// reader prints its summary on the way.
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
    // Execution goes on after the catch, so the console text and the settings read before a stop
    // can still be checked.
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
  // 300 - 256 = 44. In the second text the blank after 72 makes the whole value a bad number: the
  // column is 0, and the warning shows the value with its blank.
  Outcome o = Read(FernwickIdentity(), kComplete + "W 300\r\n");
  EXPECT_EQ(o.config.WrapColumn, 44);
  o = Read(FernwickIdentity(), kComplete + "W 72 \r\n");
  EXPECT_EQ(o.config.WrapColumn, 0);
  EXPECT_NE(o.console.find("General.Number: Error in 72 \n"), std::string::npos) << o.console;
}

TEST(ConfigReaderTest, DefaultAddressWithAndWithoutAt) {
  // Without an "@" the whole value serves as both user and domain. The line comes after the
  // address already in kComplete and replaces it.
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
  // The first line of the file lists the characters to replace, the second their replacements. The
  // mapping is active only if both have the same length: "abc" and "xyz" match, while "abc" and
  // "xy" do not, though both strings are still stored.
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
    // The line breaks on both sides make sure that the words fill a line of their own.
    EXPECT_NE(o.console.find(c.active ? "\nMapping\n" : "\nNo remap\n"), std::string::npos);
  }
}

TEST(ConfigReaderTest, KeysAProgramDoesNotUseAreIgnored) {
  ScratchDir d;
  d.Write("cs", "a\nb\n");
  // One text carries keys of all three programs. Holmgate acts on C, E, K and X and passes over B,
  // M and W, while fernwick does the reverse and keeps its defaults, such as 300 for the packet
  // size and 30 for crossposts.
  std::string all = kComplete + "B bad@example.com\r\nM " + (d / "cs") +
                    "\r\nW 60\r\nC\r\nE My origin\r\nK 100\r\nX 5\r\n";
  Outcome h = Read(HolmgateIdentity(), all, false, &d);
  EXPECT_EQ(h.blocks, 0u);
  EXPECT_FALSE(h.config.CharsetActive);
  EXPECT_EQ(h.config.WrapColumn, 0);
  // kComplete names both a SOUP and a spool directory. Each program keeps the one it works with
  // and leaves the other empty, as the tamsweld checks show from the other side.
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

TEST(ConfigReaderTest, CharsetSettings) {
  // Without H and J nothing changes: no charset, US-ASCII for Internet texts.
  Outcome none = Read(HolmgateIdentity(), kComplete, true);
  EXPECT_TRUE(none.config.FidoCharset.empty());
  EXPECT_EQ(none.config.InternetCharset, "US-ASCII");
  EXPECT_EQ(none.console.find("charset"), std::string::npos) << none.console;

  // The settings keep the spelling of the file: koi8-r stays in small letters and is not replaced
  // by its iconv name.
  Outcome h = Read(HolmgateIdentity(), kComplete + "H CP866\r\nJ koi8-r\r\n", true);
  EXPECT_EQ(h.config.FidoCharset, "CP866");
  EXPECT_EQ(h.config.InternetCharset, "koi8-r");
  EXPECT_NE(h.console.find("FidoNet charset            : CP866\n"
                           "Internet default charset   : koi8-r\n"),
            std::string::npos)
      << h.console;

  // J is holmgate's alone; H is read by every program.
  Outcome f = Read(FernwickIdentity(), kComplete + "h ibmpc\r\nJ koi8-r\r\n", true);
  EXPECT_EQ(f.config.FidoCharset, "ibmpc");
  EXPECT_EQ(f.config.InternetCharset, "US-ASCII");
  EXPECT_EQ(f.console.find("Internet default charset"), std::string::npos) << f.console;

  // A name iconv does not know warns and leaves the setting as it was.
  Outcome bad = Read(TamsweldIdentity(), kComplete + "H CP866\r\nH KLINGON\r\n");
  EXPECT_EQ(bad.config.FidoCharset, "CP866");
  EXPECT_NE(bad.console.find("Unknown charset KLINGON"), std::string::npos) << bad.console;
}

// Rule lines whose name or target is missing would match every Internet
// message; each program refuses them with a warning and reads on.
TEST(ConfigReaderTest, RuleLinesWithoutNameOrTargetAreRefused) {
  // Each key has one good line, so a count of 1 shows that the refused lines added nothing and
  // that reading went on. Blanks at the end do not count as a target: "N ECHO   " is refused and
  // quoted in the warning without them.
  const std::string lines =
      "U\r\nU Jo.Doe 2:280/5\r\nL ECHO\r\nL LIST list@x.org\r\nN ECHO   \r\nN NEWS alt.x\r\n";
  // An initializer list cannot hold references, hence the pointers. They stay valid because the
  // identity functions return references to existing objects, not temporaries.
  for (const ProgramIdentity* id : {&FernwickIdentity(), &HolmgateIdentity(), &TamsweldIdentity()}) {
    Outcome o = Read(*id, kComplete + lines);
    EXPECT_EQ(o.status, 0) << o.console;
    EXPECT_EQ(o.users, 1u);
    EXPECT_EQ(o.lists, 1u);
    EXPECT_EQ(o.news, 1u);
    for (const char* warning : {"AddUser: \"U\" names no user - line ignored\n",
                                "AddListe: \"L ECHO\" names no list server - line ignored\n",
                                "AddNews: \"N ECHO\" names no newsgroup - line ignored\n"}) {
      EXPECT_NE(o.console.find(warning), std::string::npos) << o.console;
    }
  }
}

TEST(ConfigReaderTest, CommentsAndLowerCaseKeys) {
  // This text does not build on kComplete, so status 0 proves that the small-letter keys alone
  // supplied everything required. A directory gets a closing "/" if it has none: "in" becomes
  // "in/".
  Outcome o = Read(FernwickIdentity(),
                   "; P ignored\r\nf 2:280/1\r\ng 2:280/2.7\r\ni a@b\r\np in\r\no out\r\n"
                   "s /var/soup\r\n");
  EXPECT_EQ(o.status, 0) << o.console;
  EXPECT_EQ(o.config.InboundDir, "in/");
  EXPECT_EQ(o.config.GateAddress.point, 7);
  EXPECT_EQ(o.config.SoupDir, "/var/soup/");
}

// A directory line without a value names no directory; a run on "/" would
// scan and write the root directory.
TEST(ConfigReaderTest, EmptyDirectoryValueIsAMissingOne) {
  // The appended line replaces the good value from kComplete. An empty value must stay empty and
  // not gain the closing "/", or it would turn into the root directory; only an explicit "P /" may
  // name that. A key the program does not read leaves the directory as it was and the run goes on.
  struct Case {
    const char* label;
    const ProgramIdentity& id;
    const char* line;  // after a complete configuration: the last line counts
    int status;
    const char* shown;  // the display line of the directory
  } cases[] = {
      {"P alone", FernwickIdentity(), "P", 1, "│ Inbound Pkt directory is   : \n"},
      {"P with a separator only", HolmgateIdentity(), "P ", 1,
       "│ Inbound Pkt directory is   : \n"},
      {"O with blanks only", TamsweldIdentity(), "O     ", 1,
       "│ Outbound Pkt directory is  : \n"},
      {"S in fernwick", FernwickIdentity(), "S", 1, "│ Soup directory is          : \n"},
      {"S in holmgate", HolmgateIdentity(), "s  ", 1, "│ Soup directory is          : \n"},
      {"A in tamsweld", TamsweldIdentity(), "A", 1, "│ Uucp outbound spool dir is : \n"},
      {"A is not fernwick's", FernwickIdentity(), "A", 0, "│ Soup directory is          : soup/\n"},
      {"S is not tamsweld's", TamsweldIdentity(), "S", 0,
       "│ Uucp outbound spool dir is : spool/\n"},
      {"the root named as such", FernwickIdentity(), "P /", 0,
       "│ Inbound Pkt directory is   : /\n"},
  };
  for (const Case& c : cases) {
    Outcome o = Read(c.id, kComplete + c.line + "\r\n");
    EXPECT_EQ(o.status, c.status) << c.label << "\n" << o.console;
    EXPECT_NE(o.console.find(c.shown), std::string::npos) << c.label << "\n" << o.console;
    const std::string stop = "Configuration incomplete - aborting\n";
    // The message must be the very last output. The length test comes first because the unsigned
    // subtraction would wrap on a shorter text.
    bool stopped = o.console.size() >= stop.size() &&
                   o.console.compare(o.console.size() - stop.size(), stop.size(), stop) == 0;
    EXPECT_EQ(stopped, c.status == 1) << c.label;
  }
}

// One configuration for the three programs: each shows its own directory
// and the settings of the keys it reads.
const std::string kEveryKey = kComplete +
                              "W 60\r\nU Jo.Doe 2:280/5\r\nU Al 2:280/6.1\r\nU Cy 1:1/1\r\n"
                              "N ECHO alt.echo\r\nB x@y\r\nX 5\r\nK 100\r\nC\r\n";

// The whole output is compared, so an extra or missing line fails too. The first three counters
// are the same for every program; the rest show blocks, mapping and wrapping, or for holmgate
// crossposts, packet size and CC. The C key turns OneCcCopy on, which the box shows as "#CC: No".
TEST(ConfigReaderTest, CompactLayoutToTheLetter) {
  struct Case {
    const ProgramIdentity& id;
    const char* dir_line;
    const char* counters;
  } cases[] = {
      {FernwickIdentity(), "│ Soup directory is          : soup/\n",
       "│LS:    0│NG:    1│Us:    3│BK:    1│No remap │WW:    60│\n"},
      {HolmgateIdentity(), "│ Soup directory is          : soup/\n",
       "│LS:    0│NG:    1│Us:    3│XP:    5│PKT:  100│#CC: No  │\n"},
      {TamsweldIdentity(), "│ Uucp outbound spool dir is : spool/\n",
       "│LS:    0│NG:    1│Us:    3│BK:    1│No remap │WW:    60│\n"},
  };
  for (const Case& c : cases) {
    Outcome o = Read(c.id, kEveryKey);
    // The scratch path is not known beforehand, so the expected text takes it from the
    // configuration just read.
    EXPECT_EQ(o.console, "Reading data from " + o.config.ConfigFile +
                             "\n"
                             "╒ Configuration File         : " +
                             o.config.ConfigFile +
                             "\n"
                             "│ Inbound Pkt directory is   : in/\n"
                             "│ Outbound Pkt directory is  : out/\n" +
                             c.dir_line +
                             "│ Default Internet Address   : gate@example.org\n"
                             "│ Your Address               : 2:280/1.0\n"
                             "╘ Gate Address               : 2:280/2.0\n"
                             "╒════════╤════════╤════════╤════════╤═════════╤═════════╕\n" +
                             c.counters +
                             "╘════════╧════════╧════════╧════════╧═════════╧═════════╛\n")
        << c.id.name;
  }
}

TEST(ConfigReaderTest, VerboseLayoutToTheLetter) {
  const std::string head =
      "Inbound Pkt directory is   : in/\n"
      "Outbound Pkt directory is  : out/\n";
  // The verbose layout puts the Internet address last, the compact one puts it first. The blocks
  // are separate strings because each program places its own lines between them.
  const std::string addresses =
      "Your Fido Address          : 2:280/1.0\n"
      "Gate Fido Address          : 2:280/2.0\n"
      "Default Internet Address   : gate@example.org\n";
  // Users are printed two to a row, with the left one padded. Three users therefore leave the last
  // alone on its row, with the padding still behind it. An address without a point is shown with
  // ".0".
  const std::string tables =
      "No ListServer registered\n"
      "Newsgroup rename           : ECHO<>alt.echo\n"
      "User allowed               : \n"
      "2:280/5.0 => Jo.Doe                    2:280/6.1 => Al\n"
      "1:1/1.0 => Cy                          \n";
  struct Case {
    const ProgramIdentity& id;
    std::string want;  // after the configuration file line
  } cases[] = {
      {TamsweldIdentity(),
       "                  [ Internal built : Rpkt  : 0.23 WUUCP : 0.25 ]\n" + head +
           "Uucp outbound spool dir is : spool/\n" + addresses + tables +
           "Block mail going to        : x@y\n"
           "No remap\n"
           "Word wrapping at 60\n"},
      {HolmgateIdentity(),
       "                  [ Internal built : RSoup : 0.26  WPkt : 0.43 ]\n" + head +
           "Soup directory is          : soup/\n" + addresses +
           "Maximum number of Xpost    : 5\n"
           "Maximum Size of PKTs       : 100\n"
           "One copy of CC:\n" +
           tables},
  };
  for (const Case& c : cases) {
    Outcome o = Read(c.id, kEveryKey, true);
    std::string cfg = o.config.ConfigFile;
    std::string first = "Reading data from " + cfg + "\n";
    std::string second = "Configuration File         : " + cfg + "\n";
    ASSERT_EQ(o.console.find(first), 0u) << o.console;
    std::string rest = o.console.substr(first.size());
    size_t file_line = rest.find(second);
    ASSERT_NE(file_line, std::string::npos) << o.console;
    // The line with the path is cut out wherever it stands, so the expected texts need no path.
    rest.erase(file_line, second.size());
    EXPECT_EQ(rest, c.want) << c.id.name;
  }
}

// A size of 1 is raised to 3 in both layouts, but at different moments: the verbose output already
// shows 3, while the compact box still shows the 1 that was read. Both runs end with 3 in the
// configuration.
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

// Net 0 in "2:0/2" is the only fault in the text, so it alone makes the configuration incomplete.
// The addresses are still printed, which lets the user see the bad value, but the counter box is
// not.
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

// A file that cannot be read ends with status 2, an incomplete one with status 1. The Read helper
// cannot be used here, since it writes the file before reading it.
TEST(ConfigReaderTest, MissingFileAborts) {
  ScratchDir d;
  FakeRuntime f;
  // The namespace is needed: inside a test body a plain Run would find the member function of that
  // name in the gtest base class.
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
  // 131 is odd, so every 256 steps run through all byte values, among them 0, CR and LF.
  for (int i = 0; i < 200000; ++i) binary.push_back(static_cast<char>((i * 131) & 0xFF));
  std::string long_line = "P " + std::string(100000, 'x') + "\r\n";
  // $FFFFFFFFFF is a 40-bit hexadecimal number, and -5 goes to a size that is held unsigned.
  std::string absurd = kComplete + "W 99999999999999999999\r\nK -5\r\nX $FFFFFFFFFF\r\n";
  for (const std::string& text : {std::string(), binary, long_line + kComplete, absurd}) {
    Outcome o = Read(HolmgateIdentity(), text);
    // Either outcome will do, as long as the reader ends in one of its regular ways.
    EXPECT_TRUE(o.status == 0 || o.status == 1);
    EXPECT_LE(o.config.InboundDir.size(), 255u);
  }
  // An overlong line must not spoil what follows: the later P line of kComplete still takes
  // effect.
  EXPECT_EQ(Read(FernwickIdentity(), long_line + kComplete).config.InboundDir, "in/");
}

// The value is split into a file name and an optional class number, which may be hexadecimal: $1F
// is 31. A number with anything behind it, "3x" or "3 ", counts as 0 without a warning, unlike the
// wrap column, and does not become part of the name.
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
    // The first D line sets 8, so the case without a number proves that a later line resets the
    // classes to 0 as well as replacing the name. The tested line has no line end, so the last
    // line of a file must be read without one.
    Outcome o = Read(FernwickIdentity(), kComplete + "D first.log 8\r\n" + c.line);
    EXPECT_EQ(o.config.LogFile, c.file) << c.line;
    EXPECT_EQ(o.config.LogClasses, c.classes) << c.line;
    EXPECT_EQ(o.console.find("General.Number"), std::string::npos) << c.line;
  }
}

}  // namespace
}  // namespace tarnmere
