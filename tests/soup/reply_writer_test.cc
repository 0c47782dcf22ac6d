#include "soup/reply_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "runtime/run_failure.h"
#include "support/fault_file_system.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using namespace std::string_literals;

// Returns min(value, bound - 1), and remembers the bound it was asked for.
class FixedRandom : public Random {
 public:
  uint32_t Next(uint32_t bound) override {
    last_bound = bound;
    return bound == 0 ? 0 : std::min(value, bound - 1);
  }
  uint32_t value = 0;
  uint32_t last_bound = 12345;
};

LocalTime At(int year, int month, int day, int weekday, int hour, int minute, int second) {
  return testing::MakeTime(year, month, day, weekday, hour, minute, second);
}

// Sunday, 5 January 1997, 14:03:09: p = (1997*5*4) * 30, n = 0x01068878.
const LocalTime kSunday = At(1997, 1, 5, 0, 14, 3, 9);

class ReplyWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (std::filesystem::temp_directory_path() / "soupXXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ + "/";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::unique_ptr<ReplyWriter> NewWriter() {
    auto writer = std::make_unique<ReplyWriter>(fs_, clock_, random_, reporter_, StatePath());
    writer->SetMailerId("Fernwick0.50Linux");
    return writer;
  }
  std::string StatePath() const { return dir_ + "TMMsgId.dat"; }
  std::string Read(const std::string& name) {
    std::string text;
    real_.ReadWhole(dir_ + name, &text);
    return text;
  }
  void Put(const std::string& name, const std::string& text) {
    auto file = real_.OpenAppend(dir_ + name, true);
    ASSERT_TRUE(file && file->Truncate(0) && file->Append(text));
  }
  // The typical message of a FidoNet netmail or echomail.
  static void Fill(ReplyWriter& w) {
    w.BeginReply();
    w.headers.FromLine += "John.Doe@gate.example.org (John Doe)";
    w.headers.ToLine += "jane@example.com";
    w.headers.NewsgroupsLine += "alt.test";
    w.headers.OrganizationLine += "gate.example.org";
    w.headers.SubjectLine += "Hello";
    w.AppendReplyBody("\n");
    w.AppendReplyBody("Mail from the gate\n");
  }

  std::string dir_;
  LinuxFileSystem real_;
  FaultFileSystem fs_{real_};
  FixedClock clock_{kSunday};
  FixedRandom random_;
  CollectingReporter reporter_;
};

const std::string kFrom = "From: John.Doe@gate.example.org (John Doe)\n";
const std::string kId = "Message-ID: <01068878Fernwick0.50Linux@gate.example.org>\n";
const std::string kDate = "Date: Sun, 05 Jan 1997 14:03:09\n";
const std::string kOrgSubjectReplyTo =
    "Organization: gate.example.org\n"
    "Subject: Hello\n"
    "Reply-To: John.Doe@gate.example.org (John Doe)\n";

TEST_F(ReplyWriterTest, EachEncodingByteForByte) {
  const std::string body = "\nMail from the gate\n";
  const std::string mail_head = kFrom + "To: jane@example.com\n" + kId + kDate + kOrgSubjectReplyTo;
  const std::string news_head = kFrom + "Newsgroups: alt.test\n" + kId + kDate + kOrgSubjectReplyTo;
  const std::string binary_mail =
      mail_head + "X-Mailer: WS0.27a/Fernwick0.50Linux\n" + body;  // 302 bytes
  struct Case {
    ReplyKind kind;
    std::string want;
  } cases[] = {
      {ReplyKind::kMailBinary, "\x00\x00\x01\x2E"s + binary_mail},
      {ReplyKind::kNewsBinary, "\x00\x00\x01\x2E"s + news_head +
                                   "X-Mailer: WS0.27a/Fernwick0.50Linux\n" + body},
      {ReplyKind::kNewsBatch, "#! rnews 288\n" + news_head + "X-Mailer: WSoup 0.27a\n" + body},
      {ReplyKind::kMailMbox, "From PopHost\n" + mail_head + "X-Mailer: WSoup 0.27a\n" +
                                 "\nMail >from the gate\n"},
      {ReplyKind::kMailMmdf, mail_head + "X-Mailer: WSoup 0.27a/Fernwick0.50Linux\n" + body},
  };
  ASSERT_EQ(binary_mail.size(), 0x12Eu);
  for (const Case& c : cases) {
    const std::string name = std::string(1, ReplyKindLetter(c.kind)) + "x.msg";
    std::filesystem::remove(StatePath());  // every case gets the clock's number
    auto writer = NewWriter();
    Fill(*writer);
    ASSERT_TRUE(writer->WriteReply(dir_ + name, c.kind));
    EXPECT_EQ(Read(name), c.want) << name;
  }
  EXPECT_TRUE(reporter_.warnings.empty());
}

