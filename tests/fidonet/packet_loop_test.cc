#include "fidonet/packet_loop.h"

#include <gtest/gtest.h>

#include "support/fault_file_system.h"
#include "support/packet_builder.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using fixtures::PacketBuilder;
using testing::FakeRuntime;
using testing::ScratchDir;

class PacketLoopTest : public ::testing::Test {
 protected:
  PacketLoopTest() : rt_{f_.console, faults_, f_.clock, f_.random, f_.process}, run_(FernwickIdentity(), rt_) {
    dir_.MakeDir("out");
    run_.config.OutboundDir = dir_ / "out/";
    run_.config.StartDir = dir_.path() + "/";
    run_.config.GateAddress = {2, 280, 2, 0};
  }
  // Runs the loop; returns the subjects handed to the step.
  std::vector<std::string> Loop() {
    std::vector<std::string> seen;
    PacketReader reader(faults_, 64);
    PacketLoop(run_, reader).RunLoop([&](const PktMessage& m) {
      seen.push_back(m.subject);
      return true;
    });
    return seen;
  }
  void WritePacket(const std::string& name) {
    PacketBuilder b;
    b.Origin({2, 280, 5, 0}).Destination({2, 280, 2, 0});
    b.Netmail("jo@host.org", "Bo", "one", "x\r").Netmail("jo@host.org", "Bo", "two", "y\r");
    b.WriteTo(dir_ / ("out/" + name));
  }

  ScratchDir dir_;
  FakeRuntime f_;
  FaultFileSystem faults_{f_.fs};
  Runtime rt_;
  tarnmere::Run run_;
};

TEST_F(PacketLoopTest, PacketThatCannotBeDeletedIsNotConvertedTwice) {
  WritePacket("a.pkt");
  faults_.FailRemoves(true);
  EXPECT_EQ(Loop(), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(dir_.Exists("out/a.pkt"));
  EXPECT_NE(f_.sink.text.find("Could not delete a.pkt; it will not be converted again"),
            std::string::npos);
  EXPECT_TRUE(dir_.Exists(kConvertedPacketsFile));

  EXPECT_TRUE(Loop().empty());
  EXPECT_NE(f_.sink.text.find("a.pkt was converted by an earlier run and still cannot be deleted"),
            std::string::npos);

  faults_.FailRemoves(false);
  EXPECT_TRUE(Loop().empty());
  EXPECT_FALSE(dir_.Exists("out/a.pkt"));
  EXPECT_FALSE(dir_.Exists(kConvertedPacketsFile));

  // A new packet under the same name is a new packet.
  WritePacket("a.pkt");
  EXPECT_EQ(Loop(), (std::vector<std::string>{"one", "two"}));
}

}  // namespace
}  // namespace tarnmere
