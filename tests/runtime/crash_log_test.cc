/*
 * Checks a crash report from both ends: DescribeFailure turns an exception into a CrashFailure,
 * and CrashLog::Report turns such a record into text in Errors.elg and on the console. The lookups
 * for the single texts are tested on their own in between. Clock and program path are faked so
 * that the report can be compared byte for byte, while the log is a real file in a scratch
 * directory.
 */
#include "runtime/crash_log.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <new>
#include <regex>
#include <stdexcept>

#include "runtime/run_failure.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using testing::ScratchDir;

// The crash log lives in the current directory.
class InDirectory {
 public:
  explicit InDirectory(const std::string& dir) : old_(std::string(4096, '\0')) {
    if (getcwd(old_.data(), old_.size()) == nullptr) old_ = "/";
    old_.resize(old_.find('\0'));
    EXPECT_EQ(chdir(dir.c_str()), 0);
  }
  // The working directory belongs to the whole process; without the way back, later tests would
  // start in the directory of this one.
  ~InDirectory() { EXPECT_EQ(chdir(old_.c_str()), 0); }

 private:
  std::string old_;
};

class PathProcess : public testing::FakeProcess {
 public:
  std::string ProgramPath() override { return "/opt/tarnmere/bin/fernwick"; }
};

// Friday 5 March 2027, 00:05:17.
LocalTime EarlyMorning() { return testing::MakeTime(2027, 3, 5, 5, 0, 5, 17); }

TEST(CrashLogTest, ReportBytesInFileAndOnConsole) {
  ScratchDir dir;
  // Declared after dir and so destroyed before it: the process has left the directory by the time
  // dir's destructor runs.
  InDirectory in(dir.path());
  StringSink sink;
  Console console(sink, false);
  LinuxFileSystem fs;
  FixedClock clock(EarlyMorning());
  PathProcess process;
  CrashLog log(fs, clock, console, process);
  CrashFailure f;
  f.code = 101;
  f.location = "0001:BEEF";
  f.error_class = 1;
  f.remedy = 4;
  f.locus = 2;
  // Leaves the cursor in mid-line. Report has to begin with a line end, or its first line would be
  // glued to this text.
  console.Write("half a status line");
  log.Report(f);
  clock.Set(testing::TestTime());
  // Zero stands for no information: the second report must drop the Class, Remedy and Locus lines,
  // not print them empty.
  f.error_class = f.remedy = f.locus = 0;
  f.code = 103;
  log.Report(f);

  // Lines in the file end in CR LF, those on the console in LF. Day and month are not padded, but
  // hour, minute and second are filled with a blank to two places: 00:05:17 becomes " 0: 5:17".
  const std::string first =
      "*************************************************\r\n"
      "Crash on the 5/3/2027 at  0: 5:17\r\n"
      "Program responsible: /opt/tarnmere/bin/fernwick\r\n"
      "Runtime Error 101 occured at $0001:BEEF\r\n"
      "Error : Disk Write Error\r\n"
      "Class : Out of resource\r\n"
      "Remedy: Abort with cleanup\r\n"
      "Locus : Block device\r\n";
  const std::string second =
      "*************************************************\r\n"
      "Crash on the 16/12/2026 at  9: 5: 7\r\n"
      "Program responsible: /opt/tarnmere/bin/fernwick\r\n"
      "Runtime Error 103 occured at $0001:BEEF\r\n"
      "Error : File Not Open\r\n";
  EXPECT_EQ(dir.Read("Errors.elg"),
            std::string(CrashLog::kComponentLine) + "\r\n" + first + second);
  // The console gets no star line, date or program path. A line end before and after each report
  // makes the two blank lines between them.
  EXPECT_EQ(sink.text,
            "half a status line\n"
            "Runtime Error 101 occured at $0001:BEEF\n"
            "Error : Disk Write Error\n"
            "Class : Out of resource\n"
            "Remedy: Abort with cleanup\n"
            "Locus : Block device\n"
            "\n"
            "\n"
            "Runtime Error 103 occured at $0001:BEEF\n"
            "Error : File Not Open\n"
            "\n");
}