TEST_F(ReplyWriterTest, BareLinesPerEncoding) {
  auto w = NewWriter();
  w->BeginReply();
  w->headers.FromLine = "From: sysop";  // no at sign: placeholder domain
  std::string stem_line = "Message-ID: <01068878Fernwick0.50Linux@fidonet.invalid>\n";
  std::string tail = stem_line + kDate + "Subject: \nReply-To: sysop\n";
  EXPECT_EQ(w->HeaderBlock(ReplyKind::kMailBinary),
            "From: sysop\nTo: \n" + tail + "X-Mailer: WS0.27a/Fernwick0.50Linux\n");
  EXPECT_EQ(w->HeaderBlock(ReplyKind::kNewsBinary),
            "From: sysop\n" + tail + "X-Mailer: WS0.27a/Fernwick0.50Linux\n");
  EXPECT_EQ(w->HeaderBlock(ReplyKind::kMailMmdf),
            "From: sysop\n" + tail + "X-Mailer: WSoup 0.27a/Fernwick0.50Linux\n");
  w->headers.CcLine += "cc@example.com";
  w->headers.BccLine += "bcc@example.com";
  w->headers.ReplyToLine = "Reply-To: list@example.com";
  EXPECT_EQ(w->HeaderBlock(ReplyKind::kMailMmdf),
            "From: sysop\nCc: cc@example.com\nBcc: bcc@example.com\n" + stem_line + kDate +
                "Subject: \nReply-To: list@example.com\nX-Mailer: WSoup 0.27a/Fernwick0.50Linux\n");
  // Cc and Bcc belong to MMDF only.
  EXPECT_EQ(w->HeaderBlock(ReplyKind::kMailMbox).find("cc@"), std::string::npos);
}

TEST_F(ReplyWriterTest, ClockNumberDateLineAndDefaultMailerId) {
  // Monday 1 January 1996 00:00:00: p = 31,940, n = 0xF4BCC4.
  clock_.Set(At(1996, 1, 1, 1, 0, 0, 0));
  ReplyWriter w(fs_, clock_, random_, reporter_, StatePath());
  w.BeginReply();
  EXPECT_EQ(w.MessageIdStem(), "Message-ID: <00F4BCC4WSOUPUnit");
  EXPECT_EQ(random_.last_bound, 0u);
  EXPECT_EQ(w.DateLine(), "Date: Mon, 01 Jan 1996 00:00:00\n");

  EXPECT_EQ(MakeDateLine(At(2001, 12, 5, 6, 9, 5, 7)), "Date: Sat, 05 Dec 2001 09:05:07\n");
  // r comes from [0, second) and is added last.
  EXPECT_EQ(ClockMessageNumber(kSunday, 8), 0x01068878u + 8);
  // The widest date still fits in 32 bits without wrapping.
  EXPECT_EQ(ClockMessageNumber(At(2099, 12, 31, 6, 23, 59, 59), 0), 0xF44000u + 452881110u);
  clock_.Set(kSunday);
  random_.value = 100;
  std::filesystem::remove(StatePath());
  w.BeginReply();
  EXPECT_EQ(random_.last_bound, 9u);
  EXPECT_EQ(w.MessageIdStem(), "Message-ID: <01068880WSOUPUnit");  // + r = 8
}

