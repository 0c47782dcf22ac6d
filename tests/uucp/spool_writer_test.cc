/*
 * Checks that a SpoolWriter turns a message into a pair of UUCP spool files, a .DAT with the text
 * and an .XQT with the command to run on it, and checks what is left after a failure, a stopped
 * run or a power cut. A job passes through BeginJob(), AddHeaderLine(), WriteJob(),
 * WriteBodyLine() and FinishJob() in that order; RunJob() wraps the sequence. In block mode
 * FinishJob() only stages the job, and MakeStagedDurable() followed by CommitStaged() makes it
 * appear. The clock and the random source stand still, so names, dates and Message-IDs can be
 * compared byte for byte.
 */
#include "core/text.h"
#include "uucp/spool_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/file_system_wrapper.h"
#include "support/fault_file_system.h"
#include "support/power_cut_file_system.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using namespace std::string_literals;
using testing::PowerCutFileSystem;
using testing::PowerCutNow;

// Returns min(value, bound - 1).
class FixedRandom : public Random {
 public:
  // A bound of 0 needs its own answer: bound - 1 would wrap to 4294967295, and the call would
  // return value instead of 0.
  uint32_t Next(uint32_t bound) override { return bound == 0 ? 0 : std::min(value, bound - 1); }
  // Becomes the leading digit of the Message-IDs the tests expect: with JobTime() a 5 gives
  // "50F42_2612161430". Another value would break kMailData and the news article below.
  uint32_t value = 5;
};

// Wednesday 16 December 2026, 14:30:15.42: job sequence "2A0F".
LocalTime JobTime() { return testing::MakeTime(2026, 12, 16, 3, 14, 30, 15, 42); }

// Holds the last Message-ID number given through it, as eight hex digits and CR LF. A writer
// created later with the same path counts on from there, which keeps the numbers of successive
// runs apart.
const std::string kStatePath = "/start/TMMsgId.dat";
// kMailData and the news article spell this line out again as a literal, so a change here has to
// be made there too, and a change of length also alters the article's 607 bytes.
const std::string kXMailer = "X-Mailer: Tamsweld0.50Linux/Wuucp0.25";
// Has to stay above kMailExecute, which is built from it. Strings like these are constructed in
// order of definition within one source file, so the other order would read a string that does not
// exist yet.
const std::string kComment = "# FidoNet gateway job, Wuucp 0.25";

SpoolHeaders MailTo(const std::string& sender, const std::string& recipient) {
  SpoolHeaders h;
  h.Sender = sender;
  h.Recipient = recipient;
  h.Organization = "gate.example.org";
  h.Subject = "Hello";
  return h;
}

// Setting Newsgroups and leaving Recipient empty is what makes this a news job: its name starts
// with "4n" and its command is rnews, where the result of MailTo() gives "4m" and rmail.
SpoolHeaders NewsFrom(const std::string& sender) {
  SpoolHeaders h;
  h.Sender = sender;
  h.Newsgroups = "fido.test";
  h.Organization = "gate.example.org";
  h.Subject = "Hello";
  return h;
}

// One message as the gateway's flow hands it over.
bool RunJob(SpoolWriter& writer, const SpoolHeaders& headers,
            const std::vector<std::string>& body = {"Text"}) {
  writer.BeginJob(headers);
  writer.AddHeaderLine(kXMailer);
  writer.AddHeaderLine(SpoolWriter::kXFilesLine);
  // WriteJob() chooses the job's name and creates the data file, so when it fails there is no body
  // to write. Trouble with the body lines shows up in the result of FinishJob(), which is
  // therefore the result of the whole job.
  if (!writer.WriteJob()) return false;
  for (const std::string& line : body) writer.WriteBodyLine(line);
  return writer.FinishJob();
}

// The job files of a spool listing: all but the Message-ID file that the
// writer shares there with the runs of other start directories.
std::vector<std::string> JobFiles(std::vector<std::string> names) {
  std::erase(names, std::string(SpoolWriter::kSpoolMessageIdFileName));
  return names;
}

// Splits at line feeds and keeps empty lines in the middle, but a final line feed adds no empty
// entry: "a\n\nb\n" gives "a", "", "b". Tests can thus use back() for the last line written, and
// line counts such as 6 for a mail execute file come out exact.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

class SpoolWriterTest : public ::testing::Test {
 protected:
  // Both directories must exist before a writer is used, since it does not create a missing spool
  // directory: WriteJob() then fails with ENOENT, as the test with /nowhere shows.
  SpoolWriterTest() {
    fs_.MakeDirectory("/spool");
    fs_.MakeDirectory("/start");
  }

  std::unique_ptr<SpoolWriter> NewWriter(FileSystem& fs,
                                         const std::string& state_path = kStatePath) {
    auto writer = std::make_unique<SpoolWriter>(fs, clock_, random_, reporter_, state_path);
    writer->ResetSpool();
    writer->SetSpoolDir("/spool");
    writer->SetSpoolMailerId("Tamsweld0.50Linux");
    return writer;
  }
  std::unique_ptr<SpoolWriter> NewWriter() { return NewWriter(fs_); }

  // A missing file yields a marker text with its name rather than an empty optional, so a failed
  // comparison says which file was not there and the test goes on without dereferencing nothing.
  std::string Spooled(const std::string& name) {
    return fs_.Read("/spool/" + name).value_or("<missing " + name + ">");
  }
  std::vector<std::string> SpoolNames() { return JobFiles(fs_.ListDir("/spool")); }

  PowerCutFileSystem fs_;
  // Stays at JobTime() until a test calls Set(), so the jobs of one test ask for the same name and
  // time stamp. What then keeps them apart is the writer's own stepping and counting.
  FixedClock clock_{JobTime()};
  FixedRandom random_;
  CollectingReporter reporter_;
};

// --- Whole jobs, byte for byte.

const std::string kMailExecute =
    "#-f John.Doe@gate.example.org\n" + kComment +
    "\n"
    "U gate!John.Doe example\n"
    "F D.exampleM2A0F\n"
    "I D.exampleM2A0F\n"
    "C rmail jane@example.com\n";

// The sender's domain gate.example.org supplies "example" as the system and "gate!John.Doe" as the
// path of the envelope line. Two line feeds follow the To header: one ends the headers, the other
// is an extra empty line that a mail job gets before its body. The article of a news job has only
// the first.
const std::string kMailData =
    "From gate!John.Doe Wed Dec 16 14:30:15 2026 remote from example\n"
    "From: John.Doe@gate.example.org\n"
    "Date: 16 Dec 26 14:30:15\n"
    "Subject: Hello\n"
    "Message-ID: <50F42_2612161430.00000000@gate.example.org>\n"
    "Organization: gate.example.org\n"
    "Reply-To: john@home.example.net\n"
    "X-Mailer: Tamsweld0.50Linux/Wuucp0.25\n"
    "X-Files: The Truth is elsewhere\n"
    "To: jane@example.com\n"
    "\n"
    "\n"
    "First line\n"
    "\n"
    "Last line\n";

// The Message-ID and Date lines set here must not reach the spool: the writer puts its own in
// their place, and kMailData, which lacks the "ignored" texts, proves it.
SpoolHeaders TypicalMail() {
  SpoolHeaders h = MailTo("John.Doe@gate.example.org", "jane@example.com");
  h.ReplyTo = "john@home.example.net";
  h.MessageIdLine = "Message-ID: <ignored@example.com>";
  h.DateLine = "Date: ignored";
  return h;
}

