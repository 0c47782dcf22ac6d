#include "tointernet/fernwick_flow.h"

#include "core/text.h"
#include "fidonet/packet_loop.h"

namespace tarnmere {

FernwickFlow::FernwickFlow(Run& run, size_t packet_block_size)
    : run_(run),
      reader_(run.fs(), packet_block_size),
      writer_(run.fs(), run.rt().clock, run.rt().random, run,
              run.StartDirectory() + std::string(kMessageIdStateFileName)) {}

void FernwickFlow::Convert(uint64_t checkpoint_interval) {
  const ProgramIdentity& id = run_.identity();
  writer_.SetMailerId(id.name + std::string(TrimBlanks(id.version)) + kPlatformTag);
  // Syncs at the packet loop's checkpoints instead of several per message:
  // the journal records only what is durable.
  writer_.SetDeferredSync(true);
  ConvertOutbound(run_, reader_, *this, checkpoint_interval);
}

std::vector<std::string> FernwickFlow::OutputFiles() {
  const std::string& dir = run_.config.SoupDir;
  return {dir + std::string(kMailFileName), dir + std::string(kNewsFileName),
          dir + std::string(kRepliesFileName)};
}

bool FernwickFlow::ConvertToReply(const PktMessage& message) {
  return ConvertMessage(run_, message, *this);
}

InternetWriter::Outcome FernwickFlow::Write(const PktMessage& source,
                                            const InternetMessage& message,
                                            const BodyLines& body) {
  const GateConfig& cfg = run_.config;
  ReplyHeaders& h = writer_.headers;
  writer_.BeginReply();
  writer_.SetOwnDomain(cfg.DefaultDomain);
  h.FromLine += message.sender;
  h.ReplyToLine += message.reply_to;
  h.ToLine += message.recipient;
  h.NewsgroupsLine += message.newsgroups;
  h.OrganizationLine += message.organization;
  h.SubjectLine += message.subject;
  h.Charset = message.charset;
  h.FromName = message.sender_name;

  // Line ends and wrapping add a little to the text.
  writer_.ReserveReplyBody(source.text.size() + source.text.size() / 8 + 64);
  writer_.AppendReplyBody("\n");
  body([this](std::string_view piece) {
    writer_.AppendReplyBody(piece);
    writer_.AppendReplyBody("\n");
  });

  bool written;
  Console& con = run_.console();
  // Names, subjects and areas hold whatever a FidoNet user typed; none of it
  // may reach the operator's terminal or the log as a control sequence.
  if (message.kind == InternetKind::kNews) {
    written = writer_.WriteReply(cfg.SoupDir + std::string(kNewsFileName), ReplyKind::kNewsBinary);
    if (written) {
      con.Write(Displayable("Message to " + h.NewsgroupsLine + " added to news.msg"));
    } else {
      run_.Warn("Could not add to news.msg - " + FailureReason(writer_.last_error()));
    }
  } else {
    written = writer_.WriteReply(cfg.SoupDir + std::string(kMailFileName), ReplyKind::kMailBinary);
    if (written) {
      con.Write(Displayable("msg " + h.FromLine + " " + h.ToLine + " added to mail.msg"));
    } else {
      run_.Warn(Displayable("Could not add msg " + h.FromLine + " to mail.msg - " +
                            FailureReason(writer_.last_error())));
    }
  }
  return written ? Outcome::kWritten : Outcome::kFailed;
}

}  // namespace tarnmere
