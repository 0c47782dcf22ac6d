/*
 * Works out sender, recipient, newsgroup, subject and kind of the Internet message for one FidoNet
 * message, and collects the log lines of that decision instead of writing them. RouteMessage fills
 * in default values first, then lets the rules overwrite them; undecided keeps later rules from
 * running once one has matched, and plain_log holds back the general E or N line. BounceToSender
 * builds a fresh message for a writer that refuses the routed destination.
 */
#include "tointernet/routing.h"

#include "core/text.h"
#include "tointernet/address_translation.h"

namespace tarnmere {

namespace {

// Both end in a blank because the old subject or the address is joined on directly.
constexpr std::string_view kNoValidAddress = "no valid address found ";
constexpr std::string_view kNotAllowed = "destination not allowed ";

std::string BounceDaemon(const GateConfig& config) {
  return std::string(kBounceDaemon) + config.DefaultDomain;
}

}  // namespace

// newsgroups stays empty and kind stays kMail, so echomail is returned as mail too.
InternetMessage BounceToSender(const PktMessage& message, const GateConfig& config) {
  InternetMessage out;
  out.sender = BounceDaemon(config);
  out.recipient = SenderAddress(message, config.DefaultDomain);
  out.subject = std::string(kNoValidAddress) + message.subject;
  out.organization = config.DefaultDomain;
  out.bounced = true;
  return out;
}

InternetMessage RouteMessage(const PktMessage& message, const RuleTables& tables,
                             const GateConfig& config) {
  const std::string& domain = config.DefaultDomain;
  InternetMessage out;
  std::string area = message.area;
  std::string subject_prefix;
  bool undecided = true;
  bool plain_log = true;
  auto log = [&out](std::string code, std::string text, std::optional<LogClass> c) {
    out.events.push_back(RoutingEvent{std::move(code), std::move(text), c});
  };

  FidoAddress from_address{static_cast<uint16_t>(message.fromZone), message.origNet,
                           message.origNode, static_cast<uint16_t>(message.fromPoint)};
  // The From address is always one the operator allows: the user table's,
  // or one at the gate's domain. An address the sender name holds is only
  // offered for replies.
  const UserEntry* user = tables.FindUserByAddress(from_address);
  out.sender = user ? UserAddress(user->Name, message, domain) : SenderAddress(message, domain);
  const std::string named = AddressInName(message.fromName);
  if (!named.empty() && LowerCase(named) != LowerCase(out.sender)) out.reply_to = named;

  const Destination destination = DestinationAddress(message, domain);
  if (destination.bounced) {
    // A sender that is itself the bounce daemon is not logged again: that
    // would log every bounce of a bounce loop.
    if (!Contains(out.sender, kBounceDaemon)) log("? ", BounceLogText(message), std::nullopt);
    // The bounce daemon test above needs the old sender, so the sender changes only here.
    // undecided stays true: the list, block and rename rules can still apply to a bounced message.
    out.sender = BounceDaemon(config);
    out.reply_to.clear();  // the daemon's message: replies go to it
    subject_prefix = kNoValidAddress;
    out.bounced = true;
  }
  // A user entry ends the decision: mail from a listed user to a blocked address is not stopped.
  // area is kept, so echomail still becomes news.
  if (user) {
    log("M ", "Mail from " + user->Name + " to " + destination.address, LogClass::kUser);
    undecided = plain_log = false;
  }

  out.recipient = destination.address;
  if (!area.empty()) out.newsgroups = NewsgroupName(area);

  if (undecided) {
    if (const AreaEntry* list = tables.FindListByArea(area)) {
      out.newsgroups.clear();
      // kind is taken from area at the end, so emptying it turns the echomail into mail.
      area.clear();
      out.recipient = list->Target;
      undecided = plain_log = false;
      log("L ", "Redirected " + list->Area + " to " + list->Target, LogClass::kList);
    }
  }
  if (undecided && tables.IsBlocked(destination.address)) {
    out.recipient = SenderAddress(message, domain);
    out.sender = BounceDaemon(config);
    out.reply_to.clear();
    subject_prefix = std::string(kNotAllowed) + destination.address;
    out.blocked = true;
    undecided = plain_log = false;
    log("B ", "Blocked msg to " + destination.address, LogClass::kBlocked);
  }
  if (undecided) {
    if (const AreaEntry* news = tables.FindNewsByArea(area)) {
      out.newsgroups = news->Target;
      undecided = plain_log = false;
      log("R ", "Redirected " + news->Area + " to " + news->Target, LogClass::kRename);
    }
  }

  out.organization = domain;
  out.subject = subject_prefix + message.subject;
  // An area of exactly two characters gets neither line.
  if (plain_log) {
    if (area.size() < 2) log("E ", "From " + message.fromName + " to " + message.toName, LogClass::kMail);
    if (area.size() > 2) log("N ", area, LogClass::kNews);
  }
  out.kind = area.empty() ? InternetKind::kMail : InternetKind::kNews;
  return out;
}

}  // namespace tarnmere