// The next untaken name is the one stepping with NextJobSequence would
// reach, across carries, the wrap from "ZZZZ" to "0000", and apart for
// mail and news names.
TEST(TakenJobNamesTest, NextFreeIsWhereSteppingWouldStop) {
  // With nothing taken, the starting name itself is the answer. NextFree() therefore includes the
  // name it is given and does not begin at the one after it.
  TakenJobNames taken;
  EXPECT_EQ(taken.NextFree("4m00ZY"), std::optional<std::string>("4m00ZY"));
  for (const char* name : {"4m00ZY", "4m00ZZ", "4m0100", "4mZZZZ", "4m0000", "4n0001"}) {
    taken.Insert(name);
  }
  struct Case {
    const char* from;
    const char* next;
  } cases[] = {{"4m00ZY", "4m0101"}, {"4m00ZZ", "4m0101"}, {"4mZZZZ", "4m0001"},
               {"4m0001", "4m0001"}, {"4n0001", "4n0002"}, {"4nZZZZ", "4nZZZZ"}};
  // From "4m00ZY" the names ZY, ZZ and 0100 are taken, so the answer crosses a carry to 0101. From
  // "4mZZZZ" the search wraps to 0000, which is taken too, and stops at 0001. "4nZZZZ" is free
  // although "4mZZZZ" is not, as the two prefixes are counted apart.
  for (const Case& c : cases) {
    EXPECT_EQ(taken.NextFree(c.from), std::optional<std::string>(c.next)) << c.from;
  }
  // Freeing a name inside a taken run must split the run: the search from 00ZY now stops at 0100,
  // while 00ZY and 00ZZ before it are still taken.
  taken.Erase("4m0100");
  EXPECT_EQ(taken.NextFree("4m00ZY"), std::optional<std::string>("4m0100"));
  EXPECT_FALSE(taken.Contains("4m0100"));
  EXPECT_TRUE(taken.Contains("4n0001"));

  // Against the step-by-step search, on names taken at random.
  std::mt19937 random(7);
  std::set<std::string> names;
  std::string name = "4m0000";
  // About two names in three are taken over 3000 consecutive steps, which gives runs and gaps of
  // many lengths and passes two carries into the second digit, since that digit moves every 1296
  // steps. The generator has a fixed seed and is used with a plain remainder, so the sample is the
  // same on each run.
  for (int i = 0; i < 3000; ++i) {
    if (random() % 3 != 0) names.insert(name);
    name = name.substr(0, 2).append(NextJobSequence(name.substr(2)));
  }
  TakenJobNames sample;
  for (const std::string& n : names) sample.Insert(n);
  for (int i = 0; i < 200; ++i) {
    std::string from = "4m0000";
    for (uint32_t k = random() % 3000; k > 0; --k) {
      from = std::string("4m").append(NextJobSequence(from.substr(2)));
    }
    std::string stepped = from;
    while (names.count(stepped)) {
      stepped = std::string("4m").append(NextJobSequence(stepped.substr(2)));
    }
    EXPECT_EQ(sample.NextFree(from), std::optional<std::string>(stepped)) << from;
  }

  // Every mail name taken: none is left, news names still are.
  TakenJobNames full;
  name = "4m0000";
  // The name starts at the value that ends the loop, so the test has to come after the first step.
  // The loop inserts 36 to the power of 4, or 1679616 names, until the sequence wraps back to
  // "0000". NextFree() must then notice that it has come full circle and return nothing instead of
  // searching on.
  do {
    full.Insert(name);
    name = name.substr(0, 2).append(NextJobSequence(name.substr(2)));
  } while (name != "4m0000");
  EXPECT_EQ(full.NextFree("4m1234"), std::nullopt);
  EXPECT_EQ(full.NextFree("4n1234"), std::optional<std::string>("4n1234"));
}

// Compares both files with literals, so a change in header order, spacing or line ends fails here.
// The name 4m2A0F joins the mail prefix to the sequence of JobTime().
TEST_F(SpoolWriterTest, MailJobFilesAreExact) {
  auto writer = NewWriter();
  ASSERT_TRUE(RunJob(*writer, TypicalMail(), {"First line", "", "Last line"}));

  EXPECT_EQ(writer->JobId(), "4m2A0F");
  EXPECT_EQ(SpoolNames(), (std::vector<std::string>{"4m2A0F.DAT", "4m2A0F.XQT"}));
  EXPECT_EQ(Spooled("4m2A0F.XQT"), kMailExecute);
  EXPECT_EQ(Spooled("4m2A0F.DAT"), kMailData);
}

// An rnews batch announces the length of the article in bytes, and a reader finds the end by that
// count alone. The body line "#! rnews 5" can thus stand unchanged inside the article although it
// looks like the start of another one.
TEST_F(SpoolWriterTest, NewsJobIsAnRnewsBatchCountingTheArticleBytes) {
  const std::string article =
      "Path: example!John.Doe\n"
      "From: John.Doe@gate.example.org\n"
      "Date: 16 Dec 26 14:30:15\n"
      "Newsgroups: fido.test\n"
      "Subject: Hello\n"
      "Message-ID: <50F42_2612161430.00000000@gate.example.org>\n"
      "Organization: gate.example.org\n"
      "X-Mailer: Tamsweld0.50Linux/Wuucp0.25\n"
      "X-Files: The Truth is elsewhere\n"
      "\n"
      "Article text\n" +
      std::string(300, 'x') +
      "\n"
      "\n"
      "#! rnews 5\n"
      "last\n";
  // The headers with their closing empty line take 276 bytes and the body 331, of which 301 are
  // the long line and its line feed. The "#! rnews 607" line is not part of the count.
  ASSERT_EQ(article.size(), 607u);  // the literal below is right

  auto writer = NewWriter();
  ASSERT_TRUE(RunJob(*writer, NewsFrom("John.Doe@gate.example.org"),
                     {"Article text", std::string(300, 'x'), "", "#! rnews 5", "last"}));

  EXPECT_EQ(writer->JobId(), "4n2A0F");
  EXPECT_EQ(SpoolNames(), (std::vector<std::string>{"4n2A0F.DAT", "4n2A0F.XQT"}));
  EXPECT_EQ(Spooled("4n2A0F.XQT"), kComment +
                                       "\n"
                                       "U news example\n"
                                       "F D.exampleN2A0F\n"
                                       "I D.exampleN2A0F\n"
                                       "C rnews\n");
  EXPECT_EQ(Spooled("4n2A0F.DAT"), "#! rnews 607\n" + article);
}

// Repeats the exact comparison through LinuxFileSystem, which shows that the temporary execute
// file is gone from the directory once the job is finished. The state file lies in a second
// scratch directory, so it cannot turn up in the listing.
TEST_F(SpoolWriterTest, JobOnTheRealFileSystemLeavesOnlyItsTwoFiles) {
  testing::ScratchDir dir;
  testing::ScratchDir start;
  LinuxFileSystem real;
  auto writer = NewWriter(real, start / "TMMsgId.dat");
  writer->SetSpoolDir(dir.path());
  ASSERT_TRUE(RunJob(*writer, TypicalMail(), {"First line", "", "Last line"}));

  bool ok = false;
  EXPECT_EQ(JobFiles(real.Find(dir.path(), "*", &ok)), (std::vector<std::string>{"4m2A0F.DAT", "4m2A0F.XQT"}));
  EXPECT_EQ(dir.Read("4m2A0F.XQT"), kMailExecute);
  EXPECT_EQ(dir.Read("4m2A0F.DAT"), kMailData);
}

// --- Names taken from the sender's domain.

TEST_F(SpoolWriterTest, SystemNameAndSenderPathFollowTheSendersDomain) {
  // Ten characters over the limit of 30 for a system name, so the expected name is cut to 30. The
  // data file reference uses still less of it, the first 7 characters: "longsystemname" appears
  // there as "D.longsys".
  const std::string long_label(40, 'q');
  struct Case {
    std::string sender;
    std::string system;
    std::string path;      // sender path of the U line and envelope
    std::string path_hdr;  // Path header of a news job
  } cases[] = {
      {"L@A", "A", "L", "A!L"},
      {"L@A.B", "A", "L", "A!L"},
      {"L@A.B.C", "B", "A!L", "B!L"},
      {"L@A.B.C.D", "C", "B!A!L", "C!L"},
      {"ann@mail.longsystemname.org", "longsystemname", "mail!ann", "longsystemname!ann"},
      {"ann@" + long_label + ".org", std::string(30, 'q'), "ann", std::string(30, 'q') + "!ann"},
      {"ann", "fidonet", "ann", "fidonet!ann"},
  };
  auto writer = NewWriter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sender);
    const std::string data_ref = "D." + c.system.substr(0, 7);

    ASSERT_TRUE(RunJob(*writer, MailTo(c.sender, "jane@example.com")));
    // The jobs of all cases pile up in one spool at one clock time, so each gets a later sequence
    // than the one before. It has to be read back from JobId() and cannot be written into the
    // table.
    const std::string seq = writer->JobId().substr(2);
    std::vector<std::string> execute = Lines(Spooled(writer->JobId() + ".XQT"));
    ASSERT_EQ(execute.size(), 6u);
    EXPECT_EQ(execute[2], "U " + c.path + " " + c.system);
    EXPECT_EQ(execute[3], "F " + data_ref + "M" + seq);
    EXPECT_EQ(execute[4], "I " + data_ref + "M" + seq);
    EXPECT_EQ(Lines(Spooled(writer->JobId() + ".DAT"))[0],
              "From " + c.path + " Wed Dec 16 14:30:15 2026 remote from " + c.system);

    ASSERT_TRUE(RunJob(*writer, NewsFrom(c.sender)));
    const std::string news_seq = writer->JobId().substr(2);
    execute = Lines(Spooled(writer->JobId() + ".XQT"));
    ASSERT_EQ(execute.size(), 5u);
    EXPECT_EQ(execute[1], "U news " + c.system);
    EXPECT_EQ(execute[2], "F " + data_ref + "N" + news_seq);
    EXPECT_EQ(Lines(Spooled(writer->JobId() + ".DAT"))[1], "Path: " + c.path_hdr);
  }
}

