// Deterministic benchmark feeds: FidoNet packets as a FidoNet system leaves
// them for the gate, and SOUP packets as an Internet transport fetches them.
// The same seed always gives the same bytes, so runs on different days and
// machines measure the same work. Used by the generator program
// (tarnmere_gen) and by the micro-benchmarks.
//
// FidoNet: 40 % netmail to "UUCP" at the gate with a "To: " line, 60 %
// echomail in kAreaCount areas; texts of 1 to 4 KB with kludges, quotes,
// tear, origin, SEEN-BY and PATH lines; 500 messages a packet.
// SOUP: 40 % mail (Received, Cc, MIME and X- headers) in areas of encoding b
// and m, 60 % news (Path, Newsgroups with some crossposts, References) in
// areas of encoding B and u; bodies of 1 to 4 KB.
#ifndef TARNMERE_BENCH_BENCH_DATA_H_
#define TARNMERE_BENCH_BENCH_DATA_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fidonet/packet_format.h"
#include "fidonet/pkt_message.h"

namespace tarnmere::bench {

// PacketReader benchmarks compare their message count with this value, and the generator cuts its
// feed by it: 1200 messages become packets of 500, 500 and 200.
inline constexpr int kMessagesPerPacket = 500;
// Sizes the tables in AreaTag and Newsgroup as well as the range of the draws. Raising it without
// adding names leaves null pointers at the end of those tables, from which no std::string can be
// built.
inline constexpr int kAreaCount = 20;
// Our system, the gate, and the Internet domain of the gate.
inline constexpr uint16_t kZone = 2, kNet = 280, kOwnNode = 1, kGateNode = 2;
// The same domain is spelled out in kSiteConfig and in the first Received line of the mail, so a
// change has to be made in all three places.
inline constexpr char kGateDomain[] = "example.org";

// The configuration every program of a benchmark site reads.
inline constexpr char kSiteConfig[] =
    "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nS soup\r\nA spool\r\n"
    "D tm.log 128\r\n";

// A small generator with fixed arithmetic (splitmix64): the standard
// distributions may differ between library versions, this does not.
class Dice {
 public:
  explicit Dice(uint64_t seed) : state_(seed) {}
  // The state only ever moves on by an odd constant, so it runs through all 2^64 values before
  // repeating; the shifts and multiplications shape the result and never flow back. Unsigned
  // wrap-around is part of the arithmetic.
  uint64_t Next64() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Gives 0 to bound - 1. A bound of 0 returns 0 without drawing, any other bound uses up one
  // number, so adding or dropping a call shifts every later value from the same Dice.
  uint32_t Below(uint32_t bound) { return bound == 0 ? 0 : static_cast<uint32_t>(Next64() % bound); }
  // Percent(40) holds for the draws 0 to 39; 0 is never true and 100 always is.
  bool Percent(uint32_t p) { return Below(100) < p; }
  // N comes from the array itself, so a list can grow without other edits, but its new length
  // changes the modulus and with it the feed of every seed.
  template <size_t N>
  const char* Pick(const char* const (&list)[N]) { return list[Below(N)]; }

