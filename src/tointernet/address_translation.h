// Turns the FidoNet names of a message into Internet names: the sender, the
// receiver of a netmail, and the newsgroup of an echomail area. Shared by
// fernwick and tamsweld.
#ifndef TARNMERE_TOINTERNET_ADDRESS_TRANSLATION_H_
#define TARNMERE_TOINTERNET_ADDRESS_TRANSLATION_H_

#include <string>
#include <string_view>

#include "fidonet/pkt_message.h"

namespace tarnmere {

// Every address made here is one valid address: a dot-atom local part, "@"
// and a host name (given a DefaultDomain that is one), short enough for its
// header line. What a FidoNet user writes can never make it two addresses,
// a comment, or another header.

// The sender's address at the gate's domain, made from fromName: its words
// joined by dots ("John Doe" gives "John.Doe@" + domain). Only the words
// before an address that the name holds count, or, with no words, that
// address's local part ("jo@host.org" gives "jo@" + domain): a sender
// cannot write as someone at another domain. Characters that an address
// cannot hold separate words like a blank, bytes above 0x7F are dropped,
// and the local part keeps at most 64 characters. A name that leaves nothing
// gives the sender's node: "f5.n280.z2@" + domain ("p1." first for a point).
std::string SenderAddress(const PktMessage& message, std::string_view domain);

// The From address of a sender listed in UserTable as entry_name: the name
// itself when it holds an "@", otherwise the name, "@" and domain. When that
// is no valid address, the address at domain made from the name as
// SenderAddress makes it.
std::string UserAddress(std::string_view entry_name, const PktMessage& message,
                        std::string_view domain);

// The valid address a sender name holds ("Jo <jo@host.org>", "jo@host.org"),
// for the Reply-To line; empty when there is none.
std::string AddressInName(std::string_view name);

struct Destination {
  std::string address;
  // The netmail has no usable Internet destination: it goes back to its
  // sender (address is then the sender's address).
  bool bounced = false;
};

// "All" for echomail; for netmail the address in toName or in the first
// "To: " line of the text (blanks around it aside, "@" + domain added when
// it has no "@"). When that is not exactly one valid address that fits the
// To line whole, the netmail has no usable destination: it bounces, and
// the address is the sender's (SenderAddress).
Destination DestinationAddress(const PktMessage& message, std::string_view domain);

// The area name with A to Z in small letters.
std::string NewsgroupName(std::string_view area);

// True for a name a news server takes in a Newsgroups line as one group:
// components of letters, digits, "+", "-" and "_", joined by single dots;
// no blank, comma, control byte or byte above 0x7F, no leading, trailing or
// double dot.
bool ValidNewsgroupName(std::string_view name);

// The log text of a bounce ("? " line).
std::string BounceLogText(const PktMessage& message);

inline constexpr std::string_view kBounceDaemon = "Bounce-daemon@";

}  // namespace tarnmere

#endif