// --- Cc and Bcc.

TEST_F(SpoolWriterTest, CcAndBccRecipientsFollowOnTheRmailLine) {
  struct Case {
    std::string cc;
    std::string bcc;
    std::string command;
    std::string cc_header;  // empty: none
  } cases[] = {
      {"", "", "C rmail jane@example.com", ""},
      {"a@x.org", "", "C rmail jane@example.com a@x.org", "CC: a@x.org"},
      {"", "b@y.org", "C rmail jane@example.com b@y.org", ""},
      {"a@x.org,c@z.org", "b@y.org", "C rmail jane@example.com b@y.org a@x.org c@z.org",
       "CC: a@x.org,c@z.org"},
      {"a@x.org, c@z.org,", " b@y.org ,d@w.org", "C rmail jane@example.com b@y.org d@w.org a@x.org c@z.org",
       "CC: a@x.org, c@z.org,"},
  };
  auto writer = NewWriter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cc + " / " + c.bcc);
    SpoolHeaders h = MailTo("John.Doe@gate.example.org", "jane@example.com");
    h.Cc = c.cc;
    h.Bcc = c.bcc;
    ASSERT_TRUE(RunJob(*writer, h));
    std::vector<std::string> execute = Lines(Spooled(writer->JobId() + ".XQT"));
    ASSERT_EQ(execute.size(), 6u);
    EXPECT_EQ(execute[5], c.command);

    std::vector<std::string> data = Lines(Spooled(writer->JobId() + ".DAT"));
    std::vector<std::string> cc_lines;
    for (const std::string& line : data) {
      if (line.rfind("CC: ", 0) == 0) cc_lines.push_back(line);
      // A Bcc address may stand in the execute file, where rmail needs it, but not in the data
      // file, which every recipient gets to read.
      EXPECT_EQ(line.find("b@y.org"), std::string::npos) << "a Bcc address shows: " << line;
    }
    EXPECT_EQ(cc_lines, c.cc_header.empty() ? std::vector<std::string>{}
                                             : std::vector<std::string>{c.cc_header});
  }
}

// --- Job names.

TEST(SpoolWriterNameTest, CountsOverDigitsAndCapitalsWithCarry) {
  struct Case {
    std::string from, to;
  } cases[] = {
      {"2A0F", "2A0G"}, {"2A09", "2A0A"}, {"2A0Z", "2A10"}, {"2AZZ", "2B00"},
      {"9ZZZ", "A000"}, {"ZZZZ", "0000"}, {"0000", "0001"},
  };
  for (const Case& c : cases) EXPECT_EQ(NextJobSequence(c.from), c.to) << c.from;
  // The sequence is the hundredths and then the seconds, two hex digits each: 99 is 63 and 59 is
  // 3B, giving "633B". Hours and minutes do not enter, as 14:30:15.42 gives just "2A0F", so the
  // same start value can come round every minute and the writer must expect to find it taken.
  EXPECT_EQ(JobSequence(testing::MakeTime(2026, 1, 1, 4, 0, 0, 59, 99)), "633B");
  EXPECT_EQ(JobSequence(testing::MakeTime(2026, 1, 1, 4, 0, 0, 0, 0)), "0000");
}

// Any one of .XQT, .DAT and .tmp is enough to take a name, since a job needs all three. Mail and
// news names do not block each other. Stepping goes on in base 36 from a hex start: 2A0F is
// followed by 2A0G, and 2A09 by 2A0A.
TEST_F(SpoolWriterTest, ATakenNameIsSkippedForTheNext) {
  struct Case {
    int second;
    std::vector<std::string> present;
    std::string job_id;
  } cases[] = {
      {15, {"4m2A0F.XQT"}, "4m2A0G"},
      {15, {"4m2A0F.DAT"}, "4m2A0G"},
      {15, {"4m2A0F.XQT", "4m2A0G.DAT", "4m2A0H.tmp"}, "4m2A0I"},
      {15, {"4n2A0F.XQT", "4n2A0F.DAT"}, "4m2A0F"},
      {9, {"4m2A09.DAT"}, "4m2A0A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job_id);
    PowerCutFileSystem fs;
    fs.MakeDirectory("/start");
    for (const std::string& name : c.present) fs.PutDurable("/spool/" + name, "foreign");
    LocalTime t = JobTime();
    t.second = c.second;
    clock_.Set(t);
    auto writer = NewWriter(fs);
    ASSERT_TRUE(RunJob(*writer, TypicalMail()));
    EXPECT_EQ(writer->JobId(), c.job_id);
    for (const std::string& name : c.present) EXPECT_EQ(fs.Read("/spool/" + name), "foreign");
    EXPECT_TRUE(fs.Read("/spool/" + c.job_id + ".XQT"));
  }
}

// The name is free when WriteJob() takes it and gets its foreign execute file only afterwards, so
// FinishJob() is the one to find out. It must leave that file alone, move its own data file to the
// next name and write the new name into the F line. The Message-ID stays as it was, hence the
// unchanged kMailData.
TEST_F(SpoolWriterTest, ANameTakenWhileTheJobIsWrittenMovesTheJobToTheNext) {
  auto writer = NewWriter();
  writer->BeginJob(TypicalMail());
  writer->AddHeaderLine(kXMailer);
  writer->AddHeaderLine(SpoolWriter::kXFilesLine);
  ASSERT_TRUE(writer->WriteJob());
  ASSERT_EQ(writer->JobId(), "4m2A0F");
  fs_.PutDurable("/spool/4m2A0F.XQT", "foreign");
  writer->WriteBodyLine("First line");
  writer->WriteBodyLine("");
  writer->WriteBodyLine("Last line");
  ASSERT_TRUE(writer->FinishJob());

  EXPECT_EQ(writer->JobId(), "4m2A0G");
  EXPECT_EQ(SpoolNames(), (std::vector<std::string>{"4m2A0F.XQT", "4m2A0G.DAT", "4m2A0G.XQT"}));
  EXPECT_EQ(Spooled("4m2A0F.XQT"), "foreign");
  EXPECT_EQ(Lines(Spooled("4m2A0G.XQT"))[3], "F D.exampleM2A0G");
  EXPECT_EQ(Spooled("4m2A0G.DAT"), kMailData);
}

// Stepping 999 times from 2A0F leads to 2AS6, so the last place carries many times. The clock
// never moves, and distinct Message-IDs can therefore come only from the number at their end.
TEST_F(SpoolWriterTest, AThousandJobsInOneTickGetDistinctNamesAndMessageIds) {
  auto writer = NewWriter();
  std::set<std::string> ids;
  std::set<std::string> message_ids;
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(RunJob(*writer, TypicalMail(), {std::string("Message ").append(std::to_string(i))}));
    ids.insert(writer->JobId());
    message_ids.insert(writer->headers().MessageIdLine);
  }
  EXPECT_EQ(ids.size(), 1000u);
  EXPECT_EQ(message_ids.size(), 1000u);
  EXPECT_EQ(SpoolNames().size(), 2000u);
  for (const std::string& id : ids) {
    ASSERT_EQ(id.size(), 6u);
    EXPECT_EQ(id.substr(0, 2), "4m");
    for (char c : id.substr(2)) {
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << id;
    }
    std::vector<std::string> execute = Lines(Spooled(id + ".XQT"));
    ASSERT_EQ(execute.size(), 6u) << id;
    EXPECT_EQ(execute[3], "F D.exampleM" + id.substr(2));
    EXPECT_EQ(Spooled(id + ".DAT").rfind("From gate!John.Doe ", 0), 0u) << id;
  }
}

