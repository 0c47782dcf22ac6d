/*
 * Turns the exception that ended a run into a report for a file and the console. DescribeFailure
 * picks the failure code and the class, remedy and locus numbers, from the errno table where an
 * operating-system error is known, and the description is hashed into the location. ReportText
 * looks the numbers up in the text tables and builds lines ending in CR LF. CrashLog::Report first
 * appends that text to the file under a lock and then shows its failure lines on the console.
 */
#include "runtime/crash_log.h"

#include <errno.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <system_error>

#include "runtime/run_failure.h"

namespace tarnmere {

namespace {

struct CodeText {
  int code;
  const char* text;
};

// ErrorText searches by code, so gaps are allowed and the first of two equal codes would win. Code
// 217 has no row and gets the general text.
constexpr CodeText kErrorTexts[] = {
    {0, "No error"},
    {1, "Error : Invalid function"},
    {2, "Error : File not found"},
    {3, "Error : Path not found"},
    {4, "Error : Too many open files"},
    {5, "Error : File access denied"},
    {6, "Error : Invalid file handle"},
    {7, "Error : Memory control blocks destroyed"},
    {8, "Error : Insufficient memory"},
    {9, "Error : Invalid memory block address"},
    {10, "Error : Invalid environment"},
    {11, "Error : Invalid format"},
    {12, "Error : Invalid file access code"},
    {13, "Error : Invalid data"},
    {15, "Error : Invalid drive"},
    {16, "Error : Cannot to remove current directory"},
    {17, "Error : Cannot rename across drives"},
    {18, "Error : No more files"},
    {19, "Error : Disk write-protected"},
    {20, "Error : Unkown unit"},
    {21, "Error : Drive not ready"},
    {22, "Error : Unkown command"},
    {23, "Error : CRC error"},
    {24, "Error : Bad request structure length"},
    {25, "Error : Seek error"},
    {26, "Error : Unknown media type"},
    {27, "Error : Sector not found"},
    {28, "Error : Out of paper"},
    {29, "Error : Write fault"},
    {30, "Error : Read fault"},
    {31, "Error : General failure"},
    {32, "Error : Sharing violation"},
    {33, "Error : Lock violation"},
    {34, "Error : Invalid disk change"},
    {35, "Error : FCB unavailable"},
    {36, "Error : Sharing buffer overflow"},
    {38, "Error : Unable to complete file operation"},
    {50, "Error : Network request not supported"},
    {51, "Error : Remote computer not listening"},
    {52, "Error : Duplicate name on network"},
    {53, "Error : Network name not found"},
    {54, "Error : Network busy"},
    {55, "Error : Network adapter error (netwerk device no longer exists)"},
    {56, "Error : Net BIOS command limit exceeded"},
    {57, "Error : Network adapter error"},
    {58, "Error : Incorrect network response"},
    {59, "Error : Unexpected network error"},
    {60, "Error : Incompatible remote adapter"},
    {61, "Error : Print queue full"},
    {62, "Error : Not enough space for print file"},
    {63, "Error : Print file deleted"},
    {64, "Error : Network name deleted"},
    {65, "Error : Access denied"},
    {66, "Error : Network device type incorrect"},
    {67, "Error : Network name not found"},
    {68, "Error : Network name limit exceeded"},
    {69, "Error : Net BIOS session limit exceeded"},
    {70, "Error : Temporarily paused"},
    {71, "Error : Network request not accepted"},
    {72, "Error : Print or disk redirection is paused"},
    {80, "Error : File exists"},
    {82, "Error : Cannot make directory entry"},
    {83, "Error : Fail on INT 24"},
    {84, "Error : Too many redirections"},
    {85, "Error : Duplicate redirection"},
    {86, "Error : Invalid password"},
    {87, "Error : Invalid parameter"},
    {88, "Error : Network data fault"},
    {89, "Error : Function Not Supported by Network"},
    {90, "Error : Required System Component not Installed"},
    {100, "Error : Disk Read Error"},
    {101, "Error : Disk Write Error"},
    {102, "Error : File Not Assigned"},
    {103, "Error : File Not Open"},
    {104, "Error : File Not Open for Input"},
    {105, "Error : File Not Open for Output"},
    {106, "Error : Invalid Numeric Format"},
    {150, "Error : Disk is Write-Protected"},
    {151, "Error : Unknown Unit"},
    {152, "Error : Drive Not Ready"},
    {153, "Error : Unknown Command"},
    {154, "Error : CRC error in Data"},
    {155, "Error : Bad Drive Request Structure Length"},
    {156, "Error : Disk Seek Error"},
    {157, "Error : Unknown Media Type"},
    {158, "Error : Sector Not Found"},
    {159, "Error : Printer out of Paper"},
    {160, "Error : Device Write Fault"},
    {161, "Error : Device Read Fault"},
    {162, "Error : Hardware Failure"},
    {200, "Error : Division by zero"},
    {201, "Error : Range check error"},
    {202, "Error : Stack overflow error"},
    {203, "Error : Heap overflow error"},
    {204, "Error : Invalid pointer operation"},
    {205, "Error : Floating point overflow"},
    {206, "Error : Floating point underflow"},
    {207, "Error : Invalid floating point operation"},
    {208, "Error : Overlay manager not installed"},
    {209, "Error : Overlay file read error"},
};

// The position is the value, counted from 1. The numbers in kOsErrors and DescribeFailure rely on
// the order of this list and the two below, so new texts belong at the end.
constexpr const char* kClassTexts[] = {
    "Class : Out of resource",   "Class : Temporary situation",
    "Class : Authorization",     "Class : Internal",
    "Class : Hardware failure",  "Class : System failure",
    "Class : Application program error", "Class : Not found",
    "Class : Bad format",        "Class : Locked",
    "Class : Media",             "Class : Already exists",
    "Class : Unknown",
};

constexpr const char* kRemedyTexts[] = {
    "Remedy: Retry",
    "Remedy: Delay then retry",
    "Remedy: Reconsider user input",
    "Remedy: Abort with cleanup",
    "Remedy: Immediate exit without cleanup",
    "Remedy: Ignore",
    "Remedy: Retry after action taken",
};

constexpr const char* kLocusTexts[] = {
    "Locus : Unknown", "Locus : Block device", "Locus : Network", "Locus : Serial device",
    "Locus : Memory",
};

// N comes from the array, so a longer list needs no change here. With kLocusTexts, 5 gives
// texts[4], "Locus : Memory"; 0 and 6 give an empty view, which makes ReportText leave the line
// out.
template <size_t N>
std::string_view NumberedText(const char* const (&texts)[N], int value) {
  if (value < 1 || value > static_cast<int>(N)) return {};
  return texts[value - 1];
}

bool IsReserved(int code) {
  return code == 14 || code == 37 || (code >= 39 && code <= 49) || (code >= 73 && code <= 79) ||
         code == 81;
}

// Failure kinds: the first group of the location.
enum FailureKind { kIoFailure = 1, kOutOfMemory = 2, kProgramException = 3, kUnknownException = 4 };

struct ErrorInfo {
  int error_class = 0;
  int remedy = 0;
  int locus = 0;
};

// One row per group of operating-system errors: the failure code (0 keeps
// the thrower's code) and what the extended error information of the
// original platform would say about it.
struct OsErrorRow {
  std::initializer_list<int> errors;
  int code;
  ErrorInfo info;
};

// The inner braces read class, remedy, locus: ENOENT gives code 2 and not found, reconsider user
// input, block device. EIO has code 0, so the thrower's code still tells a failed read from a
// failed write.
const OsErrorRow kOsErrors[] = {
    {{ENOENT}, 2, {8, 3, 2}},
    {{ENOTDIR, ENAMETOOLONG, ELOOP}, 3, {8, 3, 2}},
    {{EMFILE, ENFILE}, 4, {1, 4, 1}},
    {{EACCES, EPERM, EISDIR}, 5, {3, 3, 2}},
    {{EBADF}, 6, {13, 4, 1}},
    {{ENOMEM}, 8, {1, 4, 5}},
    {{ENXIO, ENODEV}, 15, {13, 4, 1}},
    {{EXDEV}, 17, {13, 4, 1}},
    {{EROFS}, 19, {11, 7, 2}},
    {{EBUSY, ETXTBSY}, 32, {10, 2, 2}},
    {{ENOLCK, EDEADLK}, 33, {10, 2, 2}},
    {{EEXIST}, 80, {12, 3, 2}},
    {{EINVAL}, 87, {13, 4, 1}},
    {{ENOSPC, EDQUOT, EFBIG}, kDiskWriteError, {1, 4, 2}},
    {{EIO}, 0, {5, 4, 2}},
};

const OsErrorRow* FindOsError(int os_error) {
  for (const OsErrorRow& row : kOsErrors) {
    for (int e : row.errors) {
      if (e == os_error) return &row;
    }
  }
  return nullptr;
}

// No error number means all zeros and no extra lines in the report. A number missing from the
// table still gets lines: class unknown, abort with cleanup, locus unknown.
ErrorInfo InfoForOsError(int os_error) {
  if (os_error == 0) return {};
  const OsErrorRow* row = FindOsError(os_error);
  return row ? row->info : ErrorInfo{13, 4, 1};
}

// Folds the upper half of the 32-bit hash onto the lower, so that both halves count in the 16 bits
// that fit the location. Bytes are read as unsigned, so the result does not depend on the sign of
// char. Empty text leaves the start value 811C9DC5, and 811C xor 9DC5 gives 1CD9.
uint16_t Fold16(std::string_view text) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return static_cast<uint16_t>((h >> 16) ^ (h & 0xFFFF));
}

// The system's text also enters the location hash, so one operation failing with two different
// errors normally shows two locations.
std::string WithOsError(std::string_view what, int os_error) {
  std::string text(what);
  if (os_error != 0) text += std::string(": ") + strerror(os_error);
  return text;
}

CrashFailure Failure(int kind, int code, std::string description, ErrorInfo info) {
  CrashFailure f;
  f.code = code;
  // Must come before the move below, which leaves description with unspecified content.
  f.location = FailureLocation(kind, description);
  f.error_class = info.error_class;
  f.remedy = info.remedy;
  f.locus = info.locus;
  f.description = std::move(description);
  return f;
}

}  // namespace

