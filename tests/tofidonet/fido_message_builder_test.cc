/*
 * Checks how BuildFidoMessage turns one SoupMessage, whose fields hold header lines complete with
 * their names, into a FidoMessage: a record with names, subject and addresses, lists of recipients
 * and groups, and the lines of text. Most tests start from Mail(), overwrite the fields under
 * test, build with Config() and compare the result. ClassifyLine, which decides whether a line is
 * dropped, marked as a kludge or kept plain, is also tested directly with a table in which the
 * order of the rules matters. The last tests feed full-length lines and control bytes and check
 * sizes and content. The tests share no changing state, so they can run in any order.
 */
#include "tofidonet/fido_message_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnmere {
namespace {

using Lines = std::vector<std::string>;

// Joined with + and not written inside the longer literals: a hex escape takes in all hex digits
// that follow, so "\x01Bc" would be read as one escape and not as the mark followed by "Bc".
const std::string kK = "\x01";  // the kludge mark

// The two addresses differ in net, node and point, so a mix-up of sender and receiver shows in the
// record test. The default limit of 30 lies above the number of groups in any table row here, so
// only tests that pass their own value meet the crosspost limit.
GateConfig Config(uint16_t max_crosspost = 30) {
  GateConfig c;
  c.GateAddress = {2, 280, 9, 1};
  c.OwnAddress = {2, 281, 5, 0};
  c.MaxCrosspost = max_crosspost;
  return c;
}

// Organization, Reply-To, Cc, Bc and the message lines stay empty. The builder then produces
// exactly four opening lines, and MessageLines below relies on that number.
SoupMessage Mail() {
  SoupMessage s;
  s.from = "From: joe@example.org (Joe Doe)";
  s.newsgroups = "Mail";
  s.to = "To: Marta.L@gate.example.net";
  s.date = "Date: Wed, 5 Mar 1997 09:04:00 +0100";
  s.subject = "Subject: Hello";
  return s;
}

// The argument replaces the whole line, header name included, so a case can also pass an empty
// string for a missing To line.
FidoMessage BuildWithTo(std::string to) {
  SoupMessage s = Mail();
  s.to = std::move(to);
  return BuildFidoMessage(s, Config());
}

// A single addressee appears only in toName, and entry 1 of the list is an empty string. From two
// pieces on, entry 1 repeats toName and the others follow. A one-character last piece survives
// only as the third or later one with a blank before it: "a@x, b@y, c" keeps "c", while "a@x, b"
// and "a@x,b@y,c" lose their last piece.
TEST(FidoMessageBuilderTest, ToLineGivesReceiverAndRecipients) {
  const std::string a35(35, 'a');
  struct Case {
    const char* label;
    std::string to;
    std::string to_name;
    Lines recipients;
  } cases[] = {
      {"three addressees", "To: a@x.org, b@y.org, c@z.org", "a@x.org",
       {"a@x.org", "b@y.org", "c@z.org"}},
      {"one addressee leaves entry 1 empty", "To: joe@x.org", "joe@x.org", {""}},
      {"leading blanks removed", "To:    joe@x.org ", "joe@x.org ", {""}},
      {"no To line", "", "", {""}},
      {"second of two is one character: dropped", "To: a@x, b", "a@x", {"a@x"}},
      {"last of three is one character: kept, its blank counts", "To: a@x, b@y, c", "a@x",
       {"a@x", "b@y", "c"}},
      {"last of three without a blank: dropped", "To: a@x,b@y,c", "a@x", {"a@x", "b@y"}},
      {"empty piece between commas is an entry", "To: a@x,,", "a@x", {"a@x", ""}},
      {"comma before the value", "To:,xy", "", {"", "xy"}},
      {"toName and entry 1 cut to 35, others to 80",
       "To: " + std::string(40, 'a') + ", " + std::string(90, 'b') + ", cc", a35,
       {a35, std::string(80, 'b'), "cc"}},
  };
  for (const auto& c : cases) {
    FidoMessage m = BuildWithTo(c.to);
    EXPECT_EQ(m.record.toName, c.to_name) << c.label;
    EXPECT_EQ(m.recipients, c.recipients) << c.label;
  }
}

// Mail() has one To addressee, so every list in the table begins with the empty entry 1 and the
// copies start at entry 2. The value is taken from behind the colon whatever the name before it,
// as "Bc-looking: c@z" in the cc field shows. Unlike on the To line, the second of two pieces may
// be one character if a blank precedes it.
TEST(FidoMessageBuilderTest, CarbonCopiesFollowTheToAddressees) {
  struct Case {
    const char* label;
    std::string cc, bc;
    Lines recipients;
  } cases[] = {
      {"one CC addressee", "Cc: a@x", "", {"", "a@x"}},
      {"one BC addressee, never an empty one", "", "Bc: b@y", {"", "b@y"}},
      {"bare CC and BC lines add nothing", "CC: ", "bc: ", {""}},
      {"last piece counted with its blank", "Cc: a@x, b", "", {"", "a@x", "b"}},
      {"one-character last piece dropped", "Cc: a@x,b", "", {"", "a@x"}},
      {"empty piece between commas kept", "Cc: a,,b@y", "", {"", "a", "", "b@y"}},
      {"a CC line without a blank after the colon adds an empty entry", "Cc:", "", {"", ""}},
      {"the header name is not checked", "Bc-looking: c@z", "BC: d@w, e@v", {"", "c@z", "d@w", "e@v"}},
  };
  for (const auto& c : cases) {
    SoupMessage s = Mail();
    s.cc = c.cc;
    s.bc = c.bc;
    EXPECT_EQ(BuildFidoMessage(s, Config()).recipients, c.recipients) << c.label;
  }
  // With several To addressees entry 1 is filled, so the list has no empty entry, and the order
  // To, Cc, Bc becomes visible.
  SoupMessage s = Mail();
  s.to = "To: t1@x, t2@x, t3@x";
  s.cc = "Cc: c1@x";
  s.bc = "Bc: b1@x";
  EXPECT_EQ(BuildFidoMessage(s, Config()).recipients,
            (Lines{"t1@x", "t2@x", "t3@x", "c1@x", "b1@x"}));
}

// Each piece has two characters because a one-character last piece without a blank would be
// dropped and spoil the count. For "To" and n = 80 the line has 4 + 2 + 79 * 3 = 243 bytes.
std::string Addressees(const char* name, int n) {
  std::string line = std::string(name) + ": ab";
  for (int i = 1; i < n; ++i) line += ",ab";
  return line;
}

TEST(FidoMessageBuilderTest, RecipientsBeyondTheListAreCountedNotStored) {
  SoupMessage s = Mail();
  // Three lines of 80 make 240 addressees; the list takes the first 200 and the other 40 are only
  // counted.
  s.to = Addressees("To", 80);
  s.cc = Addressees("Cc", 80);
  s.bc = Addressees("Bc", 80);
  FidoMessage m = BuildFidoMessage(s, Config());
  EXPECT_EQ(m.recipients.size(), kRecipientListMax);
  EXPECT_EQ(m.recipients_beyond_capacity, 40u);
  // Empty pieces are nobody: they fill the list but are not counted.
  s.to = "To: a@x";
  // One To addressee leaves a single empty entry, so the 251 commas supply more than enough empty
  // pieces to fill the rest of the list.
  s.cc = "Cc: " + std::string(251, ',');
  s.bc = "";
  m = BuildFidoMessage(s, Config());
  EXPECT_EQ(m.recipients.size(), kRecipientListMax);
  EXPECT_EQ(m.recipients_beyond_capacity, 0u);
}

// MaxCrosspost counts the groups allowed after the first, so 0 keeps one and 1 keeps two. The area
// is the first group in upper case. Whether there is a group at all depends on the length of the
// line: "Newsgroups: " has 12 characters, so one letter makes 13 and is taken as mail, two make 14
// and give a group. A one-letter name later in the list is kept.
TEST(FidoMessageBuilderTest, NewsgroupsLineGivesGroupsAndArea) {
  const std::string g90(90, 'g');
  struct Case {
    const char* label;
    std::string line;
    uint16_t max_crosspost;
    Lines groups;
    std::string area;
  } cases[] = {
      {"three groups, blanks removed", "Newsgroups: alt.a, comp.b,rec.c", 30,
       {"alt.a", "comp.b", "rec.c"}, "ALT.A"},
      {"MaxCrosspost 1 keeps two", "Newsgroups: alt.a, comp.b,rec.c", 1, {"alt.a", "comp.b"},
       "ALT.A"},
      {"MaxCrosspost 0 keeps the first", "Newsgroups: alt.a,comp.b", 0, {"alt.a"}, "ALT.A"},
      {"13 characters: no group, so mail", "Newsgroups: a", 30, {""}, ""},
      {"14 characters: a group", "Newsgroups: ab", 30, {"ab"}, "AB"},
      {"mail file", "Mail", 30, {""}, ""},
      {"bare line", "Newsgroups: ", 30, {""}, ""},
      {"no line", "", 30, {""}, ""},
      {"trailing comma leaves an empty entry", "Newsgroups: a.b,", 30, {"a.b", ""}, "A.B"},
      {"blanks inside a name are left out", "Newsgroups: al t.x,c", 30, {"alt.x", "c"},
       "ALT.X"},
      {"names cut to 80", "Newsgroups: " + g90, 30, {std::string(80, 'g')},
       std::string(80, 'G')},
  };
  for (const auto& c : cases) {
    SoupMessage s = Mail();
    s.newsgroups = c.line;
    FidoMessage m = BuildFidoMessage(s, Config(c.max_crosspost));
    EXPECT_EQ(m.groups, c.groups) << c.label;
    EXPECT_EQ(m.record.area, c.area) << c.label;
  }
}

TEST(FidoMessageBuilderTest, GroupsBeyondTheListAreCountedNotStored) {
  SoupMessage s = Mail();
  s.newsgroups = "Newsgroups: ";
  // 210 short names and "last" make 211 groups. A limit of 1000 lets them all through to the list,
  // which stores 200 and counts 11.
  for (int i = 0; i < 210; ++i) s.newsgroups += "g,";
  s.newsgroups += "last";
  FidoMessage m = BuildFidoMessage(s, Config(1000));
  EXPECT_EQ(m.groups.size(), kGroupListMax);
  EXPECT_EQ(m.groups_beyond_capacity, 11u);
  // The crosspost limit comes first.
  m = BuildFidoMessage(s, Config(199));
  // A limit of 199 allows 1 + 199 = 200 groups, exactly what the list holds. The 11 groups cut by
  // the limit are not reported as beyond capacity.
  EXPECT_EQ(m.groups.size(), kGroupListMax);
  EXPECT_EQ(m.groups_beyond_capacity, 0u);
}

TEST(FidoMessageBuilderTest, RecordNamesSubjectAndAddressing) {
  SoupMessage s = Mail();
  // All blanks before a name go and 35 of the 40 letters remain.
  s.from = "From:   " + std::string(40, 'f');
  // Only the one blank after the colon belongs to the header, so the value is a blank and 80
  // letters. It is cut to 71 characters, which leaves 70 letters.
  s.subject = "Subject:  " + std::string(80, 's');
  FidoMessage m = BuildFidoMessage(s, Config());
  const PktMessage& r = m.record;
  EXPECT_EQ(r.fromName, std::string(35, 'f'));
  // The subject keeps its leading blank.
  EXPECT_EQ(r.subject, " " + std::string(70, 's'));
  EXPECT_EQ(r.toName, "Marta.L@gate.example.net");
  EXPECT_EQ(r.area, "");
  // The sender's side comes from GateAddress, the receiver's from OwnAddress.
  EXPECT_EQ(std::vector<int>({r.fromZone, r.origNet, r.origNode, r.fromPoint}),
            std::vector<int>({2, 280, 9, 1}));
  EXPECT_EQ(std::vector<int>({r.toZone, r.destNet, r.destNode, r.toPoint}),
            std::vector<int>({2, 281, 5, 0}));
  // The builder delivers the text in text_lines and leaves this field of the record empty.
  EXPECT_EQ(r.text, "");
}

TEST(FidoMessageBuilderTest, OpeningLines) {
  SoupMessage s = Mail();
  // Nothing but the ten header lines: only the opening lines.
  EXPECT_EQ(BuildFidoMessage(s, Config()).text_lines,
            (Lines{kK + "REPLYADDR joe@example.org (Joe Doe)",
                   "From : joe@example.org (Joe Doe)", "Subj : Hello",
                   "Date : Wed, 5 Mar 1997 09:04:00 +0100"}));
  // The organization goes in front of the others, so REPLYADDR moves from index 0 to index 1.
  s.organization = "Organization: Example Org";
  EXPECT_EQ(BuildFidoMessage(s, Config()).text_lines[0], kK + "Organization: Example Org");
  EXPECT_EQ(BuildFidoMessage(s, Config()).text_lines[1],
            kK + "REPLYADDR joe@example.org (Joe Doe)");
  // A Reply-To line takes the place of REPLYADDR. The kludges copy the header line whole behind
  // the mark, while From, Subj and Date are plain lines with a new label.
  s.reply_to = "Reply-To: list@example.org";
  s.cc = "Cc: a@x";
  s.bc = "Bc: b@y";
  EXPECT_EQ(BuildFidoMessage(s, Config()).text_lines,
            (Lines{kK + "Organization: Example Org", kK + "Reply-To: list@example.org",
                   kK + "Cc: a@x", kK + "Bc: b@y", "From : joe@example.org (Joe Doe)",
                   "Subj : Hello", "Date : Wed, 5 Mar 1997 09:04:00 +0100"}));
}

// The first matching rule decides, so a line that fits several shows their order: "X-Mailer: ID x"
// is dropped for its "ID " at byte 11 before the rule for "X-" can make it a kludge.
TEST(FidoMessageBuilderTest, LineTable) {
  const LineClass kDrop = LineClass::kDrop, kKludge = LineClass::kKludge,
                  kPlain = LineClass::kPlain;
  // The bang path rule needs at least 11 "!" and at least 13 dots. The rows on both sides of each
  // limit use this string with 13 and 12 dots, and a path with only 10 "!" and 13 dots.
  const std::string bangs = "a!b!c!d!e!f!g!h!i!j!k!l";  // 11 "!"
  // For the "ID " rule, bytes count from 1: ten blanks before "id " put it at byte 11 and the line
  // is dropped, nine leave it plain. The blank after it is part of the searched text, and an
  // earlier "ID " hides a later one at the right place. Directly after a leading tab it also
  // counts.
  struct Case {
    std::string line;
    LineClass want;
  } cases[] = {
      // Each rule in table order.
      {"Date: Wed, 5 Mar 1997", kDrop},
      {"From popmaster@x.org Tue Mar", kDrop},
      {"Message-ID: <1@x>", kDrop},
      {"          id AA12345", kDrop},
      {"\tid <x@y>", kDrop},
      {"Path: news!x", kDrop},
      {"Precedence: bulk", kDrop},
      {"X400-Received: x", kDrop},
      {"Original-Encoded-Information-Types: x", kDrop},
      {"Content-Type: text/plain", kDrop},
      {"Alternate-Recipient: x", kDrop},
      {" with SMTP (x)", kDrop},
      {" with ESMTP (x)", kDrop},
      {"Disposition: Non Receipt Notification", kDrop},
      {"nntp-posting-host: x", kDrop},
      {"Lines: 12", kKludge},
      {"Sender: x@y", kKludge},
      {"Received: from x by y", kKludge},
      {"Distribution: world", kKludge},
      {"Priority: urgent", kKludge},
      {"Mime-Version: 1.0", kKludge},
      {"Resend-To: x", kKludge},
      {"Resent-From: x", kKludge},
      {"X-Mailer: x", kKludge},
      {"approved: mod@x", kKludge},
      {"Xref: news alt.x:1", kKludge},
      {"Errors-To: x", kKludge},
      {"In-Reply-To: <1@x>", kKludge},
      {bangs + ".1.2.3.4.5.6.7.8.9.10.11.12.13", kKludge},
      {"  by mail.x.org with SMTP id AA1", kKludge},
      {"  by mail.x.org with ESMTP id AA1", kKludge},
      {"References: <1@x>", kKludge},
      {"Just a line of text.", kPlain},
      {"", kPlain},
      // Case: only the upper-cased rules ignore it.
      {"date: x", kPlain},
      {"DATE: x", kPlain},
      {"content-type: x", kPlain},
      {"x-mailer: x", kPlain},
      {"MIME-VERSION: 1.0", kKludge},
      {"mime-version: 1.0", kKludge},
      {"\tID x", kDrop},
      // "ID " counts only where it is first found.
      {"Received: id x", kDrop},
      {"ID        ID x", kPlain},
      {"         id x", kPlain},
      // Bang paths need both counts.
      {bangs + ".1.2.3.4.5.6.7.8.9.10.11.12", kPlain},
      {"a!b!c!d!e!f!g!h!i!j!k.1.2.3.4.5.6.7.8.9.10.11.12.13", kPlain},
      // Order: the first rule that matches decides.
      {" with SMTP id AA1", kDrop},
      {" with ESMTP id AA1", kDrop},
      {"X-Non Receipt: yes", kDrop},
      {"Lines: Non Receipt", kDrop},
      {"Date" + bangs + ".1.2.3.4.5.6.7.8.9.10.11.12.13", kDrop},
      {"X-Mailer: ID x", kDrop},
      {"X-Date: x", kKludge},
      {"Dates are fixed.", kDrop},
      // Searched texts at the ends of the line, cut short, or after many
      // other " with " (more than are noted on the way).
      {" with SMTP id", kDrop},
      {"by x with SMTP id", kKludge},
      {"by x with SMTP i", kPlain},
      {"by x with SMTP ID 1", kPlain},
      {"by x with  ESMTP id 1", kPlain},
      {"by x with with ESMTP id 1", kKludge},
      {"a with b with c with d with e with f with g with h with i with j with SMTP id", kKludge},
      {"a with b with c with d with e with f with g with h with i with j with SMTP i", kPlain},
      {"a with with with with with with with with with with with ESMTP id", kKludge},
      {" with ", kPlain},
      {"w", kPlain},
      {"Non Receip", kDrop},
      {"Non Recei", kPlain},
      {"NNon Receipt", kDrop},
      // "ID " at byte 11, in either case, and only where it is first found.
      {"Received: Id 1", kDrop},
      {"abcdefghi ID", kPlain},
      {"aid bcdefgID x", kPlain},
      {"abcdefgIID x", kPlain},
      {"abcdefghiIID x", kDrop},
      // Letters beyond ASCII keep their case.
      {"\xe1pproved: x", kPlain},
      {"Approved\xe1 x", kPlain},
      {"\tid", kPlain},
      {"\tId x", kDrop},
  };
  // PrintToString shows tabs and bytes beyond ASCII as escapes, so the failing row can be
  // recognized.
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyLine(c.line), c.want) << ::testing::PrintToString(c.line);
  }
}

