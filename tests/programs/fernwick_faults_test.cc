// Whole-program tests of fernwick under faults: runs killed at every point
// of their output, full file systems, packets still being written, files
// that are no packets. After each fault and one normal rerun every message
// must be in the SOUP packet exactly once and every SOUP file must parse.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <set>

#include "core/bytes.h"
#include "support/packet_builder.h"
#include "support/program_runner.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using fixtures::PacketBuilder;
using testing::BinPath;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchDir;
using testing::StartedProgram;

const char kFrozenTime[] = "2026-12-16 09:05:00";
// kFrozenTime in UTC as seconds since 1970.
const time_t kFrozenEpoch = 1797411900;

// The subjects of a binary-framed SOUP file, in order; fails the test when
// the framing is broken.
std::vector<std::string> Subjects(const std::string& file) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < file.size()) {
    EXPECT_GE(file.size() - pos, 4u) << "a length prefix is cut";
    if (file.size() - pos < 4) break;
    uint32_t len = GetBe32(file, pos);
    EXPECT_LE(pos + 4 + len, file.size()) << "a message is cut";
    if (pos + 4 + len > file.size()) break;
    std::string m = file.substr(pos + 4, len);
    size_t s = m.find("\nSubject: ");
    size_t e = m.find('\n', s + 1);
    EXPECT_NE(s, std::string::npos);
    out.push_back(m.substr(s + 10, e - s - 10));
    pos += 4 + len;
  }
  return out;
}

class FernwickFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void Reset() {
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    for (const char* d : {"in", "out", "soup"}) dir.MakeDir(d);
    dir.Write("Tarnmere.Cfg",
              "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nS soup\r\n");
  }
  // Runs fernwick under the frozen clock (file times stay real: tests set
  // them relative to kFrozenEpoch where they matter); prefix commands
  // (prlimit, a shell that ignores a signal) go before it and exec it.
  ProgramResult Fernwick(const std::vector<std::string>& prefix = {}) {
    std::vector<std::string> args = prefix;
    args.push_back(BinPath("fernwick"));
    std::string program = args.front();
    args.erase(args.begin());
    return RunProgram(program, dir.path(), args, testing::FrozenClock(kFrozenTime));
  }
  // Two packets of netmail and echomail; returns every subject.
  std::multiset<std::string> WriteFeed(int per_packet) {
    std::multiset<std::string> subjects;
    for (int p = 0; p < 2; ++p) {
      PacketBuilder b;
      b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0});
      for (int i = 0; i < per_packet; ++i) {
        std::string subject =
            std::string("p").append(std::to_string(p)).append("m").append(std::to_string(i));
        std::string text = std::string(40 + (i * 37) % 900, 'a' + i % 26) + "\r";
        if (i % 3 == 0) {
          b.Echomail("FIDO.TEST", "All", "Bo", subject, text);
        } else {
          b.Netmail("jo@host.org", "Bo", subject, text);
        }
        subjects.insert(subject);
      }
      b.WriteTo(dir / ("out/" + std::to_string(p) + ".pkt"));
    }
    return subjects;
  }
  std::multiset<std::string> Converted() {
    std::multiset<std::string> all;
    for (const char* f : {"soup/mail.msg", "soup/news.msg"}) {
      if (!dir.Exists(f)) continue;
      for (const std::string& s : Subjects(dir.Read(f))) all.insert(s);
    }
    return all;
  }
  void SetModified(const std::string& name, time_t when) {
    struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes((dir / name).c_str(), times), 0);
  }

  ScratchDir dir;
};

// SIGXFSZ kills the run at exactly the byte where a file would grow past
// the limit: inside a length prefix, between the prefix and the message,
// inside a body, in the index or in a state file.
TEST_F(FernwickFaultTest, KilledAtAnyByteThenRerunDeliversEveryMessageOnce) {
  for (int limit = 1500; limit < 40000; limit += 2377) {
    Reset();
    std::multiset<std::string> expected = WriteFeed(60);
    ProgramResult killed = Fernwick({"/usr/bin/prlimit", "--fsize=" + std::to_string(limit)});
    ASSERT_EQ(killed.status, 128 + SIGXFSZ) << "limit " << limit << "\n" << killed.out;
    ProgramResult rerun = Fernwick();
    ASSERT_EQ(rerun.status, 0) << "limit " << limit << "\n" << rerun.out;
    EXPECT_EQ(Converted(), expected) << "limit " << limit;
    EXPECT_TRUE(std::filesystem::is_empty(dir / "out")) << "limit " << limit;
  }
}

// With SIGXFSZ ignored, a write past the limit fails as on a full disk.
TEST_F(FernwickFaultTest, FullFileSystemStopsOnceAndTheRerunCarriesOn) {
  for (int limit : {3000, 20000, 35000}) {
    Reset();
    std::multiset<std::string> expected = WriteFeed(60);
    ProgramResult full = Fernwick({"/bin/sh", "-c", "trap '' XFSZ; exec \"$@\"", "sh",
                                   "/usr/bin/prlimit", "--fsize=" + std::to_string(limit)});
    ASSERT_EQ(full.status, 4) << "limit " << limit << "\n" << full.out;
    EXPECT_NE(full.out.find("File too large"), std::string::npos) << full.out;
    // One reason, not one line per message.
    EXPECT_EQ(full.out.find("File too large", full.out.find("File too large") + 1),
              std::string::npos)
        << full.out;
    ProgramResult rerun = Fernwick();
    ASSERT_EQ(rerun.status, 0) << rerun.out;
    EXPECT_EQ(Converted(), expected) << "limit " << limit;
  }
}