// Both writers share the spool and the state file, and their jobs overlap: both are open at once,
// and the one started second is finished first. Each data file must end with its own writer's line
// and each execute file must name its own recipient. Swapping the roles in round 2 tests the order
// the other way round.
TEST_F(SpoolWriterTest, TwoWritersOnOneDirectoryNeverShareAJob) {
  testing::ScratchDir dir;
  LinuxFileSystem real;
  testing::ScratchDir start;
  auto first = NewWriter(real, start / "TMMsgId.dat");
  auto second = NewWriter(real, start / "TMMsgId.dat");
  first->SetSpoolDir(dir.path());
  second->SetSpoolDir(dir.path());

  // Round 1: the first writer takes its name first; round 2: the second.
  for (int round = 0; round < 2; ++round) {
    SpoolWriter& a = round == 0 ? *first : *second;
    SpoolWriter& b = round == 0 ? *second : *first;
    a.BeginJob(TypicalMail());
    b.BeginJob(MailTo("Ann.Smith@gate.example.org", "bob@example.com"));
    ASSERT_TRUE(a.WriteJob());
    ASSERT_TRUE(b.WriteJob());
    a.WriteBodyLine("from a");
    b.WriteBodyLine("from b");
    ASSERT_TRUE(b.FinishJob());
    ASSERT_TRUE(a.FinishJob());
    ASSERT_NE(a.JobId(), b.JobId());
    EXPECT_NE(a.headers().MessageIdLine, b.headers().MessageIdLine);
    EXPECT_EQ(Lines(dir.Read(a.JobId() + ".DAT")).back(), "from a");
    EXPECT_EQ(Lines(dir.Read(b.JobId() + ".DAT")).back(), "from b");
    EXPECT_EQ(Lines(dir.Read(a.JobId() + ".XQT"))[5], "C rmail jane@example.com");
    EXPECT_EQ(Lines(dir.Read(b.JobId() + ".XQT"))[5], "C rmail bob@example.com");
  }
  bool ok = false;
  // Two rounds with two jobs each and two files per job; a smaller number would mean that one job
  // had overwritten another.
  EXPECT_EQ(JobFiles(real.Find(dir.path(), "*", &ok)).size(), 8u);
}

// --- Message-IDs and dates.

TEST(SpoolWriterTextTest, MessageIdentifierDateLineAndEnvelopeDate) {
  using testing::MakeTime;
  struct Case {
    LocalTime t;
    uint32_t random, number;
    std::string identifier, date_line, ctime;
  } cases[] = {
      {MakeTime(1996, 3, 5, 2, 7, 8, 9, 3), 0, 0, "0093_963578.00000000",
       "Date: 05 Mar 96 07:08:09", "Tue Mar  5 07:08:09 1996"},
      {MakeTime(2000, 12, 31, 0, 23, 59, 59, 99), 30, 0xFFFFFFFF, "303B99_10012312359.FFFFFFFF",
       "Date: 31 Dec 00 23:59:59", "Sun Dec 31 23:59:59 2000"},
      {MakeTime(2001, 1, 1, 1, 0, 0, 0, 0), 0, 1, "0000_11100.00000001",
       "Date: 01 Jan 01 00:00:00", "Mon Jan  1 00:00:00 2001"},
      {MakeTime(2026, 12, 16, 3, 14, 30, 15, 42), 5, 0x2A, "50F42_2612161430.0000002A",
       "Date: 16 Dec 26 14:30:15", "Wed Dec 16 14:30:15 2026"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MessageIdentifier(c.t, c.random, c.number), c.identifier);
    EXPECT_EQ(SpoolDateLine(c.t), c.date_line);
    EXPECT_EQ(CtimeDate(c.t), c.ctime);
  }
}

// BeginJob() alone gives out a number, as no file of these jobs is written. The second run gets a
// new writer but the same state file, so it goes on with 2 where a counter in memory would start
// again at 0.
TEST_F(SpoolWriterTest, MessageIdsDifferInOneHundredthAndAcrossRuns) {
  std::vector<std::string> lines;
  for (int run = 0; run < 2; ++run) {
    auto writer = NewWriter();
    for (int job = 0; job < 2; ++job) {
      writer->BeginJob(TypicalMail());
      lines.push_back(writer->headers().MessageIdLine);
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Message-ID: <50F42_2612161430.00000000@gate.example.org>",
                       "Message-ID: <50F42_2612161430.00000001@gate.example.org>",
                       "Message-ID: <50F42_2612161430.00000002@gate.example.org>",
                       "Message-ID: <50F42_2612161430.00000003@gate.example.org>"}));
  EXPECT_TRUE(reporter_.warnings.empty());
}

// Runs from two start directories, each with its own Message-ID file,
// write into one spool directory: the numbers they give never meet.
TEST_F(SpoolWriterTest, RunsFromTwoStartDirectoriesShareTheNumbersThroughTheSpool) {
  fs_.MakeDirectory("/other");
  auto first = NewWriter(fs_, kStatePath);
  auto second = NewWriter(fs_, "/other/TMMsgId.dat");
  std::set<std::string> lines;
  for (int i = 0; i < 3; ++i) {
    for (SpoolWriter* w : {first.get(), second.get()}) {
      ASSERT_TRUE(RunJob(*w, TypicalMail()));
      lines.insert(w->headers().MessageIdLine);
    }
  }
  EXPECT_EQ(lines.size(), 6u);
  // The first writer gave 0, 2 and 4, the second 1, 3 and 5. The spool file holds the last number
  // given by either, and each start directory's file the last one its own run gave. A writer that
  // looked only at its own file would have repeated the other's numbers.
  EXPECT_EQ(fs_.Read("/spool/TMMsgId.spl"), "00000005\r\n");
  EXPECT_EQ(fs_.Read(kStatePath), "00000004\r\n");
  EXPECT_EQ(fs_.Read("/other/TMMsgId.dat"), "00000005\r\n");
  EXPECT_EQ(reporter_.warnings, std::vector<std::string>{});
}

// --- Hostile values.

struct HostileAddress {
  // Printed in place of the value when a check fails, since many of the values hold control bytes
  // or are hundreds of characters long.
  std::string label;
  std::string value;
};

// Addresses that must not reach an execute file, whose lines are read as commands: a line feed
// would add a line of its own, and a blank, a shell character or a leading hyphen could change the
// rmail command. The rest break the form of an address or exceed a length by one. The value with a
// NUL needs the s suffix, or the string would end at that byte.
std::vector<HostileAddress> HostileAddresses() {
  return {
      {"semicolon", "jane@example.com; rm -rf /"},
      {"pipe", "jane@example.com|mail x"},
      {"ampersand", "jane@example.com&"},
      {"backquote", "`id`@example.com"},
      {"dollar", "$(id)@example.com"},
      {"parentheses", "jane@exam(ple).com"},
      {"angle brackets", "<jane@example.com>"},
      {"single quote", "'jane'@example.com"},
      {"double quote", "\"jane\"@example.com"},
      {"backslash", "ja\\ne@example.com"},
      {"line feed", "jane@example.com\nC rmail evil@example.org"},
      {"carriage return", "jane@example.com\r"},
      {"nul", "jane\0x@example.com"s},
      {"escape", "jane\x1b[2J@example.com"},
      {"tab", "jane@example.com\t"},
      {"del", "jane\x7f@example.com"},
      {"blank", "jane @example.com"},
      {"leading hyphen", "-oQ/tmp@example.com"},
      {"slash", "a/b@example.com"},
      {"two at signs", "jane@evil@example.com"},
      {"8-bit", "j\xe4ne@example.com"},
      {"8-bit domain", "jane@ex\xe4mple.com"},
      {"long local part", std::string(65, 'j') + "@example.com"},
      {"long address", "j@" + std::string(63, 'a') + "." + std::string(63, 'b') + "." +
                           std::string(63, 'c') + "." + std::string(61, 'd')},
      {"long label", "jane@" + std::string(64, 'e') + ".com"},
      {"no at sign", "jane"},
      {"empty local part", "@example.com"},
      {"empty domain", "jane@"},
      {"empty label", "jane@example..com"},
      {"label hyphen", "jane@-example.com"},
      {"underscore in domain", "jane@exa_mple.com"},
      {"empty", ""},
  };
}