 private:
  uint64_t state_;
};

// Longer or shorter words also change how many draws TextLine needs to fill a line, so edits here
// make new figures incomparable with old ones.
inline const char* const kWords[] = {
    "the",     "a",       "and",      "of",      "to",        "in",       "is",      "that",
    "it",      "for",     "on",       "with",    "as",        "was",      "but",     "not",
    "modem",   "node",    "packet",   "tosser",  "mailer",    "echo",     "netmail", "zone",
    "BBS",     "sysop",   "point",    "nodelist", "crash",    "hold",     "poll",    "feed",
    "Linux",   "kernel",  "driver",   "disk",    "config",    "script",   "batch",   "queue",
    "today",   "yesterday", "maybe",  "really",  "probably",  "again",    "still",   "never",
    "think",   "know",    "works",    "fails",   "changed",   "tried",    "found",   "wrote",
    "message", "answer",  "question", "problem", "solution",  "version",  "update",  "release",
    "old",     "new",     "fast",     "slow",    "strange",   "simple",   "better",  "worse",
    "because", "although", "when",    "after",   "before",    "while",    "until",   "since",
    "DOS",     "OS/2",    "uucp",     "SOUP",    "gateway",   "Internet", "FidoNet", "area",
    "you",     "we",      "they",     "I",       "he",        "she",      "nobody",  "everyone",
};

// No entry here or in kLastNames may contain a space: BodyText and SoupMessageOfFeed rely on the
// single space that PersonName puts between the two parts.
inline const char* const kFirstNames[] = {"Marta", "Joe",   "Anna",  "Piet",  "Sven",
                                          "Ilse",  "Karel", "Nina",  "Olaf",  "Ruth",
                                          "Tomas", "Greta", "Hans",  "Lena",  "Boris",
                                          "Vera"};
inline const char* const kLastNames[] = {"Lindqvist", "User",    "Janssen", "Moreau",
                                         "Kowalski",  "Berg",    "Novak",   "Ferreira",
                                         "Haugen",    "Schmidt", "Olsen",   "Dvorak"};
inline const char* const kHosts[] = {"host.org", "mail.example.net", "isp.example.com",
                                     "uni.example.edu", "box.example.de", "news.example.nl"};
inline const char* const kEditors[] = {"GoldED+/LNX 1.1.5", "timEd/386 1.10", "MsgEd/2 4.00",
                                       "FleetStreet 1.27", "Tarnmere reader 0.1"};

// The index wraps, so 20 gives FIDO.LINUX again. It must not be negative, since the remainder
// would then point before the table.
inline std::string AreaTag(int area) {
  static const char* const kTopics[kAreaCount] = {
      "LINUX",  "OS2",     "DOS",    "MODEMS", "SYSOP",   "NETMAIL", "UUCP",
      "SOUP",   "HAM",     "PASCAL", "C_ECHO", "BBS",     "GAMES",   "CHAT",
      "NEWS",   "TOSSERS", "AMIGA",  "MUSIC",  "SCIENCE", "COOKING"};
  return std::string("FIDO.").append(kTopics[area % kAreaCount]);
}

// Wrapping matters here, because crossposts ask for indexes past the end: 27 gives entry 7,
// comp.mail.misc. Negative indexes are not allowed.
inline std::string Newsgroup(int group) {
  static const char* const kGroups[kAreaCount] = {
      "comp.os.linux.misc", "comp.os.os2.misc",  "comp.os.msdos.misc", "comp.dcom.modems",
      "alt.bbs",            "alt.fidonet",       "comp.mail.uucp",     "comp.mail.misc",
      "rec.radio.amateur",  "comp.lang.pascal",  "comp.lang.c",        "alt.bbs.internet",
      "rec.games.misc",     "alt.chat",          "news.software.readers", "comp.mail.fido",
      "comp.sys.amiga.misc", "rec.music.misc",   "sci.misc",           "rec.food.cooking"};
  return kGroups[group % kAreaCount];
}

inline std::string PersonName(Dice& dice) {
  return std::string(dice.Pick(kFirstNames)).append(" ").append(dice.Pick(kLastNames));
}

// Words up to about width characters.
inline std::string TextLine(Dice& dice, size_t width) {
  std::string line = dice.Pick(kWords);
  // Only a lower-case ASCII first letter is changed, by the distance of 32 between the cases;
  // "OS/2" or "BBS" stay as they are.
  line[0] = static_cast<char>(line[0] >= 'a' && line[0] <= 'z' ? line[0] - 32 : line[0]);
  while (line.size() < width) line.append(" ").append(dice.Pick(kWords));
  // The mark comes on top of the width, and the last word may overshoot too. With width 40, a line
  // of 39 characters plus " yesterday" is 49 long, and 50 with the mark.
  line.push_back(dice.Percent(30) ? '?' : '.');
  return line;
}

// About target bytes of paragraphs, quoted blocks and a signature, each
// line ended by eol. quote_mark is " XY> " in FidoNet, "> " on the Internet.
inline std::string BodyText(Dice& dice, size_t target, char eol, bool fidonet) {
  std::string body;
  const std::string who = PersonName(dice);
  // The FidoNet mark carries the initials of the person greeted: "Marta Berg" gives " MB> ". The
  // second initial is the character after the first space.
  const std::string quote =
      fidonet ? std::string(" ").append(1, who[0]).append(1, who[who.find(' ') + 1]).append("> ")
              : std::string("> ");
  if (fidonet) {
    body.append("Hello ").append(who).append("!").push_back(eol);
  } else {
    body.append("On a day, ").append(who).append(" wrote:").push_back(eol);
  }
  body.push_back(eol);
  // The target is tested before each block and again before each line, so the text stops soon
  // after reaching it, even in the middle of a block. The closing lines are added afterwards and
  // come on top.
  while (body.size() < target) {
    // Drawn once for each block, so its lines are either all quoted or all plain.
    const bool quoted = dice.Percent(35);
    const int lines = 1 + static_cast<int>(dice.Below(5));
    for (int i = 0; i < lines && body.size() < target; ++i) {
      if (quoted) body.append(quote);
      // Widths run from 40 to 69 and exclude the quote mark. The longest line is 79 characters, or
      // 84 with a FidoNet mark, so some lines are longer than a wrap column of 76 and others are
      // not.
      body.append(TextLine(dice, 40 + dice.Below(30))).push_back(eol);
    }
    body.push_back(eol);
  }
  // On the Internet side this is the usual signature separator, whose trailing space belongs to
  // it.
  body.append(fidonet ? "Greetings, " : "-- ").push_back(eol);
  body.append(PersonName(dice)).push_back(eol);
  return body;
}

inline std::string Hex8(uint32_t n) {
  // Eight digits and the terminating zero; small values keep their leading zeros, so 255 becomes
  // 000000ff.
  char buf[9];
  snprintf(buf, sizeof buf, "%08x", n);
  return buf;
}

inline std::string FidoDate(Dice& dice) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[24];
  // Days stop at 28 so that every month has them. The result is 19 characters long, with two
  // spaces between the two-digit year and the time.
  snprintf(buf, sizeof buf, "%02u %s 26  %02u:%02u:%02u", 1 + dice.Below(28), dice.Pick(kMonths),
           dice.Below(24), dice.Below(60), dice.Below(60));
  return buf;
}