TEST_F(FernwickFaultTest, KilledAtRandomMomentsOfALargeFeed) {
  std::multiset<std::string> expected = WriteFeed(1500);
  for (int kill = 0; kill < 6; ++kill) {
    StartedProgram run(BinPath("fernwick"), dir.path(), {}, testing::FrozenClock(kFrozenTime));
    // Let it get some way into the feed; any moment is a fair one.
    usleep(15000 + kill * 20000);
    run.Kill(SIGKILL);
    run.Wait();
  }
  // The kills came while there was work left.
  EXPECT_FALSE(std::filesystem::is_empty(dir / "out"));
  ProgramResult rerun = Fernwick();
  ASSERT_EQ(rerun.status, 0) << rerun.out;
  EXPECT_EQ(Converted(), expected);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "out"));
}

TEST_F(FernwickFaultTest, PacketStillBeingWrittenIsLeftAloneUntilComplete) {
  PacketBuilder b;
  b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0});
  b.Netmail("jo@host.org", "Bo", "one", "x\r");
  // No packet end yet, and modified a moment ago.
  b.WriteTo(dir / "out/grow.pkt", /*end_marker=*/false);
  SetModified("out/grow.pkt", kFrozenEpoch - 5);
  dir.Write("out/tiny.pkt", "\x02");
  SetModified("out/tiny.pkt", kFrozenEpoch - 5);
  ProgramResult r = Fernwick();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("grow.pkt is still being written - left for a later run\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("tiny.pkt"), std::string::npos) << r.out;
  EXPECT_FALSE(dir.Exists("soup/mail.msg"));

  // The writer adds a message and the end: now it is converted whole.
  b.Netmail("jo@host.org", "Bo", "two", "y\r");
  b.WriteTo(dir / "out/grow.pkt");
  SetModified("out/grow.pkt", kFrozenEpoch - 5);
  r = Fernwick();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(Converted(), (std::multiset<std::string>{"one", "two"}));
  EXPECT_FALSE(dir.Exists("out/grow.pkt"));

  // A writer that never finished: once old, converted as far as it goes.
  SetModified("out/tiny.pkt", kFrozenEpoch - 3600);
  r = Fernwick();
  EXPECT_NE(r.out.find("tiny.pkt is shorter than a packet header; kept as tiny.BAD"),
            std::string::npos)
      << r.out;
}

TEST_F(FernwickFaultTest, FilesThatAreNoPacketsStopNothing) {
  ASSERT_EQ(mkfifo((dir / "out/a-fifo.pkt").c_str(), 0644), 0);
  dir.MakeDir("out/b-dir.pkt");
  std::filesystem::create_symlink(dir / "nowhere", dir / "out/c-link.pkt");
  PacketBuilder b;
  b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0});
  b.Netmail("jo@host.org", "Bo", "fine", "x\r").WriteTo(dir / "out/d.pkt");
  ProgramResult r = Fernwick();
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* name : {"a-fifo.pkt", "b-dir.pkt", "c-link.pkt"}) {
    EXPECT_NE(r.out.find(std::string("Problem with ") + name), std::string::npos) << r.out;
  }
  EXPECT_EQ(Converted(), (std::multiset<std::string>{"fine"}));
}

TEST_F(FernwickFaultTest, OverlongTextIsNotConvertedAndThePacketIsKept) {
  PacketBuilder b;
  b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0});
  b.Netmail("jo@host.org", "Bo", "before", "x\r");
  b.Netmail("jo@host.org", "Bo", "huge", std::string(9 * 1024 * 1024, 'h'));
  b.Netmail("jo@host.org", "Bo", "after", "y\r");
  b.WriteTo(dir / "out/big.pkt");
  ProgramResult r = Fernwick();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Message 2 of big.pkt has a text longer than 8192 Ko and is not converted"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Converted(), (std::multiset<std::string>{"before", "after"}));
  EXPECT_TRUE(dir.Exists("out/big.BAD"));
}

TEST_F(FernwickFaultTest, PacketLockedByItsWriterIsSkipped) {
  PacketBuilder b;
  b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0});
  b.Netmail("jo@host.org", "Bo", "held", "x\r").WriteTo(dir / "out/held.pkt");
  {
    // The FidoNet software holds the packet open and locked while it writes.
    int fd = open((dir / "out/held.pkt").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    ProgramResult r = Fernwick();
    close(fd);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("held.pkt is locked by another program - left for a later run"),
              std::string::npos)
        << r.out;
    EXPECT_TRUE(dir.Exists("out/held.pkt"));
  }
  ASSERT_EQ(Fernwick().status, 0);
  EXPECT_EQ(Converted(), (std::multiset<std::string>{"held"}));
}

}  // namespace
}  // namespace tarnmere
