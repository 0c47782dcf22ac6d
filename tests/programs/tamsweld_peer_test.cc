// Whole-program test of tamsweld against a real peer: each mail job it
// writes is handed to Debian's rmail as uuxqt on the remote system would
// hand it (the words after "C " in the execute file as the command line,
// the data file as standard input). rmail passes the mail on to
// /usr/sbin/sendmail, a path compiled into it; the test puts a stand-in
// there inside a private mount namespace, so only the test's rmail sees it,
// and the stand-in records its arguments and input.
//
// scripts/setup unpacks rmail from its package without installing it (the
// package would pull in a mail transport agent). Without it, or without
// root for the mount namespace, the test is skipped on a developer machine
// and fails under CI, where setup provides both.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "support/packet_builder.h"
#include "support/program_runner.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using fixtures::PacketBuilder;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchDir;

const char kRmail[] = "/usr/local/lib/tarnmere-peers/rmail/usr/sbin/rmail";

// Why the peer cannot run here; "" when it can.
std::string PeerMissing() {
  if (access(kRmail, X_OK) != 0) {
    return std::string("Debian's rmail is not at ").append(kRmail).append(" (scripts/setup puts it there)");
  }
  if (geteuid() != 0) {
    return "rmail calls /usr/sbin/sendmail; replacing it for the test needs a private mount "
           "namespace, which needs root";
  }
  if (access("/usr/bin/unshare", X_OK) != 0 || access("/usr/bin/mount", X_OK) != 0) {
    return "unshare or mount is missing (scripts/setup installs them)";
  }
  return "";
}

bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// The words of a line, split at blanks, as uuxqt splits a command.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t pos = 0;
  while ((pos = line.find_first_not_of(' ', pos)) != std::string::npos) {
    size_t end = line.find(' ', pos);
    words.push_back(line.substr(pos, end == std::string::npos ? end : end - pos));
    pos = end;
  }
  return words;
}

std::vector<std::string> SplitAtNul(const std::string& text) {
  std::vector<std::string> parts;
  size_t pos = 0;
  for (size_t nul; (nul = text.find('\0', pos)) != std::string::npos; pos = nul + 1) {
    parts.push_back(text.substr(pos, nul - pos));
  }
  return parts;
}

class TamsweldPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = PeerMissing();
    if (!missing.empty()) {
      if (UnderCi()) FAIL() << missing;
      GTEST_SKIP() << missing;
    }
    for (const char* d : {"in", "out", "spool", "sbin", "got"}) dir.MakeDir(d);
    dir.Write("Tarnmere.Cfg",
              "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nA spool\r\n");
    std::filesystem::copy_file(kRmail, dir / "sbin/rmail");
    dir.Write("sbin/sendmail", "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + dir.path() +
                                   "/got/args'\ncat > '" + dir.path() + "/got/input'\n");
    ASSERT_EQ(chmod((dir / "sbin/sendmail").c_str(), 0755), 0);
  }

  // Runs the job's command line with its data file as input, as uuxqt
  // would, with the stand-in sendmail in place.
  ProgramResult RunJob(const std::string& job, std::vector<std::string>* command) {
    const std::string xqt = dir.Read("spool/" + job + ".XQT");
    size_t c = xqt.find("\nC ");
    if (c == std::string::npos) return {-1, "no command line in " + xqt};
    *command = Words(xqt.substr(c + 3, xqt.find('\n', c + 1) - c - 3));
    std::vector<std::string> args = {
        "--mount", "--propagation", "private", "/bin/sh", "-c",
        "sbin=$1 data=$2; shift 2; mount --bind \"$sbin\" /usr/sbin && "
        "exec /usr/sbin/\"$@\" < \"$data\"",
        "sh", dir / "sbin", dir / ("spool/" + job + ".DAT")};
    args.insert(args.end(), command->begin(), command->end());
    return RunProgram("/usr/bin/unshare", dir.path(), args);
  }

  ScratchDir dir;
};

TEST_F(TamsweldPeerTest, RmailHandsEachMailJobToSendmailIntact) {
  PacketBuilder b;
  b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0});
  // Lines a mail path is known to stumble over: a body line that looks
  // like an envelope, a lone dot, 8-bit text, a long line.
  b.Netmail("UUCP", "Joe User", "Hello there",
            "To: Jo Doe <jo@host.org>\rFirst line\rFrom the start\r.\r\xe4rger\r" +
                std::string(300, 'x') + "\r");
  b.Netmail("Nobody", "Ann Other", "lost", "no address here\r");  // back to its sender
  b.WriteTo(dir / "out/0001.pkt");
  ProgramResult r =
      RunProgram("tamsweld", dir.path(), {}, testing::FrozenClock("2026-12-16 09:05:00"));
  ASSERT_EQ(r.status, 0) << r.out;

  struct Case {
    const char* job;
    const char* recipient;
    const char* envelope_sender;  // rmail's "-f" from the envelope line
  } cases[] = {
      {"4m0000", "jo@host.org", "example!Joe.User"},
      {"4m0001", "Ann.Other@example.org", "example!Bounce-daemon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    std::filesystem::remove(dir / "got/args");
    std::filesystem::remove(dir / "got/input");
    std::vector<std::string> command;
    ProgramResult peer = RunJob(c.job, &command);
    ASSERT_EQ(peer.status, 0) << peer.out;
    ASSERT_EQ(command, (std::vector<std::string>{"rmail", c.recipient}));

    const std::vector<std::string> args = SplitAtNul(dir.Read("got/args"));
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), c.recipient);
    EXPECT_NE(std::find(args.begin(), args.end(), std::string("-f") + c.envelope_sender),
              args.end())
        << ::testing::PrintToString(args);
    // Past the envelope line, which rmail turns into the sender argument,
    // the message reaches sendmail byte for byte.
    const std::string data = dir.Read("spool/" + std::string(c.job) + ".DAT");
    ASSERT_EQ(data.rfind("From ", 0), 0u);
    EXPECT_EQ(dir.Read("got/input"), data.substr(data.find('\n') + 1));
  }
  EXPECT_NE(dir.Read("got/input").find("\nSubject: no valid address found lost\n"),
            std::string::npos);
}

}  // namespace
}  // namespace tarnmere