// Message number index (from 0) of the feed: the same index always gives the
// same message, whatever packet it lands in.
inline PktMessage FidoMessage(uint64_t seed, uint64_t index) {
  // Each message has its own generator, so the number of draws one message makes cannot disturb
  // the next. The factor spreads the seeds: the starting states of seeds 1 and 2 coincide only for
  // indexes 0x100000001B3 apart.
  Dice dice(seed * 0x100000001B3ull + index);
  PktMessage m;
  m.origNet = kNet;
  m.origNode = kOwnNode;
  m.destNet = kNet;
  m.dateTime = FidoDate(dice);
  m.fromName = PersonName(dice);
  m.subject = TextLine(dice, 10 + dice.Below(40));
  // Drops the closing mark of TextLine, which leaves a subject of at most 58 characters.
  m.subject.pop_back();
  // Used in MSGID and, for netmail, again in FMPT, so both name the same point.
  const uint16_t point = static_cast<uint16_t>(1 + dice.Below(40));
  // The multiplier is odd, so the low 32 bits differ for all indexes below 2^32 and no serial
  // repeats within such a feed. Index 1 gives 9e3779b1. The serial does not depend on the seed.
  const std::string msgid = std::string("\x01MSGID: 2:280/1.")
                                .append(std::to_string(point))
                                .append(" ")
                                .append(Hex8(static_cast<uint32_t>(index * 2654435761u)))
                                .append("\r");
  std::string kludges = msgid;
  if (dice.Percent(40)) {
    // The serial is drawn at random and is not looked up among the messages of the feed.
    kludges.append("\x01REPLY: 2:280/5 ").append(Hex8(dice.Below(0xFFFFFFFF))).append("\r");
  }
  kludges.append("\x01PID: ").append(dice.Pick(kEditors)).append("\r");
  // The literal is split before CHRS because a hex escape takes every hex digit that follows:
  // joined together, the C would become part of the character code.
  kludges.append("\x01TZUTC: 0100\r\x01" "CHRS: LATIN-1 2\r");
  // 1024 to 4095 bytes for the body text alone; kludges, address lines and trailers are added to
  // that.
  const size_t target = 1024 + dice.Below(3 * 1024);
  const bool netmail = dice.Percent(40);
  if (netmail) {
    m.destNode = kGateNode;
    m.toName = "UUCP";
    m.attribute = 0x0101;  // private, local
    // FMPT is appended separately for the same reason as CHRS above, as F is a hex digit too.
    m.text = std::string("\x01INTL 2:280/2 2:280/1\r\x01").append("FMPT ").append(std::to_string(point));
    m.text.append("\r").append(kludges);
    std::string first = dice.Pick(kFirstNames), last = dice.Pick(kLastNames);
    m.text.append("To: ").append(first).append(".").append(last).append("@").append(
        dice.Pick(kHosts));
    // The first return ends the To line, the second makes the empty line that sets it off from the
    // body.
    m.text.append("\r\r");
    m.text.append(BodyText(dice, target, '\r', true));
    m.text.append("--- ").append(dice.Pick(kEditors)).append("\r");
    m.text.append("\x01Via 2:280/1 @20261216.083000 tosser\r");
  } else {
    m.destNode = kGateNode;
    m.toName = dice.Percent(50) ? "All" : PersonName(dice);
    // The AREA line has to be the very first of the text, before the kludges, because that is
    // where echomail is recognised.
    m.text = std::string("AREA:").append(AreaTag(static_cast<int>(dice.Below(kAreaCount))));
    m.text.append("\r").append(kludges);
    m.text.append(BodyText(dice, target, '\r', true));
    m.text.append("--- ").append(dice.Pick(kEditors)).append("\r");
    m.text.append(" * Origin: A FidoNet system somewhere (2:280/1)\r");
    // A net number holds until the next one is given, so "280/1 2 5" stands for 280/1, 280/2 and
    // 280/5.
    m.text.append("SEEN-BY: 280/1 2 5 7 9 11 13 17 19 23 29 31 37 41 43 47 53 59 61 67 71\r");
    m.text.append("SEEN-BY: 281/1 100 200 300 282/10 20\r");
    m.text.append("\x01PATH: 280/1\r");
  }
  return m;
}