// The limits are tested from both sides: 64 characters pass for the local part and 65 do not, 63
// pass for a label and 64 do not. The longest good address has 254 characters, the one in the list
// above 255.
TEST(SpoolWriterAddressTest, AcceptsOnlyOnePlainAddress) {
  for (const std::string& good :
       {"jane@example.com"s, "first.last+tag=x_y-z@sub-domain.example.org"s, "a@b"s,
        "Jane.Doe@EXAMPLE.COM"s, std::string(64, 'j') + "@example.com",
        "j@" + std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') +
            "." + std::string(60, 'd')}) {
    EXPECT_TRUE(SafeForExecuteFile(good)) << good;
  }
  for (const HostileAddress& bad : HostileAddresses()) {
    EXPECT_FALSE(SafeForExecuteFile(bad.value)) << bad.label;
  }
  // A list is not one address. Cc and Bcc texts thus have to be split at their commas before each
  // entry is checked.
  EXPECT_FALSE(SafeForExecuteFile("jane@example.com,evil@example.org"));
}

// One bad address refuses the whole job with EINVAL, even beside a good one in the same list; it
// is neither dropped nor repaired. The refusal comes in WriteJob(), before any file exists. The
// calls that follow must be harmless, so that a caller may still pass the body and learn of the
// failure from FinishJob().
TEST_F(SpoolWriterTest, AMailJobWithAnUnsafeRecipientCcOrBccIsRefused) {
  auto writer = NewWriter();
  for (const HostileAddress& bad : HostileAddresses()) {
    for (int field = 0; field < 3; ++field) {
      SpoolHeaders h = TypicalMail();
      if (field == 0) {
        h.Recipient = bad.value;
      } else {
        // In a list the empty entry means no address at all.
        if (bad.value.empty()) continue;
        (field == 1 ? h.Cc : h.Bcc) = "ok@example.org," + bad.value;
      }
      SCOPED_TRACE(bad.label + (field == 0 ? " as To" : field == 1 ? " in Cc" : " in Bcc"));
      writer->BeginJob(h);
      EXPECT_FALSE(writer->WriteJob());
      EXPECT_EQ(writer->last_error(), EINVAL);
      writer->WriteBodyLine("body");
      EXPECT_FALSE(writer->FinishJob());
      EXPECT_TRUE(SpoolNames().empty());
    }
  }
  SpoolHeaders two = TypicalMail();
  two.Recipient = "jane@example.com,evil@example.org";
  writer->BeginJob(two);
  EXPECT_FALSE(writer->WriteJob());
}

// Unlike a recipient, a sender does not stop the job but is rewritten. In the local part each
// unsuitable byte becomes "_" and the length is cut to 64. The domain ends at the first byte that
// does not belong in one, so "; rm -rf /" falls away, and empty labels and hyphens at the edge of
// a label are dropped. An empty local part becomes "unknown", a missing domain "fidonet".
TEST_F(SpoolWriterTest, AnUnsafeSenderStandsInTheExecuteFileInItsSafeForm) {
  std::string many_labels;
  // Forty labels of 6 characters make an address of 5 + 240 + 11 = 256 characters, two over the
  // limit. The safe form drops one whole label from the left and has 250, which keeps the end of
  // the domain, where the system name is found.
  for (int i = 0; i < 40; ++i) many_labels += "label.";
  struct Case {
    std::string sender;
    std::string safe;
  } cases[] = {
      {"John Doe@example.org", "John_Doe@example.org"},
      {"john@example.org; rm -rf /", "john@example.org"},
      {"john@example.org\nC rmail evil@example.net", "john@example.org"},
      {"jo\rhn@example.org", "jo_hn@example.org"},
      {"jo\0hn@example.org"s, "jo_hn@example.org"},
      {"jo\x1b[2Jhn@example.org", "jo__2Jhn@example.org"},
      {"`id`$(id)|&<>'\"\\@example.org", "_id___id________@example.org"},
      {"-oQ/tmp/x@example.org", "_oQ_tmp_x@example.org"},
      {"john@evil@example.org", "john@evil"},
      {"john@example.org,jane@example.net", "john@example.org"},
      {"john@example.org (John Doe)", "john@example.org"},
      {"<john@example.org>", "_john@example.org"},
      {"j\xe4n@example.org", "j_n@example.org"},
      {"john@ex\xe4mple.org", "john@ex"},
      {"john@-example-.org", "john@example.org"},
      {"john@example..org", "john@example.org"},
      {"john", "john@fidonet"},
      {"", "unknown@fidonet"},
      {"@example.org", "unknown@example.org"},
      {std::string(300, 'x') + "@example.org", std::string(64, 'x') + "@example.org"},
      {"john@" + many_labels + "example.org", "john@" + many_labels.substr(6) + "example.org"},
  };
  auto writer = NewWriter();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.safe);
    ASSERT_TRUE(SafeForExecuteFile(c.safe));  // the table itself
    EXPECT_EQ(SafeSender(c.sender), c.safe);

    ASSERT_TRUE(RunJob(*writer, MailTo(c.sender, "jane@example.com")));
    const std::string execute = Spooled(writer->JobId() + ".XQT");
    const std::string seq = writer->JobId().substr(2);
    // System name and path are taken from the safe form and not from the raw sender, so all the
    // lines of the execute file agree with each other and hold nothing of the original bytes.
    const std::string system = SpoolSystemName(c.safe);
    const std::string data_ref = "D." + system.substr(0, 7) + "M" + seq;
    EXPECT_EQ(execute, "#-f " + c.safe + "\n" + kComment + "\n" + "U " + SpoolSenderPath(c.safe) +
                           " " + system + "\n" + "F " + data_ref + "\n" + "I " + data_ref + "\n" +
                           "C rmail jane@example.com\n");
    // The From header keeps what the user wrote, with control bytes blanked.
    EXPECT_EQ(Lines(Spooled(writer->JobId() + ".DAT"))[1],
              "From: " + BlankControls(c.sender.substr(0, 255)));
  }
}

// A line break inside a value would let it start a header of its own. Each control byte becomes
// one blank, so CR LF leaves two, while tabs and 8-bit characters stay.
TEST_F(SpoolWriterTest, ControlBytesInHeaderValuesBecomeBlanks) {
  SpoolHeaders mail = TypicalMail();
  mail.Subject = "Hi\r\nBcc: evil@example.org";
  mail.Organization = "Org\x1b[31m\x7f";
  mail.ReplyTo = "x@example.org\0y"s;
  mail.Cc = "a@example.org";
  SpoolHeaders news = NewsFrom("John.Doe@gate.example.org");
  news.Newsgroups = "fido.test\nControl: cancel <x@y>";
  // The literal is split before "e" because e is a hex digit and would otherwise be read as part
  // of the escape before it.
  news.Subject = "Tab\there, Gr\xfc\xdf" "e";

  struct Case {
    SpoolHeaders headers;
    std::string extra;
    std::vector<std::string> lines;
  } cases[] = {
      {mail, "X-Test: a\rb",
       {"Subject: Hi  Bcc: evil@example.org", "Organization: Org [31m ",
        "Reply-To: x@example.org y", "X-Test: a b"}},
      {news, "X-Long: " + std::string(300, 'l'),
       {"Newsgroups: fido.test Control: cancel <x@y>", "Subject: Tab\there, Gr\xfc\xdf" "e",
        "X-Long: " + std::string(247, 'l')}},
  };
  auto writer = NewWriter();
  for (const Case& c : cases) {
    writer->BeginJob(c.headers);
    writer->AddHeaderLine(c.extra);
    ASSERT_TRUE(writer->WriteJob());
    writer->WriteBodyLine("body");
    ASSERT_TRUE(writer->FinishJob());
    const std::string data = Spooled(writer->JobId() + ".DAT");
    std::vector<std::string> lines = Lines(data);
    for (const std::string& want : c.lines) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
    }
    EXPECT_EQ(data.find("\nBcc:"), std::string::npos);
    EXPECT_EQ(data.find("\nControl:"), std::string::npos);
    EXPECT_EQ(data.find('\r'), std::string::npos);
    EXPECT_EQ(data.find('\0'), std::string::npos);
  }
}

