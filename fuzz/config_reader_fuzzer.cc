// The configuration reader on any text as the configuration file, as each
// of the three programs reads it, in the compact and in the verbose layout.
// A run either goes through or ends by Fatal with status 1 or 2.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/config_reader.h"
#include "core/identity.h"
#include "core/run.h"
#include "fuzz_input.h"
#include "support/power_cut_file_system.h"
#include "test_support.h"

namespace {

void ReadAs(const tarnmere::ProgramIdentity& id, bool verbose, std::string_view text) {
  tarnmere::testing::PowerCutFileSystem fs;
  fs.PutDurable("/site/Tarnmere.Cfg", text);
  fs.PutDurable("/site/latin.chs", "\x84\x94\x81\nao\xfc\n");
  fs.SetCurrentDir("/site");
  tarnmere::StringSink sink;
  tarnmere::Console console(sink, false);
  tarnmere::FixedClock clock(tarnmere::testing::TestTime());
  tarnmere::SeededRandom random(1);
  tarnmere::testing::FakeProcess process;
  tarnmere::Runtime rt{console, fs, clock, random, process};
  tarnmere::Run run(id, rt);
  run.config.Debug = verbose;
  run.config.StartDir = "/site/";
  try {
    tarnmere::ConfigReader(run).ReadConfiguration(std::string("/site/Tarnmere.Cfg"));
  } catch (const tarnmere::FatalExit& e) {
    FUZZ_CHECK(e.status == 1);  // the file is there, so it is never unreadable
    return;
  }
  FUZZ_CHECK(tarnmere::ConfigReader(run).IsComplete());
  FUZZ_CHECK(run.config.MaxPktSize >= 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const tarnmere::ProgramIdentity* id :
       {&tarnmere::FernwickIdentity(), &tarnmere::HolmgateIdentity(),
        &tarnmere::TamsweldIdentity()}) {
    ReadAs(*id, false, text);
    ReadAs(*id, true, text);
  }
  return 0;
}
