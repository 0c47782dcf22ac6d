// One run of a program on the unit tests' site "/site/" (out/, soup/,
// spool/; the gate 2:280/2 at example.org) over a file system of the
// test's choice, with the other services faked and the clock at now.
#ifndef TARNMERE_TESTS_SUPPORT_SITE_RUN_H_
#define TARNMERE_TESTS_SUPPORT_SITE_RUN_H_

#include "core/run.h"
#include "test_support.h"

namespace tarnmere::testing {

struct SiteRun {
  SiteRun(const ProgramIdentity& id, FileSystem& fs, int64_t now)
      : rt{f.console, fs, f.clock, f.random, f.process}, run(id, rt) {
    f.clock.SetEpochSeconds(now);
    run.config.OutboundDir = "/site/out/";
    run.config.SoupDir = "/site/soup/";
    run.config.SpoolDir = "/site/spool/";
    run.config.StartDir = "/site/";
    run.config.GateAddress = {2, 280, 2, 0};
    run.config.DefaultDomain = "example.org";
  }
  // What the run wrote on the console.
  const std::string& output() const { return f.sink.text; }

  FakeRuntime f;
  Runtime rt;
  tarnmere::Run run;
};

}  // namespace tarnmere::testing

#endif