TEST(SenderDomainTest, FirstAddressOfFromLine) {
  EXPECT_EQ(SenderDomain("From: a.b@gate.org (A B)"), "gate.org");
  EXPECT_EQ(SenderDomain("From: A B <a.b@gate.org> x"), "gate.org");
  EXPECT_EQ(SenderDomain("From: a.b@gate.org"), "gate.org");
  EXPECT_EQ(SenderDomain("From: a@one.org, b@two.org"), "one.org,");
  EXPECT_EQ(SenderDomain("From: sysop"), ReplyWriter::kPlaceholderDomain);
}

TEST(MessageIdDomainTest, TheFromDomainOnlyWhenItIsAHostName) {
  struct Case {
    const char* from_line;
    const char* own;
    const char* want;
  } cases[] = {
      {"From: a.b@gate.org (A B)", "own.example", "gate.org"},
      {"From: A B <a.b@gate.org>", "own.example", "gate.org"},
      {"From: joe@a(b)c", "own.example", "own.example"},
      {"From: joe@", "own.example", "own.example"},
      {"From: a@b@c.example", "own.example", "own.example"},
      {"From: a@one.org, b@two.org", "own.example", "own.example"},
      {"From: a@host", "own.example", "own.example"},
      {"From: a@[1m.example", "own.example", "own.example"},
      {"From: sysop", "own.example", "own.example"},
      {"From: joe@a(b)c", "localhost", "fidonet.invalid"},
      {"From: joe@a(b)c", "", "fidonet.invalid"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageIdDomain(c.from_line, c.own), c.want) << c.from_line << " / " << c.own;
  }
}

TEST_F(ReplyWriterTest, MessageIdFallsBackToTheGateDomain) {
  auto w = NewWriter();
  w->SetOwnDomain("gate.example.org");
  w->BeginReply();
  w->headers.FromLine += "joe@a(b)c";
  EXPECT_NE(w->HeaderBlock(ReplyKind::kMailBinary)
                .find("\nMessage-ID: <01068878Fernwick0.50Linux@gate.example.org>\n"),
            std::string::npos);
}

TEST_F(ReplyWriterTest, RepliesListsEachFileOnceInFirstUseOrder) {
  auto w = NewWriter();
  Fill(*w);
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  ASSERT_TRUE(w->WriteReply(dir_ + "news.msg", ReplyKind::kNewsBinary));
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  EXPECT_EQ(Read("REPLIES"), "mail\tmail\tb\nnews\tnews\tB\n");
}

TEST_F(ReplyWriterTest, FileWhoseEntryHoldsOursDoesNotHideIt) {
  // "email\tmail\tb" holds "mail\tmail\tb": mail.msg must still be listed,
  // or the transport never sends it.
  Put("REPLIES", "email\tmail\tb\n");
  auto w = NewWriter();
  Fill(*w);
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  EXPECT_EQ(Read("REPLIES"), "email\tmail\tb\nmail\tmail\tb\n");
}

TEST_F(ReplyWriterTest, MmdfSeparatorsOnlyBetweenMessages) {
  auto w = NewWriter();
  Fill(*w);
  const std::string one = w->HeaderBlock(ReplyKind::kMailMmdf) + w->ReplyBody();
  ASSERT_TRUE(w->WriteReply(dir_ + "box.msg", ReplyKind::kMailMmdf));
  EXPECT_EQ(Read("box.msg"), one);
  ASSERT_TRUE(w->WriteReply(dir_ + "box.msg", ReplyKind::kMailMmdf));
  EXPECT_EQ(Read("box.msg"), one + "\x01\x01\x01\x01" + one);
  EXPECT_EQ(Read("REPLIES"), "box\tmail\tM\n");
}