// --- Failures leave nothing behind.

TEST_F(SpoolWriterTest, AMissingSpoolDirectoryFailsWithoutLeavingAFile) {
  // The trailing slash and the missing parent are both deliberate parts of the path. The error
  // must still be ENOENT after FinishJob(), so later calls do not overwrite the first cause, and
  // the listing of "/" shows that no directory was created on the way.
  for (const SpoolHeaders& h : {TypicalMail(), NewsFrom("John.Doe@gate.example.org")}) {
    auto writer = NewWriter();
    writer->SetSpoolDir("/nowhere/spool/");
    writer->BeginJob(h);
    EXPECT_FALSE(writer->WriteJob());
    EXPECT_EQ(writer->last_error(), ENOENT);
    writer->WriteBodyLine("body");
    EXPECT_FALSE(writer->FinishJob());
    EXPECT_EQ(writer->last_error(), ENOENT);
  }
  EXPECT_EQ(fs_.ListDir("/"), (std::vector<std::string>{"spool", "start"}));
  EXPECT_TRUE(SpoolNames().empty());
  // The writer's own warning says it; the Message-ID file there adds none.
  EXPECT_EQ(reporter_.warnings, std::vector<std::string>{});
}

// The fault is set after WriteJob() has succeeded, so it must surface in FinishJob(), with its own
// error code. The third case blocks the .tmp name, under which the execute file is written before
// it becomes the .XQT. Whichever file fails, both have to go.
TEST_F(SpoolWriterTest, AJobThatCannotBeCompletedIsRemoved) {
  struct Case {
    std::string label;
    void (*fault)(PowerCutFileSystem&);
    int error;
  } cases[] = {
      {"data file full", [](PowerCutFileSystem& fs) { fs.FailAppendsAfter(10, ENOSPC); }, ENOSPC},
      {"execute file full",
       [](PowerCutFileSystem& fs) { fs.FailAppendsAfter(kMailData.size() + 10, ENOSPC); }, ENOSPC},
      {"execute file not allowed",
       [](PowerCutFileSystem& fs) { fs.FailOpenFor("/spool/4m2A0F.tmp", EACCES); }, EACCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PowerCutFileSystem fs;
    fs.MakeDirectory("/spool");
    fs.MakeDirectory("/start");
    auto writer = NewWriter(fs);
    writer->BeginJob(TypicalMail());
    ASSERT_TRUE(writer->WriteJob());
    c.fault(fs);
    writer->WriteBodyLine("First line");
    writer->WriteBodyLine("");
    writer->WriteBodyLine("Last line");
    EXPECT_FALSE(writer->FinishJob());
    EXPECT_EQ(writer->last_error(), c.error);
    EXPECT_TRUE(JobFiles(fs.ListDir("/spool")).empty());
  }
}

// Until FinishJob() a job consists of its data file alone. The next BeginJob() or the destructor
// must remove it, or it would stay as a .DAT without a command.
TEST_F(SpoolWriterTest, AnUnfinishedJobIsRemovedByTheNextJobOrTheWritersEnd) {
  auto writer = NewWriter();
  writer->BeginJob(TypicalMail());
  ASSERT_TRUE(writer->WriteJob());
  EXPECT_EQ(SpoolNames(), (std::vector<std::string>{"4m2A0F.DAT"}));
  ASSERT_TRUE(RunJob(*writer, TypicalMail(), {"First line", "", "Last line"}));
  EXPECT_EQ(SpoolNames(), (std::vector<std::string>{"4m2A0F.DAT", "4m2A0F.XQT"}));
  // The abandoned job's name is free again and is reused, but its Message-ID number is not: the
  // expected text is kMailData with the eight zeros replaced by 00000001.
  EXPECT_EQ(Spooled("4m2A0F.DAT"), kMailData.substr(0, kMailData.find("00000000")) + "00000001" +
                                       kMailData.substr(kMailData.find("00000000") + 8));

  writer->BeginJob(TypicalMail());
  ASSERT_TRUE(writer->WriteJob());
  EXPECT_EQ(SpoolNames().size(), 3u);
  writer.reset();
  EXPECT_EQ(SpoolNames(), (std::vector<std::string>{"4m2A0F.DAT", "4m2A0F.XQT"}));
}

// --- Leftovers of stopped runs.

// Everything a run stopped at some point of a job can leave, beside what
// must stay: a job a live run holds (its data file locked by a descriptor
// of the test's own), complete jobs, a pending job, files of other names.
TEST_F(SpoolWriterTest, SweepRemovesOnlyTheUnlockedLeftoversOfStoppedRuns) {
  testing::ScratchDir dir;
  testing::ScratchDir start;
  LinuxFileSystem real;
  auto writer = NewWriter(real, start / "TMMsgId.dat");
  writer->SetSpoolDir(dir.path());
  for (const char* name :
       {"4m0001.DAT",                                // killed before its execute file
        "4m0002.DAT", "4m0002.XQT",                  // complete
        "4m0003.tmp",                                // its data file already gone
        "4m0004.DAT", "4m0004.tmp",                  // a live run writes it
        "4m0005.DAT", "4m0005.tmp",                  // pending in a journal
        "4n0006.XQT", "4n0006.tmp",                  // the UUCP package took the data
        "4m0007.DAT", "4m0007.XQT", "4m0007.tmp",    // killed after the link
        "4m0009.dat", "4m00a1.DAT", "4mABC.DAT", "4x0001.DAT", "4m0001.DAT.old",
        "C.exampleN0001", "TMMsgId.spl"}) {
    // The content does not matter, as the sweep goes by names and locks. The names after 4m0007
    // each miss the pattern in one point, such as a lowercase extension or digit, three digits
    // instead of four, another prefix or a further suffix, and must stay.
    dir.Write(name, "bytes");
  }
  // A flock belongs to the opened file and not to the process, so this descriptor shuts out the
  // writer's own one although both live in the same test. That lets it stand in for another run.
  int live = open((dir / "4m0004.DAT").c_str(), O_RDWR);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX), 0);

  std::vector<std::string> removed = writer->SweepLeftovers({"4m0005"});
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{"4m0001.DAT", "4m0003.tmp", "4m0007.tmp",
                                                "4n0006.tmp"}));
  bool ok = false;
  EXPECT_EQ(real.Find(dir.path(), "*", &ok),
            (std::vector<std::string>{"4m0001.DAT.old", "4m0002.DAT", "4m0002.XQT", "4m0004.DAT",
                                      "4m0004.tmp", "4m0005.DAT", "4m0005.tmp", "4m0007.DAT",
                                      "4m0007.XQT",
                                      "4m0009.dat", "4m00a1.DAT", "4mABC.DAT", "4n0006.XQT",
                                      "4x0001.DAT", "C.exampleN0001", "TMMsgId.spl"}));

  // The live run is gone: its job is a leftover now.
  close(live);
  // This time nothing is named as pending, so 4m0005 loses its protection together with 4m0004.
  // Neither closing a file nor an earlier sweep shields a job; each sweep decides anew.
  removed = writer->SweepLeftovers({});
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed,
            (std::vector<std::string>{"4m0004.DAT", "4m0004.tmp", "4m0005.DAT", "4m0005.tmp"}));
}

