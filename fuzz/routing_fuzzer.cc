// Routing of any FidoNet message (see ReadPktMessage for the layout of the
// input) through rule tables of every kind; and its bounce.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "core/reporter.h"
#include "core/rule_tables.h"
#include "fuzz_input.h"
#include "tointernet/routing.h"

namespace {

// The fixed rules that inputs meet: user, list, news and block entries, with GATE.LIST in both the
// list and the news table so that one area can match two kinds of rule.
struct Tables {
  Tables() {
    config.DefaultDomain = "fido.example.org";
    tarnmere::CollectingReporter reporter;
    tables.AddUser("Marta.Lindqvist 2:280/100.7", reporter);
    tables.AddUser("Sysop 2:280/100", reporter);
    tables.AddListe("GATE.LIST gate-list@lists.example.net", reporter);
    tables.AddNews("FIDO.LINUX comp.os.linux.misc", reporter);
    tables.AddNews("GATE.LIST alt.never", reporter);
    tables.AddBlock("abuse@spam.example.com");
  }
  tarnmere::GateConfig config;
  tarnmere::RuleTables tables{[](std::string_view) {}, [] { return 1u << 30; }};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Built on the first input and kept to the end, so later inputs don't pay for it; const, since a
  // change made by one input would alter the result of the next.
  static const Tables* const t = new Tables;
  tarnmere::fuzz::FuzzInput input(data, size);
  const tarnmere::PktMessage message = tarnmere::fuzz::ReadPktMessage(input);

  // The codes carry their trailing blank, so a bare "M" would fail the check.
  static const std::set<std::string> kCodes = {"M ", "L ", "B ", "R ", "E ", "N ", "? "};
  tarnmere::InternetMessage routed = tarnmere::RouteMessage(message, t->tables, t->config);
  for (const tarnmere::RoutingEvent& event : routed.events) FUZZ_CHECK(kCodes.count(event.code));
  FUZZ_CHECK(routed.kind == tarnmere::InternetKind::kMail || !routed.newsgroups.empty());
  // Made from the original message, whatever routing made of it.
  tarnmere::InternetMessage bounced = tarnmere::BounceToSender(message, t->config);
  FUZZ_CHECK(bounced.events.empty());
  FUZZ_CHECK(bounced.kind == tarnmere::InternetKind::kMail);
  return 0;
}