TEST_F(ReplyWriterTest, RnewsCountsAreExactAcrossMessages) {
  auto w = NewWriter();
  Fill(*w);
  ASSERT_TRUE(w->WriteReply(dir_ + "n.msg", ReplyKind::kNewsBatch));
  w->AppendReplyBody("second message, longer\n");
  ASSERT_TRUE(w->WriteReply(dir_ + "n.msg", ReplyKind::kNewsBatch));
  std::string file = Read("n.msg");
  size_t pos = 0;
  int messages = 0;
  while (pos < file.size()) {
    ASSERT_EQ(file.compare(pos, 9, "#! rnews "), 0) << pos;
    size_t eol = file.find('\n', pos);
    size_t count = std::stoul(file.substr(pos + 9, eol - pos - 9));
    EXPECT_EQ(file.compare(eol + 1, 6, "From: "), 0);
    pos = eol + 1 + count;
    ++messages;
  }
  EXPECT_EQ(pos, file.size());
  EXPECT_EQ(messages, 2);
}

TEST_F(ReplyWriterTest, LongBodyIsWrittenWholeWithItsLength) {
  auto w = NewWriter();
  Fill(*w);
  const std::string line = std::string(99, 'x') + "\n";
  for (int i = 0; i < 6000; ++i) w->AppendReplyBody(line);  // beyond 524,287 bytes
  ASSERT_EQ(w->ReplyBodyLength(), 20u + 600000u);
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  std::string file = Read("mail.msg");
  EXPECT_EQ(GetBe32(file, 0), file.size() - 4);
  EXPECT_EQ(file.substr(file.size() - w->ReplyBodyLength()), w->ReplyBody());
}

TEST_F(ReplyWriterTest, SecondWriterAppendsWithNewMessageId) {
  auto first = NewWriter();
  Fill(*first);
  ASSERT_TRUE(first->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  const std::string before = Read("mail.msg");
  auto second = NewWriter();  // a later run, same clock second
  Fill(*second);
  ASSERT_TRUE(second->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  const std::string after = Read("mail.msg");
  ASSERT_EQ(after.size(), 2 * before.size());
  EXPECT_EQ(after.substr(0, before.size()), before);
  EXPECT_NE(after.find("<01068879Fernwick"), std::string::npos);
  EXPECT_EQ(Read("REPLIES"), "mail\tmail\tb\n");
}

TEST_F(ReplyWriterTest, FailedWriteLeavesFileAsBefore) {
  auto w = NewWriter();
  Fill(*w);
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  const std::string before = Read("mail.msg");
  for (size_t budget : {size_t{0}, size_t{3}, size_t{50}, before.size() - 1}) {
    fs_.FailAppendsAfter("mail.msg", budget);
    EXPECT_FALSE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary)) << budget;
    EXPECT_EQ(Read("mail.msg"), before) << budget;
  }
  fs_.FailAppendsAfter("", 0);
  fs_.FailSyncs("mail.msg");
  EXPECT_FALSE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  EXPECT_EQ(Read("mail.msg"), before);
  fs_.FailSyncs("");
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  EXPECT_EQ(Read("mail.msg"), before + before);
}

