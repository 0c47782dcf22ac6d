// Turns one Internet message from a SOUP file into the FidoNet message that
// holmgate writes: names, subject, area, addressing, the opening lines and
// every other line sorted into dropped, kludge and plain text; and the
// addressees and newsgroups that routing, carbon copies and crossposts need.
#ifndef TARNMERE_TOFIDONET_FIDO_MESSAGE_BUILDER_H_
#define TARNMERE_TOFIDONET_FIDO_MESSAGE_BUILDER_H_

#include <string>
#include <string_view>
#include <vector>

#include "core/gate_config.h"
#include "fidonet/pkt_message.h"
#include "soup/soup_message.h"

#include "core/charsets.h"

namespace tarnmere {

inline constexpr size_t kRecipientListMax = 200;
inline constexpr size_t kGroupListMax = 200;
inline constexpr size_t kListEntryMax = 80;

enum class LineClass { kDrop, kKludge, kPlain };

// The line table: what becomes of a header or body line.
LineClass ClassifyLine(std::string_view line);

// Whatever the Internet message holds, no text of a FidoMessage holds a zero
// byte (it would end a packed-message string early) or a CR (it would end a
// text line early), and no plain line begins with 0x01 (a stranger's line
// posing as a control line of the FidoNet software): such bytes become
// blanks.
struct FidoMessage {
  // Names, subject, area, zones, points and packed-header addresses; the
  // text is not in here.
  PktMessage record;
  // The opening lines and the kept lines, kludges with their 0x01 byte, no
  // line ends, at most 255 bytes each.
  std::vector<std::string> text_lines;
  // RecipientList: entry 0 stands for the first To addressee (empty when
  // the To line names one only); then the other To, Cc and Bc addressees.
  std::vector<std::string> recipients;
  // GroupList: entry 0 is the first newsgroup (empty for mail).
  std::vector<std::string> groups;
  // Non-empty addressees and newsgroups beyond kRecipientListMax and
  // kGroupListMax entries: counted here and left out.
  size_t recipients_beyond_capacity = 0;
  size_t groups_beyond_capacity = 0;
  // With a FidoNet charset configured: what could not be decoded or
  // converted and passed as it stood, one short text each.
  std::vector<std::string> warnings;
};

// Without a FidoNet charset (FidoCharset) the message's bytes pass as they
// are. With one, its MIME body is decoded, encoded words in its names and
// subject too, every text is converted to that charset, and a CHRS kludge
// naming it opens the text.
// charsets: the run's conversions (none: opened for this message alone).
FidoMessage BuildFidoMessage(const SoupMessage& message, const GateConfig& config,
                             CharsetConverter* charsets = nullptr);
// The same into *out, whose text line strings are used again for the new
// text: a run of messages built into one FidoMessage allocates far less.
void BuildFidoMessageInto(const SoupMessage& message, const GateConfig& config,
                          CharsetConverter* charsets, FidoMessage* out);
// The same, moving each text line that passes unchanged out of message
// instead of copying it (a spare string of *out takes its place): the
// lines of message are left in no particular order or content, its header
// fields as they were.
void BuildFidoMessageTakingLines(SoupMessage& message, const GateConfig& config,
                                 CharsetConverter* charsets, FidoMessage* out);

}  // namespace tarnmere

#endif