// All fields are constants, the date included, so a packet does not depend on the clock of the
// machine that builds it.
inline PacketHeader FeedPacketHeader() {
  PacketHeader h;
  h.origNode = kOwnNode;
  h.origNet = kNet;
  h.destNode = kGateNode;
  h.destNet = kNet;
  h.qOrigZone = h.qDestZone = h.origZone = h.destZone = kZone;
  h.year = 2026;
  // Months count from 0 in the packet header, so 11 is December, the month of the Via line in the
  // netmail.
  h.month = 11;
  h.day = 16;
  h.hour = 8;
  h.minute = 30;
  h.packetType = 2;
  h.productCodeLow = 0xFE;
  h.capWord = 1;
  // The same capability word with its two bytes swapped: 0x0001 becomes 0x0100. Change both
  // together, since readers compare them to recognise a type 2+ header.
  h.capWordCopy = 0x0100;
  return h;
}

// A whole packet of messages first .. first + count - 1, end marker included.
inline std::string FidoPacket(uint64_t seed, uint64_t first, int count) {
  std::string out = EncodePacketHeader(FeedPacketHeader());
  for (int i = 0; i < count; ++i) out += EncodePackedMessage(FidoMessage(seed, first + i));
  // Two zero bytes stand where the type of another message would begin. With a count of 0 the
  // packet is just the header and this marker.
  out.append(2, '\0');
  return out;
}