// A block is written in large pieces; a piece that fails is cut back off,
// so the file ends after a whole message, and the run's writer refuses
// everything after it: the block must not be taken as written.
TEST_F(ReplyWriterTest, FailedPieceOfABlockLeavesWholeMessagesOnly) {
  for (size_t budget : {size_t{0}, size_t{100}, size_t{700000}, size_t{1500000}}) {
    SCOPED_TRACE(budget);
    Put("mail.msg", "");
    fs_.FailAppendsAfter("", 0);
    auto w = NewWriter();
    w->SetDeferredSync(true);
    Fill(*w);
    w->AppendReplyBody(std::string(400000, 'x') + "\n");
    ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
    const uint64_t one = w->ReplyBodyLength();
    fs_.FailAppendsAfter("mail.msg", budget);
    bool refused = false;
    for (int i = 0; i < 5; ++i) {
      refused = !w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary);
      if (refused) break;
    }
    int error = 0;
    EXPECT_FALSE(w->SyncWritten(&error));
    EXPECT_NE(error, 0);
    EXPECT_FALSE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
    // Three messages make the first piece; it fits a budget of 1.5 MB.
    // Length prefixes (big-endian) must lead from message to message to
    // the very end of the file.
    const std::string file = Read("mail.msg");
    size_t at = 0, messages = 0;
    while (at + 4 <= file.size()) {
      const uint32_t length = (uint32_t{static_cast<uint8_t>(file[at])} << 24) |
                              (uint32_t{static_cast<uint8_t>(file[at + 1])} << 16) |
                              (uint32_t{static_cast<uint8_t>(file[at + 2])} << 8) |
                              static_cast<uint8_t>(file[at + 3]);
      EXPECT_GT(length, one);
      at += 4 + length;
      ++messages;
    }
    EXPECT_EQ(at, file.size());
    EXPECT_EQ(messages, budget >= 1500000 ? 3u : 0u);
    EXPECT_TRUE(refused);
  }
}

// A block holds its files locked until it is synced: another run's message
// can come neither between two pieces of the block nor before a cut-back.
TEST_F(ReplyWriterTest, ABlockKeepsOtherRunsOutUntilItIsSynced) {
  auto w = NewWriter();
  w->SetDeferredSync(true);
  Fill(*w);
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  auto other_run_may_append = [&] {
    int fd = open((dir_ + "mail.msg").c_str(), O_WRONLY | O_APPEND);
    EXPECT_GE(fd, 0);
    const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return locked;
  };
  EXPECT_FALSE(other_run_may_append());
  int error = 0;
  ASSERT_TRUE(w->SyncWritten(&error));
  EXPECT_TRUE(other_run_may_append());
}

// Another run appending to the same file while a write fails waits for
// the lock, so the cut-back takes away only the failed message, never the
// other run's.
TEST_F(ReplyWriterTest, CutBackNeverTakesAnotherRunsMessage) {
  auto w = NewWriter();
  Fill(*w);
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  const std::string message = Read("mail.msg");
  const std::string path = dir_ + "mail.msg";
  bool waited = false;
  // The other run's append, through a file description of its own.
  auto other_run_appends = [&](bool wait) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    if (flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB) == 0) {
      ASSERT_EQ(write(fd, message.data(), message.size()), static_cast<ssize_t>(message.size()));
    } else {
      waited = true;
    }
    close(fd);
  };
  fs_.FailAppendsAfter("mail.msg", 10);
  fs_.before_failing_append = [&] { other_run_appends(false); };
  EXPECT_FALSE(w->WriteReply(path, ReplyKind::kMailBinary));
  fs_.before_failing_append = nullptr;
  if (waited) other_run_appends(true);
  EXPECT_EQ(Read("mail.msg"), message + message);
}

TEST_F(ReplyWriterTest, FailedFirstMessageListsNothing) {
  auto w = NewWriter();
  Fill(*w);
  fs_.FailAppendsAfter("box.msg", 10);
  EXPECT_FALSE(w->WriteReply(dir_ + "box.msg", ReplyKind::kMailMmdf));
  EXPECT_EQ(Read("box.msg"), "");
  EXPECT_FALSE(real_.Exists(dir_ + "REPLIES"));
  // The file left empty holds no message: no separator before the first one.
  fs_.FailAppendsAfter("", 0);
  ASSERT_TRUE(w->WriteReply(dir_ + "box.msg", ReplyKind::kMailMmdf));
  EXPECT_EQ(Read("box.msg").find('\x01'), std::string::npos);
}