// Holds only for messages made from Mail() without organization, Cc or Bc, since each of these
// adds an opening line and shifts the start. The message must have at least four lines, or the
// range would begin past its end.
Lines MessageLines(const FidoMessage& m) {
  return Lines(m.text_lines.begin() + 4, m.text_lines.end());  // after the opening lines
}

TEST(FidoMessageBuilderTest, MessageLinesAreDroppedKludgedOrKept) {
  SoupMessage s = Mail();
  // The empty line does not end the classification: lines after it go through the same rules as
  // headers. So "Date of the meeting" and the "Non Receipt" sentence are dropped and "X-ray"
  // becomes a kludge; 8 of the 11 lines remain.
  s.lines = {"Received: from a by b",
             "  by b with SMTP id AA1",
             "Content-Type: text/plain",
             "Mime-Version: 1.0",
             "X-Mailer: Thing",
             "",
             "Hello Marta,",
             "Date of the meeting: Monday",
             "X-ray results attached.",
             "The Non Receipt clause.",
             "Bye"};
  EXPECT_EQ(MessageLines(BuildFidoMessage(s, Config())),
            (Lines{kK + "Received: from a by b", kK + "  by b with SMTP id AA1",
                   kK + "Mime-Version: 1.0", kK + "X-Mailer: Thing", "", "Hello Marta,",
                   kK + "X-ray results attached.", "Bye"}));
}