// Before FinishJob() the directory holds a .DAT without an .XQT, which looks just like the file of
// a killed run. The lock held by the writing run is all that tells them apart. After FinishJob()
// the pair is complete and the second sweep has no reason to touch it.
TEST_F(SpoolWriterTest, ASweepByAnotherRunLeavesAJobInProgressAlone) {
  testing::ScratchDir dir;
  testing::ScratchDir start;
  LinuxFileSystem real;
  auto writing = NewWriter(real, start / "TMMsgId.dat");
  auto sweeping = NewWriter(real, start / "TMMsgId.dat");
  writing->SetSpoolDir(dir.path());
  sweeping->SetSpoolDir(dir.path());
  writing->BeginJob(TypicalMail());
  writing->AddHeaderLine(kXMailer);
  writing->AddHeaderLine(SpoolWriter::kXFilesLine);
  ASSERT_TRUE(writing->WriteJob());
  for (const char* line : {"First line", "", "Last line"}) writing->WriteBodyLine(line);
  EXPECT_EQ(sweeping->SweepLeftovers({}), std::vector<std::string>{});
  ASSERT_TRUE(writing->FinishJob());
  EXPECT_EQ(dir.Read("4m2A0F.DAT"), kMailData);
  EXPECT_EQ(sweeping->SweepLeftovers({}), std::vector<std::string>{});
  bool ok = false;
  EXPECT_EQ(JobFiles(real.Find(dir.path(), "*", &ok)),
            (std::vector<std::string>{"4m2A0F.DAT", "4m2A0F.XQT"}));
}

// A sweep of another run that comes between the creation of a fresh data
// file and its lock takes it for a leftover and removes it; the writer must
// notice, or its job would appear without a data file.
TEST_F(SpoolWriterTest, ADataFileSweptBeforeItWasLockedMovesTheJobOn) {
  testing::ScratchDir dir;
  testing::ScratchDir start;
  LinuxFileSystem real;
  auto sweeping = NewWriter(real, start / "TMMsgId.dat");
  sweeping->SetSpoolDir(dir.path());
  std::vector<std::string> swept;
  class SweepAfterCreate : public FileSystemWrapper {
   public:
    SweepAfterCreate(FileSystem& target, std::function<void()> sweep)
        : FileSystemWrapper(target), sweep_(std::move(sweep)) {}
    std::unique_ptr<OutputFile> CreateExclusive(const std::string& path,
                                                int* error = nullptr) override {
      std::unique_ptr<OutputFile> file = target().CreateExclusive(path, error);
      // The exchange empties sweep_ before the call, so the sweep runs after the first .DAT only.
      // Otherwise the data file made under the next name would be swept as well, and the job could
      // never settle.
      if (file && path.ends_with(".DAT") && sweep_) std::exchange(sweep_, nullptr)();
      return file;
    }

   private:
    std::function<void()> sweep_;
  } fs(real, [&] { swept = sweeping->SweepLeftovers({}); });
  auto writing = NewWriter(fs, start / "TMMsgId.dat");
  writing->SetSpoolDir(dir.path());
  ASSERT_TRUE(RunJob(*writing, TypicalMail(), {"First line", "", "Last line"}));
  // The sweep did remove the first file, so the move to 4m2A0G is the writer's answer to that loss
  // and not to a name that was taken.
  EXPECT_EQ(swept, std::vector<std::string>{"4m2A0F.DAT"});
  EXPECT_EQ(writing->JobId(), "4m2A0G");
  bool ok = false;
  EXPECT_EQ(JobFiles(real.Find(dir.path(), "*", &ok)),
            (std::vector<std::string>{"4m2A0G.DAT", "4m2A0G.XQT"}));
  EXPECT_EQ(Lines(dir.Read("4m2A0G.DAT")).back(), "Last line");
}

// Once a writer has swept, it knows the temporary files without a data
// file from the sweep's listing (no run leaves a new one): those it had to
// leave, a job pending in this start directory's journal and one staged by
// a run of another start directory, still take their names.
TEST_F(SpoolWriterTest, TemporaryFilesASweepLeftKeepTheirNames) {
  // Two lone .tmp files that a sweep would normally remove. The first is kept because it is passed
  // as pending, the second because the TMStaged file names it. With 2A0F and 2A0G both taken, the
  // new job has to become 2A0H.
  fs_.PutDurable("/spool/4m2A0F.tmp", "pending here");
  fs_.PutDurable("/spool/4m2A0G.tmp", "staged elsewhere");
  fs_.PutDurable("/spool/TMStaged.0123456789ABCDEF", "4m2A0G\n");
  auto writer = NewWriter();
  EXPECT_EQ(writer->SweepLeftovers({"4m2A0F"}), std::vector<std::string>{});
  ASSERT_TRUE(RunJob(*writer, TypicalMail()));
  EXPECT_EQ(writer->JobId(), "4m2A0H");
  EXPECT_EQ(Spooled("4m2A0F.tmp"), "pending here");
  EXPECT_EQ(Spooled("4m2A0G.tmp"), "staged elsewhere");
  EXPECT_EQ(SpoolNames(), (std::vector<std::string>{"4m2A0F.tmp", "4m2A0G.tmp", "4m2A0H.DAT",
                                                    "4m2A0H.XQT", "TMStaged.0123456789ABCDEF"}));
}

// After its sweep a writer takes execute files from the listing: one that
// was there is passed over without asking, one that appears later (its
// reader took the data file first) is met by the no-replace rename, and
// the block's job moves on to a free name.
TEST_F(SpoolWriterTest, ExecuteFilesAfterTheSweepAreListedOrMetByTheRename) {
  // The two files differ only in when they appear. 4m2A0F is in the sweep's listing, so the job
  // starts at 4m2A0G; the file of that name comes too late for the listing and is found only when
  // the job is committed. The job then moves to 4m2A0H and its F line must follow.
  fs_.PutDurable("/spool/4m2A0F.XQT", "there before");
  auto writer = NewWriter();
  EXPECT_EQ(writer->SweepLeftovers({}), std::vector<std::string>{});
  fs_.PutDurable("/spool/4m2A0G.XQT", "came after");
  writer->SetBlockMode(true);
  ASSERT_TRUE(RunJob(*writer, TypicalMail(), {"First line", "", "Last line"}));
  EXPECT_EQ(writer->JobId(), "4m2A0G");
  // The moved job is staged again under its new name, and goes with the
  // next commit, as a packet's end commits a block until none is left.
  for (int commits = 0; commits < 2 && writer->StagedCount() > 0; ++commits) {
    ASSERT_TRUE(writer->MakeStagedDurable());
    ASSERT_TRUE(writer->CommitStaged());
  }
  EXPECT_EQ(writer->StagedCount(), 0u);
  EXPECT_EQ(Spooled("4m2A0F.XQT"), "there before");
  EXPECT_EQ(Spooled("4m2A0G.XQT"), "came after");
  EXPECT_EQ(JobFiles(fs_.ListDir("/spool")),
            (std::vector<std::string>{"4m2A0F.XQT", "4m2A0G.XQT", "4m2A0H.DAT", "4m2A0H.XQT"}));
  EXPECT_EQ(Lines(Spooled("4m2A0H.XQT"))[3], "F D.exampleM2A0H");
  EXPECT_EQ(Spooled("4m2A0H.DAT"), kMailData);
}

// A failed job whose temporary file the system refuses to remove leaves
// its data file beside it: a temporary file alone would be one no writer
// that has swept expects, and the pair is a leftover like any other.
TEST_F(SpoolWriterTest, ATemporaryFileThatCannotBeRemovedKeepsItsDataFile) {
  testing::ScratchDir dir;
  testing::ScratchDir start;
  LinuxFileSystem real;
  FaultFileSystem fs(real);
  fs.FailAppendsAfter("4m2A0F.tmp", 10);
  // Removing starts to fail only at the moment the append fails, so the job runs normally up to
  // that point and the refusal hits its clean-up. It stays in force while the writer is destroyed,
  // so the destructor cannot remove the files either.
  fs.before_failing_append = [&fs] { fs.FailRemoves(true); };
  auto writer = NewWriter(fs, start / "TMMsgId.dat");
  writer->SetSpoolDir(dir.path());
  EXPECT_FALSE(RunJob(*writer, TypicalMail()));
  writer.reset();
  fs.FailRemoves(false);
  bool ok = false;
  EXPECT_EQ(JobFiles(real.Find(dir.path(), "*", &ok)),
            (std::vector<std::string>{"4m2A0F.DAT", "4m2A0F.tmp"}));
  auto sweeping = NewWriter(real, start / "TMMsgId.dat");
  sweeping->SetSpoolDir(dir.path());
  // The result is not sorted here, so the order counts: the temporary file goes before its data
  // file. A sweep stopped between the two leaves a lone .DAT, which the next sweep takes, and not
  // a lone .tmp.
  EXPECT_EQ(sweeping->SweepLeftovers({}), (std::vector<std::string>{"4m2A0F.tmp", "4m2A0F.DAT"}));
}