TEST_F(ReplyWriterTest, IndexFailureTakesTheMessageBack) {
  auto w = NewWriter();
  Fill(*w);
  Put("REPLIES", "news\tnews\tB\n");
  fs_.FailAppendsAfter("REPLIES", 4);
  EXPECT_FALSE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  EXPECT_EQ(Read("mail.msg"), "");
  EXPECT_EQ(Read("REPLIES"), "news\tnews\tB\n");
}

TEST_F(ReplyWriterTest, IndexIsWrittenAfterMessageIsSynced) {
  auto w = NewWriter();
  Fill(*w);
  fs_.events.clear();
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  auto at = [&](const std::string& e) {
    return std::find(fs_.events.begin(), fs_.events.end(), e) - fs_.events.begin();
  };
  EXPECT_LT(at("append mail.msg"), at("sync mail.msg"));
  EXPECT_LT(at("sync mail.msg"), at("append REPLIES"));
  EXPECT_LT(at("append REPLIES"), at("sync REPLIES"));
  EXPECT_LT(at("sync REPLIES"), static_cast<long>(fs_.events.size()));
}

TEST_F(ReplyWriterTest, DeferredSyncMakesEverythingDurableOnRequest) {
  auto w = NewWriter();
  w->SetDeferredSync(true);
  Fill(*w);
  fs_.events.clear();
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  ASSERT_TRUE(w->WriteReply(dir_ + "news.msg", ReplyKind::kNewsBinary));
  for (const auto& e : fs_.events) EXPECT_NE(e.rfind("sync ", 0), 0u) << e;
  fs_.events.clear();
  int error = 0;
  EXPECT_TRUE(w->SyncWritten(&error));
  // The block's messages are written in one piece per file, then synced.
  EXPECT_EQ(fs_.events,
            (std::vector<std::string>{"append mail.msg", "append news.msg", "sync mail.msg",
                                      "sync news.msg", "sync REPLIES", "sync TMMsgId.dat"}));
  // A file that cannot be made durable is reported: the input must stay.
  Fill(*w);
  ASSERT_TRUE(w->WriteReply(dir_ + "mail.msg", ReplyKind::kMailBinary));
  fs_.FailSyncs("mail.msg");
  EXPECT_FALSE(w->SyncWritten(&error));
}

TEST_F(ReplyWriterTest, HeaderValuesCannotAddHeaderLines) {
  auto w = NewWriter();
  w->SetMailerId("Id\nBcc: x");
  w->BeginReply();
  w->headers.FromLine += "Evil.User@gate.example.org\r\nBcc: hidden@example.com";
  w->headers.ToLine += "jane@example.com\nBcc: other@example.com";
  w->headers.SubjectLine += "Hi\0there\rX-Spam: no"s;
  w->headers.OrganizationLine += std::string(300, 'o');
  std::string block = w->HeaderBlock(ReplyKind::kMailBinary);
  EXPECT_EQ(block,
            "From: Evil.User@gate.example.org  Bcc: hidden@example.com\n"
            "To: jane@example.com Bcc: other@example.com\n"
            "Message-ID: <01068878Id Bcc: x@gate.example.org>\n" +
                kDate + "Organization: " + std::string(255 - 14, 'o') + "\n" +
                "Subject: Hi there X-Spam: no\n"
                "Reply-To: Evil.User@gate.example.org  Bcc: hidden@example.com\n"
                "X-Mailer: WS0.27a/Id Bcc: x\n");
  EXPECT_EQ(block.find('\r'), std::string::npos);
  EXPECT_EQ(block.find('\0'), std::string::npos);
}

