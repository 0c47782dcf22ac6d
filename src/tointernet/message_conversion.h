// The per-message conversion that fernwick and tamsweld share: route a
// FidoNet message by the rule tables, log the routing, cut its text into
// Internet body lines, and hand the result to the program's writer, which
// writes it to its medium and tells the operator what became of it.
#ifndef TARNMERE_TOINTERNET_MESSAGE_CONVERSION_H_
#define TARNMERE_TOINTERNET_MESSAGE_CONVERSION_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/run.h"
#include "fidonet/pkt_message.h"
#include "tointernet/routing.h"

namespace tarnmere {

// Where the shared conversion hands a routed message: the SOUP reply
// packet or the UUCP spool.
class InternetWriter {
 public:
  enum class Outcome {
    kWritten,
    // The medium cannot carry the message's destination (a mail job whose
    // recipient is no plain address); nothing was written and the writer
    // has warned. The message goes back to its sender instead.
    kAddressRefused,
    // The medium cannot carry the message in any form (a news job for a
    // newsgroup name a news server refuses); nothing was written and the
    // writer has warned. The message is passed over: it never becomes
    // writable, and keeping it would hold up every message after it.
    kSkipped,
    // Nothing of the message was written; the writer has warned why.
    kFailed,
  };
  // Calls its argument once per body line, each without a line end.
  using BodyLines = std::function<void(const std::function<void(std::string_view)>&)>;

  virtual ~InternetWriter() = default;
  // Writes message, whose body body gives (each writer draws it at most
  // once, and only when it writes), and shows on the console what it
  // wrote. source is the FidoNet message it was made from.
  virtual Outcome Write(const PktMessage& source, const InternetMessage& message,
                        const BodyLines& body) = 0;
};

// The charset the texts of a message are converted from, when the FidoNet
// charset H is set.
struct TextCharset {
  std::string from;   // iconv's name; empty: the bytes pass as they are
  std::string label;  // the MIME charset of the result
};

// The charset the message's CHRS (CHARSET, CODEPAGE) kludge names, else H.
// A charset iconv does not know, or a text that is not in its charset,
// warns naming the message: its bytes then pass as they are, labelled
// "utf-8" when they are UTF-8 and "unknown-8bit" otherwise.
TextCharset ChooseTextCharset(Run& run, const PktMessage& message);

// Sets internet's charset, converts its subject, and gives it the sender's
// name when that holds characters beyond ASCII.
void ApplyTextCharset(CharsetConverter& charsets, const TextCharset& charset,
                      const PktMessage& message,
                      InternetMessage* internet);

// Converts one message through writer; true when it was written, or when
// only its return to the sender could not be written (a bounce that cannot
// be delivered is dropped, with a warning), or when the writer skipped it. False when it could not be
// written: the caller keeps it for a later run.
bool ConvertMessage(Run& run, const PktMessage& message, InternetWriter& writer);

}  // namespace tarnmere

#endif