// Tries the table, then the reserved ranges, then a general text, so the result is never empty. A
// text added to the table for a reserved code takes precedence.
std::string_view ErrorText(int code) {
  for (const CodeText& e : kErrorTexts) {
    if (e.code == code) return e.text;
  }
  if (IsReserved(code)) return "Error : Reserved";
  return "Error : An unknown Runtime error has occured";
}

std::string_view ClassText(int value) { return NumberedText(kClassTexts, value); }
std::string_view RemedyText(int value) { return NumberedText(kRemedyTexts, value); }
std::string_view LocusText(int value) { return NumberedText(kLocusTexts, value); }

// The fallback stands when there is no error number, when no row lists it, or when its row has
// code 0. ENOENT with fallback 100 gives 2; EIO with fallback 101 gives 101.
int FailureCodeForOsError(int os_error, int fallback) {
  const OsErrorRow* row = os_error == 0 ? nullptr : FindOsError(os_error);
  return row && row->code != 0 ? row->code : fallback;
}

// The mask holds the first group to four digits, so the nine characters and the end mark fit the
// buffer. Kind 2 with an empty operation gives 0002:1CD9.
std::string FailureLocation(int kind, std::string_view operation) {
  char buf[16];
  snprintf(buf, sizeof buf, "%04X:%04X", static_cast<unsigned>(kind & 0xFFFF),
           static_cast<unsigned>(Fold16(operation)));
  return buf;
}