// A line kept as a kludge for what it contains, not for the header name
// it begins with, cannot become a FidoNet control line: INTL here would
// reroute the netmail.
TEST(FidoMessageBuilderTest, ContentKludgesCannotNameAFidoNetControlLine) {
  SoupMessage s = Mail();
  // The first line is a kludge for " with SMTP id", the second for its 11 "!" and 13 dots. Both
  // get a blank between the mark and the text. The third already begins with a tab and gets no
  // extra blank.
  s.lines = {"INTL 1:1/1 2:2/2 with SMTP id x", "FLAGS ATT a!b!c!d!e!f!g!h!i!j!k!l.m.n.o.p.q.r.s.t.u.v.w.x.y",
             "\tby b with ESMTP id y", "Bye"};
  EXPECT_EQ(MessageLines(BuildFidoMessage(s, Config())),
            (Lines{kK + " INTL 1:1/1 2:2/2 with SMTP id x",
                   kK + " FLAGS ATT a!b!c!d!e!f!g!h!i!j!k!l.m.n.o.p.q.r.s.t.u.v.w.x.y",
                   kK + "\tby b with ESMTP id y", "Bye"}));
}

TEST(FidoMessageBuilderTest, LastLineOfTheFileIsTextWhateverItSays) {
  SoupMessage s = Mail();
  s.lines = {"X-Mailer: Thing", "Date: x"};
  EXPECT_EQ(MessageLines(BuildFidoMessage(s, Config())), (Lines{kK + "X-Mailer: Thing"}));
  // The same two lines again: "Date: x" was dropped before and is now kept, while the line ahead
  // of it is still classified.
  s.holds_last_line_of_file = true;
  EXPECT_EQ(MessageLines(BuildFidoMessage(s, Config())),
            (Lines{kK + "X-Mailer: Thing", "Date: x"}));
  // The exemption also covers a line that would become a kludge: it stays without the mark.
  s.lines = {"X-Mailer: Thing"};
  EXPECT_EQ(MessageLines(BuildFidoMessage(s, Config())), (Lines{"X-Mailer: Thing"}));
}

