// The conversion both programs share, with a writer that records what it is
// handed and answers as told: which messages reach the writer, what a
// refused address or a failed write makes of the message, and what is
// logged.
#include "tointernet/message_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace tarnmere {
namespace {

using Outcome = InternetWriter::Outcome;
using testing::FakeRuntime;
using testing::ScratchDir;

// Stands in for the real writer, so a test can script each outcome and then look at what was
// handed over. Answers are used up in call order, one for each Write, and must be filled in before
// ConvertMessage runs.
class RecordingWriter : public InternetWriter {
 public:
  struct Call {
    std::string recipient;
    std::string subject;
    bool bounced;
    std::vector<std::string> body;
  };
  Outcome Write(const PktMessage&, const InternetMessage& message, const BodyLines& body) override {
    Call call{message.recipient, message.subject, message.bounced, {}};
    // The body is a function that feeds its lines to a sink. Each line arrives as a view, so it is
    // copied into the call to be compared after Write has returned.
    body([&](std::string_view line) { call.body.emplace_back(line); });
    calls.push_back(call);
    // The call is already stored, so its index is size() - 1. With more writes than scripted
    // answers, at() throws and the test fails instead of reading past the end.
    return answers.at(calls.size() - 1);
  }
  std::vector<Outcome> answers;
  std::vector<Call> calls;
};

class MessageConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    run_.config.DefaultDomain = "gate.example.org";
    run_.config.WrapColumn = 0;
  }
  static PktMessage Netmail(std::string to_line) {
    PktMessage m;
    m.fromZone = 2;
    m.origNet = 280;
    m.origNode = 5;
    m.fromName = "Bo";
    m.toName = "UUCP";
    m.subject = "Hi";
    m.text = to_line + "\rFirst\r\x01PID: x\rSEEN-BY: 1/1\rLast\r";
    return m;
  }
  ScratchDir dir_;
  FakeRuntime rt_;
  // Built from rt_.rt, so it must stay declared after rt_. Being last, it is also destroyed before
  // dir_, where its log file lies.
  tarnmere::Run run_{TamsweldIdentity(), rt_.rt};
};

TEST_F(MessageConversionTest, WhatTheWriterAnswersDecidesTheResult) {
  struct Case {
    const char* what;
    std::vector<Outcome> answers;
    // True means the message is finished with, even if it was dropped; false means it has to be
    // kept for a later run.
    bool converted;
    std::vector<std::string> recipients;  // of each Write, in order
  } cases[] = {
      {"written", {Outcome::kWritten}, true, {"a@b.example"}},
      {"failed: kept for later", {Outcome::kFailed}, false, {"a@b.example"}},
      {"refused address: returned to the sender",
       {Outcome::kAddressRefused, Outcome::kWritten}, true, {"a@b.example", "Bo@gate.example.org"}},
      {"the return fails: kept for later",
       {Outcome::kAddressRefused, Outcome::kFailed}, false, {"a@b.example", "Bo@gate.example.org"}},
      {"the return is refused too: dropped, never retried",
       {Outcome::kAddressRefused, Outcome::kAddressRefused}, true,
       {"a@b.example", "Bo@gate.example.org"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingWriter writer;
    writer.answers = c.answers;
    EXPECT_EQ(ConvertMessage(run_, Netmail("To: a@b.example"), writer), c.converted);
    // A fatal check, because the loop below indexes calls by the expected recipients.
    ASSERT_EQ(writer.calls.size(), c.recipients.size());
    for (size_t i = 0; i < c.recipients.size(); ++i) {
      EXPECT_EQ(writer.calls[i].recipient, c.recipients[i]);
      // Every attempt gets the whole body, without control lines.
      EXPECT_EQ(writer.calls[i].body, (std::vector<std::string>{"First", "Last"}));
    }
    // A second write happens after a refusal and carries the message back to its sender, with the
    // reason put before the old subject "Hi".
    if (c.recipients.size() > 1) {
      EXPECT_TRUE(writer.calls[1].bounced);
      EXPECT_EQ(writer.calls[1].subject, "no valid address found Hi");
    }
  }
}

TEST_F(MessageConversionTest, ABounceIsNotBouncedAgain) {
  // Without a destination the first write is already the return to the sender. Its refusal ends
  // the matter: the result is true, and a second write would run past the single answer.
  RecordingWriter writer;
  writer.answers = {Outcome::kAddressRefused};
  EXPECT_TRUE(ConvertMessage(run_, Netmail("no destination"), writer));
  ASSERT_EQ(writer.calls.size(), 1u);
  EXPECT_TRUE(writer.calls[0].bounced);
}

TEST_F(MessageConversionTest, RoutingIsLoggedByClass) {
  run_.tables.AddBlock("spam@example.com");
  // The mask holds a single class. Lines of other classes are dropped, while a line without a
  // class passes whatever the mask is.
  run_.log.OpenLog(dir_ / "tm.log", static_cast<uint16_t>(LogClass::kBlocked));
  RecordingWriter writer;
  writer.answers = {Outcome::kWritten, Outcome::kWritten, Outcome::kWritten};
  ConvertMessage(run_, Netmail("To: spam@example.com"), writer);
  ConvertMessage(run_, Netmail("To: a@b.example"), writer);  // "E ": class not switched on
  ConvertMessage(run_, Netmail("nowhere"), writer);          // "? ": always
  run_.log.CloseLog();
  const std::string log = dir_.Read("tm.log");
  EXPECT_NE(log.find("Blocked msg to spam@example.com\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Bounced mail from Bo to UUCP : no valid address\r\n"), std::string::npos)
      << log;
  // Neither the second nor the third message may leave its plain line. The search is
  // case-sensitive, so "Bounced mail from Bo to UUCP" does not match it.
  EXPECT_EQ(log.find("From Bo to UUCP"), std::string::npos) << log;
}

}  // namespace
}  // namespace tarnmere
