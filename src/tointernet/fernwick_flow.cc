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

void FernwickFlow::LogEvents(const InternetMessage& routed) {
  for (const RoutingEvent& e : routed.events) {
    if (e.log_class ? run_.log.Logs(*e.log_class) : run_.log.IsOpen()) {
      run_.log.LogLine(e.code, Displayable(e.text));
    }
  }
}

bool FernwickFlow::ConvertToReply(const PktMessage& message) {
  const GateConfig& cfg = run_.config;
  ReplyHeaders& h = writer_.headers;

  writer_.BeginReply();
  writer_.SetOwnDomain(cfg.DefaultDomain);
  run_.MemoryCheckpoint();
  const InternetMessage routed = RouteMessage(message, run_.tables, cfg);
  h.FromLine += routed.sender;
  h.ReplyToLine += routed.reply_to;
  h.ToLine += routed.recipient;
  h.NewsgroupsLine += routed.newsgroups;
  h.OrganizationLine += routed.organization;
  h.SubjectLine += routed.subject;
  LogEvents(routed);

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
  if (routed.kind == InternetKind::kNews) {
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
  return written;
}

}  // namespace tarnmere