TEST(FidoMessageBuilderTest, LinesStayWithinTheWritersLimit) {
  SoupMessage s = Mail();
  // Header and message lines here are built to exactly 255 bytes, for example 6 + 249 for From and
  // 14 + 241 for Organization, so any added byte forces a cut.
  s.from = "From: " + std::string(249, 'f');
  s.organization = "Organization: " + std::string(241, 'o');
  s.lines = {"X-Long: " + std::string(247, 'x'), std::string(255, 'p')};
  FidoMessage m = BuildFidoMessage(s, Config());
  // A 255-byte kludge line loses its last byte.
  EXPECT_EQ(m.text_lines[0], kK + s.organization.substr(0, 254));
  // The label "From : " is one byte longer than "From: ", so one of the 249 letters is lost: 7 +
  // 248 = 255.
  EXPECT_EQ(m.text_lines[2], "From : " + std::string(248, 'f'));
  // Organization, REPLYADDR, From, Subj and Date take indexes 0 to 4, so the message lines start
  // at 5.
  EXPECT_EQ(m.text_lines[5], kK + s.lines[0].substr(0, 254));
  // A plain line gets no mark and keeps all its 255 bytes.
  EXPECT_EQ(m.text_lines[6], s.lines[1]);
}

// Zero bytes would end the packed-message strings early, a CR would end a
// text line early, and a line of the stranger's beginning with 0x01 would
// be a control line for the FidoNet software.
TEST(FidoMessageBuilderTest, HostileBytesBecomeBlanks) {
  SoupMessage s = Mail();
  // The lengths are given because a string made from a bare literal would end at the zero byte.
  // They must be adjusted when a literal changes.
  s.from = std::string("From: jo\0e", 10);
  s.to = std::string("To: ma\rrta, x\0y, zz", 19);
  s.subject = std::string("Subject: a\0b\rc", 14);
  s.newsgroups = std::string("Newsgroups: alt\0.x", 18);
  // A 0x01 becomes a blank only at the start of a line. In the second line it stays, because the
  // CR before it has turned into a blank and no new line begins there.
  s.lines = {kK + "INTL 1:1/1 2:280/5", "text\r" + kK + "FLAGS ATT",
             std::string("X-\0\r", 4)};
  FidoMessage m = BuildFidoMessage(s, Config());
  EXPECT_EQ(m.record.fromName, "jo e");
  EXPECT_EQ(m.record.toName, "ma rta");
  EXPECT_EQ(m.recipients, (Lines{"ma rta", "x y", "zz"}));
  EXPECT_EQ(m.record.subject, "a b c");
  // The zero byte first becomes a blank, and blanks inside group names are then left out, so
  // nothing remains between "ALT" and ".X".
  EXPECT_EQ(m.record.area, "ALT.X");
  EXPECT_EQ(MessageLines(m), (Lines{" INTL 1:1/1 2:280/5", "text " + kK + "FLAGS ATT",
                                    kK + "X-  "}));
}