// A block made durable but not committed when its run stopped: only the
// run's own start directory, through its journal, knows whether the block
// was recorded, so a run of another start directory must leave it alone.
TEST_F(SpoolWriterTest, AStoppedBlockIsLeftToItsOwnStartDirectory) {
  testing::ScratchDir dir;
  testing::ScratchDir start_a;
  testing::ScratchDir start_b;
  LinuxFileSystem real;
  std::vector<std::pair<std::string, std::string>> links;
  {
    auto stopped = NewWriter(real, start_a / "TMMsgId.dat");
    stopped->SetSpoolDir(dir.path());
    stopped->SetBlockMode(true);
    ASSERT_TRUE(RunJob(*stopped, TypicalMail()));
    ASSERT_TRUE(RunJob(*stopped, NewsFrom("John.Doe@gate.example.org")));
    ASSERT_TRUE(stopped->MakeStagedDurable());
    // The pairs of temporary and final path have to be copied out while the writer exists; they
    // are what a journal would hand to the next run. The destructor releases the locks but leaves
    // a staged, durable block in place, unlike an unfinished job.
    links = stopped->StagedLinks();
  }  // its locks go with it
  ASSERT_EQ(links.size(), 2u);
  auto other = NewWriter(real, start_b / "TMMsgId.dat");
  other->SetSpoolDir(dir.path());
  EXPECT_EQ(other->SweepLeftovers({}), std::vector<std::string>{});

  auto again = NewWriter(real, start_a / "TMMsgId.dat");
  again->SetSpoolDir(dir.path());
  again->SetBlockMode(true);
  // A new writer takes over the recorded pairs one by one and then commits them as if it had
  // staged them itself. Adopting a pair again after the commit reports kComplete, so a run that
  // stops in the middle of this can simply repeat it.
  for (const auto& [temp, target] : links) {
    EXPECT_EQ(again->AdoptStaged(temp, target), SpoolWriter::Adoption::kStaged);
  }
  ASSERT_TRUE(again->CommitStaged());
  EXPECT_EQ(again->StagedCount(), 0u);
  EXPECT_EQ(again->AdoptStaged(links[0].first, links[0].second),
            SpoolWriter::Adoption::kComplete);
  bool ok = false;
  EXPECT_EQ(real.Find(dir.path(), "*", &ok),
            (std::vector<std::string>{"4m2A0F.DAT", "4m2A0F.XQT", "4n2A0F.DAT", "4n2A0F.XQT",
                                      "TMMsgId.spl"}));
}

// --- Power cuts.

// A mail job and a news job, as one run writes them.
bool WriteTwoJobs(FileSystem& fs, Clock& clock, Random& random, Reporter& reporter) {
  // The writer is local, so its destructor has run by the time the function returns or an
  // exception leaves it. The steps counted by the power cut test therefore include the clean-up.
  // If the mail job fails, the news job is not started.
  SpoolWriter writer(fs, clock, random, reporter, kStatePath);
  writer.ResetSpool();
  writer.SetSpoolDir("/spool/");
  return RunJob(writer, TypicalMail(), {"First line", "", "Last line"}) &&
         RunJob(writer, NewsFrom("John.Doe@gate.example.org"), {"Article text"});
}

// uuxqt may have run a job already, so a committed job must survive a power
// cut: a later run would not write it again.
TEST_F(SpoolWriterTest, ABlockOfJobsIsDurableOnceCommitted) {
  PowerCutFileSystem fs;
  fs.MakeDirectory("/start");
  fs.MakeDirectory("/spool");
  auto writer = NewWriter(fs);
  writer->SetBlockMode(true);
  ASSERT_TRUE(RunJob(*writer, TypicalMail(), {"First line", "", "Last line"}));
  ASSERT_TRUE(RunJob(*writer, NewsFrom("John.Doe@gate.example.org"), {"Article text"}));
  EXPECT_EQ(writer->StagedCount(), 2u);
  // Staged jobs are not there for uuxqt yet.
  EXPECT_EQ(JobFiles(fs.ListDir("/spool")),
            (std::vector<std::string>{"4m2A0F.DAT", "4m2A0F.tmp", "4n2A0F.DAT", "4n2A0F.tmp"}));
  // The order matters: the contents have to be on disk before the rename shows the job to uuxqt,
  // or a power cut could leave a visible job with missing text. The cut below comes right after
  // the commit, and nothing of the block may be lost.
  ASSERT_TRUE(writer->MakeStagedDurable());
  ASSERT_TRUE(writer->CommitStaged());
  EXPECT_EQ(writer->StagedCount(), 0u);
  fs.PowerCut();
  EXPECT_EQ(JobFiles(fs.ListDir("/spool")),
            (std::vector<std::string>{"4m2A0F.DAT", "4m2A0F.XQT", "4n2A0F.DAT", "4n2A0F.XQT"}));
  EXPECT_EQ(fs.Read("/spool/4m2A0F.DAT"), std::optional<std::string>(kMailData));
  EXPECT_EQ(Lines(*fs.Read("/spool/4n2A0F.XQT")).back(), "C rnews");
}

// An undisturbed run first supplies the expected files and the number of steps; then the same two
// jobs are repeated once for each step, with the cut at that step. The clock and random source
// stand still, so a surviving file must equal its counterpart byte for byte.
TEST_F(SpoolWriterTest, APowerCutAtAnyStepLeavesOnlyCompleteJobs) {
  std::map<std::string, std::string> complete;
  uint64_t steps = 0;
  {
    PowerCutFileSystem fs;
    fs.MakeDirectory("/spool");
    fs.MakeDirectory("/start");
    ASSERT_TRUE(WriteTwoJobs(fs, clock_, random_, reporter_));
    steps = fs.steps();
    // Guards against a loop that tests next to nothing, should the file system stop counting its
    // steps.
    ASSERT_GT(steps, 20u);
    for (const std::string& name : JobFiles(fs.ListDir("/spool"))) complete[name] = *fs.Read("/spool/" + name);
  }
  ASSERT_EQ(complete.size(), 4u);

  for (uint64_t cut = 1; cut <= steps; ++cut) {
    SCOPED_TRACE("power cut at step " + std::to_string(cut));
    PowerCutFileSystem fs;
    fs.MakeDirectory("/spool");
    fs.MakeDirectory("/start");
    fs.CutAtStep(cut);
    bool cut_happened = false;
    try {
      WriteTwoJobs(fs, clock_, random_, reporter_);
    } catch (const PowerCutNow&) {
      cut_happened = true;
    }
    // The jobs must not get through when a cut is due within the counted steps. If they did, the
    // checks below would look at an ordinary run and prove nothing.
    ASSERT_TRUE(cut_happened);
    fs.PowerCut();

    std::vector<std::string> names = JobFiles(fs.ListDir("/spool"));
    for (const std::string& name : names) {
      // A name from outside the finished run, such as a .tmp, counts as left behind even if its
      // content is whole. Cutting 4 characters off the name gives the job, whose other file must
      // then be there as well.
      ASSERT_TRUE(complete.count(name)) << "left behind: " << name;
      EXPECT_EQ(*fs.Read("/spool/" + name), complete[name]) << name;
      std::string job = name.substr(0, name.size() - 4);
      EXPECT_TRUE(std::count(names.begin(), names.end(), job + ".XQT") &&
                  std::count(names.begin(), names.end(), job + ".DAT"))
          << "half a job: " << name;
    }

    // The next run writes its job beside whatever survived.
    auto writer = NewWriter(fs);
    ASSERT_TRUE(RunJob(*writer, TypicalMail()));
    // Exactly two more files: the new job finds a free name, whatever the cut left, and neither
    // replaces nor removes a job that survived.
    EXPECT_EQ(JobFiles(fs.ListDir("/spool")).size(), names.size() + 2);
  }
}

}  // namespace
}  // namespace tarnmere
