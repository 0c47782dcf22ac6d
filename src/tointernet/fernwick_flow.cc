#include "tointernet/fernwick_flow.h"

#include <cstring>

#include "core/text.h"
#include "fidonet/packet_loop.h"
#include "tointernet/body_conversion.h"

namespace tarnmere {

namespace {
std::string Reason(int error) { return error ? std::strerror(error) : "unknown error"; }
}  // namespace

FernwickFlow::FernwickFlow(Run& run, size_t packet_block_size)
    : run_(run),
      reader_(run.fs(), packet_block_size),
      writer_(run.fs(), run.rt().clock, run.rt().random, run,
              run.StartDirectory() + std::string(kMessageIdStateFileName)) {}

void FernwickFlow::Convert(uint64_t checkpoint_interval) {
  const ProgramIdentity& id = run_.identity();
  writer_.SetMailerId(id.name + std::string(TrimBlanks(id.version)) + kPlatformTag);
  // One fsync per packet instead of several per message: a packet is given
  // up only after everything written from it is durable.
  writer_.SetDeferredSync(true);
  PacketLoop loop(run_, reader_, *this);
  loop.SetCheckpointInterval(checkpoint_interval);
  loop.RunLoop();
  if (loop.KeptForLater()) run_.SetKeptForLater();
}

std::vector<std::string> FernwickFlow::OutputFiles() {
  const std::string& dir = run_.config.SoupDir;
  return {dir + std::string(kMailFileName), dir + std::string(kNewsFileName),
          dir + std::string(kRepliesFileName)};
}

void FernwickFlow::Log(LogClass c, std::string_view code, const std::string& text) {
  if (run_.log.Logs(c)) run_.log.LogLine(code, Displayable(text));
}

const std::string& FernwickFlow::DestinationAddress() {
  if (!destination_) {
    const std::string& domain = run_.config.DefaultDomain;
    destination_ = tarnmere::DestinationAddress(*message_, domain);
    if (destination_->bounced) {
      ReplyHeaders& h = writer_.headers;
      if (run_.log.IsOpen() && !Contains(h.FromLine, kBounceDaemon)) {
        run_.log.LogLine("? ", Displayable(BounceLogText(*message_)));
      }
      h.FromLine = "From: " + std::string(kBounceDaemon) + domain;
      h.ReplyToLine = kReplyToBare;  // the daemon's message: replies go to it
      h.SubjectLine = "Subject: no valid address found ";
    }
  }
  return destination_->address;
}

bool FernwickFlow::ConvertToReply(const PktMessage& message) {
  const GateConfig& cfg = run_.config;
  const RuleTables& tables = run_.tables;
  ReplyHeaders& h = writer_.headers;
  message_ = &message;
  destination_.reset();
  std::string area = message.area;

  writer_.BeginReply();
  writer_.SetOwnDomain(cfg.DefaultDomain);
  run_.MemoryCheckpoint();
  bool undecided = true;
  bool plain_log = true;

  FidoAddress sender{static_cast<uint16_t>(message.fromZone), message.origNet, message.origNode,
                     static_cast<uint16_t>(message.fromPoint)};
  // The From address is always one the operator allows: the user table's,
  // or one at the gate's domain. An address the sender name holds is only
  // offered for replies.
  const UserEntry* user = tables.FindUserByAddress(sender);
  const std::string from = user ? UserAddress(user->Name, message, cfg.DefaultDomain)
                                : SenderAddress(message, cfg.DefaultDomain);
  h.FromLine += from;
  const std::string named = AddressInName(message.fromName);
  if (!named.empty() && LowerCase(named) != LowerCase(from)) h.ReplyToLine += named;
  if (user) {
    if (run_.log.Logs(LogClass::kUser)) {
      run_.log.LogLine("M ",
                       Displayable("Mail from " + user->Name + " to " + DestinationAddress()));
    }
    undecided = plain_log = false;
  }

  h.ToLine += DestinationAddress();
  if (!area.empty()) h.NewsgroupsLine += NewsgroupName(area);

  if (undecided) {
    if (const AreaEntry* list = tables.FindListByArea(area)) {
      h.NewsgroupsLine.clear();
      area.clear();
      h.ToLine = "To: " + list->Target;
      undecided = plain_log = false;
      Log(LogClass::kList, "L ", "Redirected " + list->Area + " to " + list->Target);
    }
  }
  if (undecided && tables.IsBlocked(DestinationAddress())) {
    h.ToLine = "To: " + SenderAddress(message, cfg.DefaultDomain);
    h.FromLine = "From: " + std::string(kBounceDaemon) + cfg.DefaultDomain;
    h.ReplyToLine = kReplyToBare;
    h.SubjectLine = "Subject: destination not allowed " + DestinationAddress();
    undecided = plain_log = false;
    Log(LogClass::kBlocked, "B ", "Blocked msg to " + DestinationAddress());
  }
  if (undecided) {
    if (const AreaEntry* news = tables.FindNewsByArea(area)) {
      h.NewsgroupsLine = "Newsgroups: " + news->Target;
      undecided = plain_log = false;
      Log(LogClass::kRename, "R ", "Redirected " + news->Area + " to " + news->Target);
    }
  }

  h.OrganizationLine += cfg.DefaultDomain;
  h.SubjectLine += message.subject;

  if (plain_log) {
    if (area.size() < 2) Log(LogClass::kMail, "E ", "From " + message.fromName + " to " + message.toName);
    if (area.size() > 2) Log(LogClass::kNews, "N ", area);
  }

  // Line ends and wrapping add a little to the text.
  writer_.ReserveReplyBody(message.text.size() + message.text.size() / 8 + 64);
  writer_.AppendReplyBody("\n");
  BodyOptions options;
  options.wrap_column = cfg.WrapColumn;
  options.charset_active = cfg.CharsetActive;
  options.charset_from = cfg.CharsetFrom;
  options.charset_to = cfg.CharsetTo;
  std::string line;
  ConvertBody(message.text, options, [&](std::string_view piece) {
    line.assign(piece);
    line.push_back('\n');
    writer_.AppendReplyBody(line);
  });

  run_.MemoryCheckpoint();
  run_.ClearStatusLine();
  bool written;
  Console& con = run_.console();
  // Names, subjects and areas hold whatever a FidoNet user typed; none of it
  // may reach the operator's terminal or the log as a control sequence.
  if (!area.empty()) {
    written = writer_.WriteReply(cfg.SoupDir + std::string(kNewsFileName), ReplyKind::kNewsBinary);
    if (written) {
      con.Write(Displayable("Message to " + h.NewsgroupsLine + " added to news.msg"));
    } else {
      run_.Warn("Could not add to news.msg - " + Reason(writer_.last_error()));
    }
  } else {
    written = writer_.WriteReply(cfg.SoupDir + std::string(kMailFileName), ReplyKind::kMailBinary);
    if (written) {
      con.Write(Displayable("msg " + h.FromLine + " " + h.ToLine + " added to mail.msg"));
    } else {
      run_.Warn(Displayable("Could not add msg " + h.FromLine + " to mail.msg - " +
                            Reason(writer_.last_error())));
    }
  }
  run_.MemoryCheckpoint();
  run_.ReleaseTimeSlice();
  message_ = nullptr;
  return written;
}

}  // namespace tarnmere
