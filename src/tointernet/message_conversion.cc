#include "tointernet/message_conversion.h"

#include "core/charsets.h"
#include "core/mime_words.h"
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

// How the message names itself in a warning.
std::string MessageName(const PktMessage& message) {
  std::string out = "msg from " + message.fromName;
  if (!message.area.empty()) out.append(" in area ").append(message.area);
  return out.append(" (").append(message.subject).append(")");
}

// The text up to its first zero byte, as the body conversion reads it.
std::string_view TextOf(const PktMessage& message) {
  std::string_view text = message.text;
  return text.substr(0, text.find('\0'));
}

// True when subject, sender name and text all convert from charset to UTF-8
// without a byte lost.
bool ConvertsWhole(CharsetConverter& charsets, const PktMessage& message,
                   const std::string& charset) {
  for (std::string_view part : {std::string_view(message.subject),
                                std::string_view(message.fromName), TextOf(message)}) {
    bool lossless = false;
    if (!charsets.Convert(part, charset, "UTF-8", false, &lossless) || !lossless) return false;
  }
  return true;
}

}  // namespace

TextCharset ChooseTextCharset(Run& run, const PktMessage& message) {
  TextCharset out;
  const std::string& named = message.charset.empty() ? run.config.FidoCharset : message.charset;
  std::optional<std::string> iconv_name = run.charsets.IconvName(named);
  if (!iconv_name) {
    run.Warn(Displayable("Unknown charset " + named + " in " + MessageName(message) +
                         " - passed on as it is"));
  } else if (!ConvertsWhole(run.charsets, message, *iconv_name)) {
    run.Warn(Displayable(MessageName(message) + " is not all " + named +
                         " - passed on as it is"));
  } else {
    out.from = *iconv_name;
    out.label = "utf-8";
    return out;
  }
  // Bytes passed on as they are: UTF-8 when they happen to be, else bytes
  // of a charset nobody can name.
  const bool utf8 = IsValidUtf8(message.subject) && IsValidUtf8(message.fromName) &&
                    IsValidUtf8(TextOf(message));
  out.label = utf8 ? "utf-8" : "unknown-8bit";
  return out;
}

void ApplyTextCharset(CharsetConverter& charsets, const TextCharset& charset,
                      const PktMessage& message, InternetMessage* internet) {
  internet->charset = charset.label;
  auto convert = [&](const std::string& text) {
    if (charset.from.empty()) return text;
    return charsets.Convert(text, charset.from, "UTF-8", false).value_or(text);
  };
  internet->subject = convert(internet->subject);
  // A returned message comes from the bounce daemon, not from its writer.
  if (!internet->bounced && !internet->blocked && !IsAscii(message.fromName)) {
    internet->sender_name = convert(message.fromName);
  }
}

bool ConvertMessage(Run& run, const PktMessage& message, InternetWriter& writer) {
  const GateConfig& cfg = run.config;
  run.StartMessageMemory(message.text.size());
  run.MessageMemoryCheckpoint();
  InternetMessage routed = RouteMessage(message, run.tables, cfg);
  LogEvents(run, routed);
  // Without H, texts go as they came, with no MIME header at all.
  std::optional<TextCharset> charset;
  if (!cfg.FidoCharset.empty()) {
    charset = ChooseTextCharset(run, message);
    ApplyTextCharset(run.charsets, *charset, message, &routed);
  }

  BodyOptions options;
  options.wrap_column = cfg.WrapColumn;
  options.charset_active = cfg.CharsetActive;
  options.charset_from = cfg.CharsetFrom;
  options.charset_to = cfg.CharsetTo;
  if (charset) options.source_charset = charset->from;
  options.converter = &run.charsets;
  const InternetWriter::BodyLines body = [&](const std::function<void(std::string_view)>& emit) {
    ConvertBody(message.text, options, emit);
    run.MessageMemoryCheckpoint();
  };

  run.ClearStatusLine();
  InternetWriter::Outcome outcome = writer.Write(message, routed, body);
  if (outcome == InternetWriter::Outcome::kAddressRefused && !routed.bounced) {
    InternetMessage bounce = BounceToSender(message, cfg);
    if (charset) ApplyTextCharset(run.charsets, *charset, message, &bounce);
    outcome = writer.Write(message, bounce, body);
  }
  run.MessageMemoryCheckpoint();
  run.ReleaseTimeSlice();
  // A refused return to the sender has been warned about and cannot become
  // writable later: keeping it would hold up every message after it.
  return outcome != InternetWriter::Outcome::kFailed;
}

}  // namespace tarnmere