// Rethrows so that the handlers can sort the exception by type; failure must hold one, as
// rethrowing a null pointer is undefined. Handlers are tried in order, so std::exception has to
// stand after the types derived from it.
CrashFailure DescribeFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const RunFailure& f) {
    return Failure(kIoFailure, FailureCodeForOsError(f.os_error(), f.code()),
                   WithOsError(f.what(), f.os_error()), InfoForOsError(f.os_error()));
  } catch (const std::bad_alloc&) {
    return Failure(kOutOfMemory, kHeapOverflow, "out of memory", {1, 4, 5});
  } catch (const std::system_error& e) {
    // In these two categories the values are errno numbers on Linux. Other categories count their
    // own, and the errno table would give those an unrelated meaning.
    bool os = e.code().category() == std::generic_category() ||
              e.code().category() == std::system_category();
    int err = os ? e.code().value() : 0;
    // Without an errno the code is 217, and class, remedy and locus are given here because
    // InfoForOsError(0) would print none of them.
    return Failure(kProgramException, FailureCodeForOsError(err, kUnhandledException),
                   std::string("unexpected exception: ") + e.what(),
                   err != 0 ? InfoForOsError(err) : ErrorInfo{4, 4, 1});
  } catch (const std::out_of_range& e) {
    return Failure(kProgramException, 201, std::string("unexpected exception: ") + e.what(),
                   {4, 4, 1});
  } catch (const std::length_error& e) {
    return Failure(kProgramException, 201, std::string("unexpected exception: ") + e.what(),
                   {4, 4, 1});
  } catch (const std::exception& e) {
    return Failure(kProgramException, kUnhandledException,
                   std::string("unexpected exception: ") + e.what(), {4, 4, 1});
  } catch (...) {
    return Failure(kUnknownException, kUnhandledException, "unexpected exception of unknown type",
                   {4, 4, 1});
  }
}

