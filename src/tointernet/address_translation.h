// Turns the FidoNet names of a message into Internet names: the sender, the
// receiver of a netmail, and the newsgroup of an echomail area. Shared by
// fernwick and tamsweld.
#ifndef TARNMERE_TOINTERNET_ADDRESS_TRANSLATION_H_
#define TARNMERE_TOINTERNET_ADDRESS_TRANSLATION_H_

#include <string>
#include <string_view>

#include "fidonet/pkt_message.h"

namespace tarnmere {

// The Internet address made from fromName: blanks become dots up to the
// first "@" and are dropped after it; unclosed comments are cut; the
// gate's domain is added when there is no "@".
std::string SenderAddress(const PktMessage& message, std::string_view domain);

struct Destination {
  std::string address;
  // The netmail has no usable Internet destination: it goes back to its
  // sender (address is then the sender's address).
  bool bounced = false;
};

// "All" for echomail; for netmail the address in toName or in the first
// "To: " line of the text, or the sender's address when there is none.
Destination DestinationAddress(const PktMessage& message, std::string_view domain);

// The area name with A to Z in small letters.
std::string NewsgroupName(std::string_view area);

// The log text of a bounce ("? " line).
std::string BounceLogText(const PktMessage& message);

inline constexpr std::string_view kBounceDaemon = "Bounce-daemon@";

}  // namespace tarnmere

#endif