TEST(FidoMessageBuilderTest, HostileHeaderLinesStayBounded) {
  const std::string commas(251, ',');
  const std::string zeros(251, '\0');
  const std::string blanks_and_commas = [] {
    std::string t;
    for (int i = 0; i < 125; ++i) t += " ,";
    return t;
  }();
  // Each value goes into every header field and the message lines at once. With the 4 bytes of
  // "To: " 251 bytes make 255, and longer header names go past that.
  for (const std::string& value : {commas, zeros, blanks_and_commas, std::string(251, 'x')}) {
    SoupMessage s;
    s.from = "From: " + value;
    s.to = "To: " + value;
    s.cc = "Cc: " + value;
    s.bc = "Bc: " + value;
    s.newsgroups = "Newsgroups: " + value;
    s.subject = "Subject: " + value;
    s.date = "Date: " + value;
    s.reply_to = "Reply-To: " + value;
    s.organization = "Organization: " + value;
    s.lines = {value, value};
    // 65535 is the largest uint16_t, so the crosspost limit cannot cut the groups first and the
    // list size itself is tested.
    FidoMessage m = BuildFidoMessage(s, Config(65535));
    EXPECT_LE(m.recipients.size(), kRecipientListMax);
    EXPECT_LE(m.groups.size(), kGroupListMax);
    for (const auto& e : m.recipients) EXPECT_LE(e.size(), kListEntryMax);
    for (const auto& e : m.groups) EXPECT_LE(e.size(), kListEntryMax);
    for (const auto& line : m.text_lines) {
      EXPECT_LE(line.size(), 255u);
      // The length 2 is needed: without it the search set would end at its zero byte and be empty.
      EXPECT_EQ(line.find_first_of(std::string("\0\r", 2)), std::string::npos);
    }
    for (const std::string* t : {&m.record.fromName, &m.record.toName, &m.record.subject,
                                 &m.record.area}) {
      EXPECT_EQ(t->find('\0'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tarnmere