// Two fallbacks must stay apart: gaps such as 14 or 81 give "Reserved", while 91, 107, 210 or a
// negative code give the unknown text.
TEST(CrashLogTest, ErrorTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {0, "No error"},
      {2, "Error : File not found"},
      {55, "Error : Network adapter error (netwerk device no longer exists)"},
      {103, "Error : File Not Open"},
      {106, "Error : Invalid Numeric Format"},
      {162, "Error : Hardware Failure"},
      {203, "Error : Heap overflow error"},
      {209, "Error : Overlay file read error"},
      {14, "Error : Reserved"},
      {37, "Error : Reserved"},
      {39, "Error : Reserved"},
      {45, "Error : Reserved"},
      {49, "Error : Reserved"},
      {73, "Error : Reserved"},
      {79, "Error : Reserved"},
      {81, "Error : Reserved"},
      {91, "Error : An unknown Runtime error has occured"},
      {99, "Error : An unknown Runtime error has occured"},
      {107, "Error : An unknown Runtime error has occured"},
      {210, "Error : An unknown Runtime error has occured"},
      {kUnhandledException, "Error : An unknown Runtime error has occured"},
      {-1, "Error : An unknown Runtime error has occured"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
}

// The texts cover 1 to 13 for the class, 1 to 7 for the remedy and 1 to 5 for the locus. Zero,
// negative values and the first value past the end give an empty string.
TEST(CrashLogTest, ClassRemedyAndLocusTextsOnlyForTheirValues) {
  EXPECT_EQ(ClassText(1), "Class : Out of resource");
  EXPECT_EQ(ClassText(7), "Class : Application program error");
  EXPECT_EQ(ClassText(13), "Class : Unknown");
  EXPECT_EQ(RemedyText(1), "Remedy: Retry");
  EXPECT_EQ(RemedyText(7), "Remedy: Retry after action taken");
  EXPECT_EQ(LocusText(1), "Locus : Unknown");
  EXPECT_EQ(LocusText(5), "Locus : Memory");
  for (int v : {0, -1}) {
    EXPECT_EQ(ClassText(v), "");
    EXPECT_EQ(RemedyText(v), "");
    EXPECT_EQ(LocusText(v), "");
  }
  EXPECT_EQ(ClassText(14), "");
  EXPECT_EQ(RemedyText(8), "");
  EXPECT_EQ(LocusText(6), "");
}

// make_exception_ptr stores a copy typed as E, so a case keeps its own exception type without a
// throw here, and an int or a double works too.
template <typename E>
CrashFailure Describe(const E& e) {
  return DescribeFailure(std::make_exception_ptr(e));
}

// The errno can outweigh the kind of failure: kDiskWriteError gives 101 with ENOSPC, but 5 with
// EACCES and 2 with ENOENT. With errno 0 the class, remedy and locus stay 0 and the description
// gets no system text after the operation.
TEST(CrashLogTest, FailuresBecomeCodesAndErrorInformation) {
  struct Case {
    const char* label;
    CrashFailure got;
    int code, error_class, remedy, locus;
    const char* description;
  } cases[] = {
      {"disk full", Describe(RunFailure(kDiskWriteError, ENOSPC, "activity log")), 101, 1, 4, 2,
       "activity log: No space left on device"},
      {"read error", Describe(RunFailure(kDiskReadError, EIO, "read in/a.pkt")), 100, 5, 4, 2,
       "read in/a.pkt: Input/output error"},
      {"access denied", Describe(RunFailure(kDiskWriteError, EACCES, "create marker x")), 5, 3,
       3, 2, "create marker x: Permission denied"},
      {"missing directory", Describe(RunFailure(kDiskWriteError, ENOENT, "create marker y")), 2,
       8, 3, 2, "create marker y: No such file or directory"},
      {"too many files", Describe(RunFailure(kDiskReadError, EMFILE, "open")), 4, 1, 4, 1,
       "open: Too many open files"},
      {"no system error", Describe(RunFailure(kFileNotOpen, 0, "soup file")), 103, 0, 0, 0,
       "soup file"},
      {"memory", Describe(std::bad_alloc()), 203, 1, 4, 5, "out of memory"},
      {"range", Describe(std::out_of_range("vector")), 201, 4, 4, 1,
       "unexpected exception: vector"},
      {"other", Describe(std::runtime_error("boom")), kUnhandledException, 4, 4, 1,
       "unexpected exception: boom"},
      {"not an exception class", Describe(42), kUnhandledException, 4, 4, 1,
       "unexpected exception of unknown type"},
  };
  std::regex location("[0-9A-F]{4}:[0-9A-F]{4}");
  for (const auto& c : cases) {
    EXPECT_EQ(c.got.code, c.code) << c.label;
    EXPECT_EQ(c.got.error_class, c.error_class) << c.label;
    EXPECT_EQ(c.got.remedy, c.remedy) << c.label;
    EXPECT_EQ(c.got.locus, c.locus) << c.label;
    EXPECT_EQ(c.got.description, c.description) << c.label;
    EXPECT_TRUE(std::regex_match(c.got.location, location)) << c.label << " " << c.got.location;
  }
}

// The first group tells the kind of exception: 0001 RunFailure, 0002 bad_alloc, 0003 another
// standard exception, 0004 any other type. The rest depends on the operation text, so the same
// failure gives the same location again.
TEST(CrashLogTest, LocationNamesKindAndOperation) {
  std::string a = Describe(RunFailure(kDiskWriteError, ENOSPC, "activity log")).location;
  EXPECT_EQ(a.substr(0, 5), "0001:");
  EXPECT_EQ(Describe(RunFailure(kDiskWriteError, ENOSPC, "activity log")).location, a);
  EXPECT_NE(Describe(RunFailure(kDiskWriteError, ENOSPC, "write soup/mail.msg")).location, a);
  EXPECT_EQ(Describe(std::bad_alloc()).location.substr(0, 5), "0002:");
  EXPECT_EQ(Describe(std::logic_error("x")).location.substr(0, 5), "0003:");
  EXPECT_EQ(Describe(3.5).location.substr(0, 5), "0004:");
}

}  // namespace
}  // namespace tarnmere
