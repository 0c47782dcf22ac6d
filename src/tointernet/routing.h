// Where one FidoNet message goes on the Internet, decided by the rule tables
// in a fixed order: the user table, the list servers, the block list, the
// newsgroup renames; the first rule that matches decides. Shared by fernwick
// and tamsweld, which differ only in how they write the result.
#ifndef TARNMERE_TOINTERNET_ROUTING_H_
#define TARNMERE_TOINTERNET_ROUTING_H_

#include <optional>
#include <string>
#include <vector>

#include "core/activity_log.h"
#include "core/gate_config.h"
#include "core/rule_tables.h"
#include "fidonet/pkt_message.h"

namespace tarnmere {

enum class InternetKind { kMail, kNews };

// One activity log line a routing decision gives rise to. Without a class
// the line is written whenever the log is open.
struct RoutingEvent {
  std::string code;  // "M ", "L ", "B ", "R ", "E ", "N ", "? "
  std::string text;
  std::optional<LogClass> log_class;

  bool operator==(const RoutingEvent&) const = default;
};

// The Internet message a FidoNet message becomes, as bare values without
// header names. Texts are as the FidoNet user wrote them; writers make them
// safe for their medium.
struct InternetMessage {
  std::string sender;      // the From address
  std::string reply_to;    // empty: no Reply-To
  std::string recipient;   // "All" for news
  std::string newsgroups;  // empty for mail
  std::string subject;
  std::string organization;
  InternetKind kind = InternetKind::kMail;
  // Set when the message goes out as MIME (the FidoNet charset H is set):
  // the MIME name of the charset subject, sender_name and body are in
  // ("utf-8"). Empty: no MIME header, texts as the FidoNet user wrote them.
  std::string charset;
  // The sender's FidoNet name, shown before the From address, when it holds
  // characters the address cannot; only with a charset.
  std::string sender_name;
  // A netmail without a usable destination, returned to its sender.
  bool bounced = false;
  // A message to a blocked destination, returned to its sender.
  bool blocked = false;
  // In the order they are to be logged.
  std::vector<RoutingEvent> events;
};

// Routes message by tables; pure, reads nothing but its arguments (the
// DefaultDomain of config).
InternetMessage RouteMessage(const PktMessage& message, const RuleTables& tables,
                             const GateConfig& config);

// message returned to its sender as one without a usable destination, with
// no log events: for a writer that cannot take the destination routing gave.
InternetMessage BounceToSender(const PktMessage& message, const GateConfig& config);

}  // namespace tarnmere

#endif