// Report skips the three head lines built here by count, so a change to the head needs the same
// change there.
std::string ReportText(const CrashFailure& failure, const LocalTime& when,
                       std::string_view program_path) {
  char date[96];
  // Time fields are padded with blanks, not zeros, so 9:05:03 appears as " 9: 5: 3".
  snprintf(date, sizeof date, "Crash on the %d/%d/%d at %2d:%2d:%2d", when.day, when.month,
           when.year, when.hour, when.minute, when.second);
  std::string text;
  auto line = [&text](std::string_view s) {
    text += s;
    text += "\r\n";
  };
  line("*************************************************");
  line(date);
  line(std::string("Program responsible: ") + std::string(program_path));
  line("Runtime Error " + std::to_string(failure.code) + " occured at $" + failure.location);
  line(ErrorText(failure.code));
  for (std::string_view extra :
       {ClassText(failure.error_class), RemedyText(failure.remedy), LocusText(failure.locus)}) {
    if (!extra.empty()) line(extra);
  }
  return text;
}

// Writes the file first, so that a failing console cannot lose the record. Colours and the current
// line are ended before the report, which would otherwise continue them.
void CrashLog::Report(const CrashFailure& failure) {
  std::string report = ReportText(failure, clock_.Now(), process_.ProgramPath());
  AppendToFile(report);
  console_.ResetColors();
  console_.WriteLine();
  // The console shows the report from its failure line on; the asterisks,
  // date and path belong to the file.
  size_t start = 0;
  // Each step moves start past one CR LF. ReportText writes at least five lines, so three searches
  // succeed; a failed one would add 2 to npos and wrap round to 1.
  for (int skipped = 0; skipped < 3; ++skipped) start = report.find("\r\n", start) + 2;
  // WriteLine brings its own line end, so CR LF is cut off. After the last line the search finds
  // nothing and the loop ends.
  for (size_t end; (end = report.find("\r\n", start)) != std::string::npos; start = end + 2) {
    console_.WriteLine(std::string_view(report).substr(start, end - start));
  }
  console_.WriteLine();
}

void CrashLog::AppendToFile(std::string_view report) {
  auto file = fs_.OpenAppend(kFileName, true);
  if (!file) return;
  // Two runs that crash at once must not both start the file with the
  // component line, nor interleave their reports.
  file->LockExclusive(true);
  std::string bytes;
  // The size counts only under the lock: a run that had to wait sees what the first one wrote and
  // leaves the component line out.
  if (file->Size() == 0) bytes = std::string(kComponentLine) + "\r\n";
  bytes += report;
  if (file->Append(bytes)) file->Sync();
  file->Close();
}

}  // namespace tarnmere
