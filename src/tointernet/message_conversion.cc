#include "tointernet/message_conversion.h"

#include "core/text.h"
#include "tointernet/body_conversion.h"

namespace tarnmere {

namespace {

void LogEvents(Run& run, const InternetMessage& routed) {
  for (const RoutingEvent& e : routed.events) {
    if (e.log_class ? run.log.Logs(*e.log_class) : run.log.IsOpen()) {
      run.log.LogLine(e.code, Displayable(e.text));
    }
  }
}

}  // namespace

bool ConvertMessage(Run& run, const PktMessage& message, InternetWriter& writer) {
  const GateConfig& cfg = run.config;
  run.MemoryCheckpoint();
  InternetMessage routed = RouteMessage(message, run.tables, cfg);
  LogEvents(run, routed);

  BodyOptions options;
  options.wrap_column = cfg.WrapColumn;
  options.charset_active = cfg.CharsetActive;
  options.charset_from = cfg.CharsetFrom;
  options.charset_to = cfg.CharsetTo;
  const InternetWriter::BodyLines body = [&](const std::function<void(std::string_view)>& emit) {
    ConvertBody(message.text, options, emit);
    run.MemoryCheckpoint();
  };

  run.ClearStatusLine();
  InternetWriter::Outcome outcome = writer.Write(message, routed, body);
  if (outcome == InternetWriter::Outcome::kAddressRefused && !routed.bounced) {
    outcome = writer.Write(message, BounceToSender(message, cfg), body);
  }
  run.MemoryCheckpoint();
  run.ReleaseTimeSlice();
  // A refused return to the sender has been warned about and cannot become
  // writable later: keeping it would hold up every message after it.
  return outcome != InternetWriter::Outcome::kFailed;
}

}  // namespace tarnmere