TEST_F(ReplyWriterTest, EveryControlByteOfAHeaderValueBecomesABlank) {
  auto w = NewWriter();
  w->BeginReply();
  w->headers.FromLine += "jo@gate.example.org";
  w->headers.ToLine += "jane@example.com";
  w->headers.OrganizationLine += "Org\x7f";
  // ESC sequences, a bell, kludge and DEL bytes; TAB and 8-bit bytes stay.
  w->headers.SubjectLine += "\x1b[2J\x1b]0;own\x07\x01x\x1f\tG\x84rten";
  std::string block = w->HeaderBlock(ReplyKind::kMailBinary);
  EXPECT_NE(block.find("\nSubject:  [2J ]0;own  x \tG\x84rten\n"), std::string::npos) << block;
  EXPECT_NE(block.find("\nOrganization: Org \n"), std::string::npos) << block;
  for (char c : block) {
    unsigned char u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u >= 0x20 ? u != 0x7F : (c == '\t' || c == '\n')) << static_cast<int>(u);
  }
}

TEST_F(ReplyWriterTest, MessageIdNumbersNeverRepeat) {
  auto w = NewWriter();
  // A fresh installation starts from the clock's number and records it.
  w->BeginReply();
  EXPECT_EQ(w->MessageIdStem(), "Message-ID: <01068878Fernwick0.50Linux");
  EXPECT_EQ(Read("TMMsgId.dat"), "01068878\r\n");
  // Same second: the next number.
  w->BeginReply();
  EXPECT_EQ(w->MessageIdStem(), "Message-ID: <01068879Fernwick0.50Linux");
  // A recorded number ahead of the clock wins.
  Put("TMMsgId.dat", "7FFFFFFF\r\n");
  w->BeginReply();
  EXPECT_EQ(w->MessageIdStem(), "Message-ID: <80000000Fernwick0.50Linux");
  EXPECT_EQ(Read("TMMsgId.dat"), "80000000\r\n");
  // A later clock number above the recorded one is taken as it is.
  Put("TMMsgId.dat", "00000010\r\n");
  w->BeginReply();
  EXPECT_EQ(w->MessageIdStem(), "Message-ID: <01068878Fernwick0.50Linux");
  // The 32-bit number wraps.
  Put("TMMsgId.dat", "FFFFFFFF\r\n");
  w->BeginReply();
  EXPECT_EQ(w->MessageIdStem(), "Message-ID: <00000000Fernwick0.50Linux");
  EXPECT_TRUE(reporter_.warnings.empty());
}

TEST_F(ReplyWriterTest, MessageIdFileProblemsWarnOnceAndStayUnique) {
  Put("TMMsgId.dat", "garbage\r\n");
  auto w = NewWriter();
  w->BeginReply();
  EXPECT_EQ(w->MessageIdStem(), "Message-ID: <01068878Fernwick0.50Linux");
  EXPECT_EQ(Read("TMMsgId.dat"), "01068878\r\n");
  ASSERT_EQ(reporter_.warnings.size(), 1u);
  EXPECT_NE(reporter_.warnings[0].find("damaged"), std::string::npos);

  CollectingReporter reporter;
  ReplyWriter lost(fs_, clock_, random_, reporter, dir_ + "missing/TMMsgId.dat");
  lost.BeginReply();
  lost.BeginReply();
  EXPECT_EQ(lost.MessageIdStem(), "Message-ID: <01068879WSOUPUnit");
  EXPECT_EQ(reporter.warnings,
            std::vector<std::string>{"Could not update Message-ID file " + dir_ +
                                     "missing/TMMsgId.dat"});
}

TEST_F(ReplyWriterTest, UnopenableMessageFileWritesNothing) {
  auto w = NewWriter();
  Fill(*w);
  EXPECT_FALSE(w->WriteReply(dir_ + "nodir/mail.msg", ReplyKind::kMailBinary));
  EXPECT_FALSE(real_.Exists(dir_ + "nodir/REPLIES"));
  EXPECT_FALSE(real_.Exists(dir_ + "REPLIES"));
}

}  // namespace
}  // namespace tarnmere