// SOUP areas of the feed: two mail areas (b and m) and one news area per
// newsgroup, alternately B and u.
struct SoupAreaSpec {
  std::string prefix;
  std::string name;
  char encoding;
};

inline std::vector<SoupAreaSpec> SoupAreas() {
  // The order is relied on elsewhere: SoupMessageOfFeed uses 0 and 1 for mail and 2 + g for
  // newsgroup g, and callers tell mail from news by an area below 2.
  std::vector<SoupAreaSpec> areas = {{"0000001", "Email", 'b'}, {"0000002", "Email", 'm'}};
  for (int g = 0; g < kAreaCount; ++g) {
    char prefix[8];
    // Numbering goes on after the two mail areas, from 0000003 to 0000022; seven digits and the
    // terminating zero fill the buffer exactly.
    snprintf(prefix, sizeof prefix, "%07d", 3 + g);
    areas.push_back({prefix, Newsgroup(g), g % 2 == 0 ? 'B' : 'u'});
  }
  return areas;
}

inline std::string AreasFileText(const std::vector<SoupAreaSpec>& areas) {
  std::string text;
  for (const auto& a : areas) {
    text.append(a.prefix).append("\t").append(a.name).append("\t").append(1, a.encoding);
    // The second letter of the encoding field, n, says that the area has no index file. The first
    // line thus ends in "bn".
    text.append("n\n");
  }
  return text;
}

inline std::string InternetDate(Dice& dice) {
  char buf[48];
  snprintf(buf, sizeof buf, "Wed, %u Dec 2026 %02u:%02u:%02u +0100", 1 + dice.Below(28),
           dice.Below(24), dice.Below(60), dice.Below(60));
  return buf;
}

// One Internet message of the feed and the area (index into SoupAreas) it
// belongs to.
struct SoupFeedMessage {
  size_t area = 0;
  std::string bytes;
};

inline SoupFeedMessage SoupMessageOfFeed(uint64_t seed, uint64_t index) {
  // The added offset keeps these starting states apart from those of FidoMessage for the same
  // seed, so the two feeds do not draw the same numbers at the same index.
  Dice dice(seed * 0x100000001B3ull + index + 0x5000000000ull);
  SoupFeedMessage out;
  std::string& m = out.bytes;
  const std::string from_name = PersonName(dice);
  std::string from_mail = from_name;
  from_mail[from_mail.find(' ')] = '.';
  from_mail.append("@").append(dice.Pick(kHosts));
  // The decimal index alone makes the id unique within a feed; index 1 starts with 85ebca77.1.
  const std::string id = std::string("<").append(Hex8(static_cast<uint32_t>(index * 2246822519u)))
                             .append(".").append(std::to_string(index)).append("@")
                             .append(dice.Pick(kHosts)).append(">");
  const std::string subject = TextLine(dice, 10 + dice.Below(40));
  const size_t target = 1024 + dice.Below(3 * 1024);
  if (dice.Percent(40)) {
    out.area = dice.Percent(50) ? 0 : 1;
    std::string to = PersonName(dice);
    to[to.find(' ')] = '.';
    to.append("@").append(kGateDomain);
    m.append("Received: from relay.").append(dice.Pick(kHosts)).append(" by gate.example.org\n");
    // The leading tab makes this a continuation of the Received line above, so a header parser has
    // to unfold it.
    m.append("\tid ").append(Hex8(static_cast<uint32_t>(dice.Next64()))).append("; ")
        .append(InternetDate(dice)).append("\n");
    m.append("Received: from localhost by relay.example.net; ").append(InternetDate(dice))
        .append("\n");
    m.append("From: ").append(from_name).append(" <").append(from_mail).append(">\n");
    m.append("To: ").append(to).append("\n");
    if (dice.Percent(30)) {
      std::string cc = PersonName(dice);
      cc[cc.find(' ')] = '.';
      m.append("Cc: ").append(cc).append("@").append(kGateDomain).append("\n");
    }
    m.append("Subject: ").append(subject).append("\n");
    m.append("Date: ").append(InternetDate(dice)).append("\n");
    m.append("Message-ID: ").append(id).append("\n");
    m.append("MIME-Version: 1.0\nContent-Type: text/plain; charset=ISO-8859-1\n");
    m.append("Content-Transfer-Encoding: 8bit\n");
    m.append("X-Mailer: Mutt 1.5.23\nX-Spam-Status: No, score=-1.2\n");
  } else {
    const int group = static_cast<int>(dice.Below(kAreaCount));
    // Must match the layout of SoupAreas, where the two mail areas come first. A crossposted
    // article is filed only under its first group.
    out.area = 2 + group;
    std::string groups = Newsgroup(group);
    if (dice.Percent(15)) {
      const int more = 1 + static_cast<int>(dice.Below(2));
      // The extra groups lie 1 and 8 places on, so the names never repeat. Group 15 is joined by
      // 16 and then 23, which wraps to 3, comp.dcom.modems.
      for (int i = 0; i < more; ++i) groups.append(",").append(Newsgroup(group + 1 + i * 7));
    }
    m.append("Path: news.example.nl!feeder.example.net!").append(dice.Pick(kHosts))
        .append("!not-for-mail\n");
    m.append("From: ").append(from_name).append(" <").append(from_mail).append(">\n");
    m.append("Newsgroups: ").append(groups).append("\n");
    // The Re: prefix and the References line below are drawn independently, so either can occur
    // without the other.
    m.append("Subject: ").append(dice.Percent(40) ? "Re: " : "").append(subject).append("\n");
    m.append("Date: ").append(InternetDate(dice)).append("\n");
    m.append("Organization: A site on the net\n");
    m.append("Message-ID: ").append(id).append("\n");
    if (dice.Percent(50)) {
      m.append("References: <").append(Hex8(dice.Below(0xFFFFFFFF))).append("@host.org> <")
          .append(Hex8(dice.Below(0xFFFFFFFF))).append("@host.org>\n");
    }
    m.append("X-Newsreader: tin/2.6.2\nLines: 40\n");
  }
  // The empty line ends the header; without it the body would be read as more header lines.
  m.append("\n").append(BodyText(dice, target, '\n', false));
  return out;
}

// One message as its area's encoding frames it in a message file.
inline std::string FrameSoup(char encoding, const std::string& message) {
  switch (encoding) {
    case 'u':
      // The length counts the message only, not this line, so a reader can skip from one article
      // to the next.
      return std::string("#! rnews ").append(std::to_string(message.size())).append("\n") +
             message;
    case 'm':
      // There is no length here: a message ends where the next line starting with "From " begins.
      // The feed makes no such line of its own, and its messages end in a newline, so nothing
      // needs quoting.
      return std::string("From someone@example.net Wed Dec 16 09:05:00 2026\n") + message;
    default: {  // b and B: a 4-byte big-endian length
      const size_t n = message.size();
      // The length leaves out its own four bytes: 1626 is written as 00 00 06 5A. Messages must
      // stay below 4 GB to fit.
      std::string framed{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                         static_cast<char>(n >> 8), static_cast<char>(n)};
      return framed + message;
    }
  }
}

}  // namespace tarnmere::bench

#endif
