// holmgate with a FidoNet charset (H): MIME bodies decoded, names and
// subjects decoded, texts converted, the CHRS kludge.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tofidonet/fido_message_builder.h"
#include "tofidonet/mime_text.h"

namespace tarnmere {
namespace {

using Lines = std::vector<std::string>;

// CHRS, REPLYADDR, "From :", "Subj :", "Date :" open every text below.
constexpr size_t kOpening = 5;

// An empty fido switches decoding and conversion off, which WithoutAFidoCharsetNothingChanges
// relies on. The two addresses are fixed, since no test here looks at them.
GateConfig Config(const std::string& fido, const std::string& internet = "US-ASCII") {
  GateConfig c;
  c.GateAddress = {2, 280, 9, 1};
  c.OwnAddress = {2, 281, 5, 0};
  c.FidoCharset = fido;
  c.InternetCharset = internet;
  return c;
}

// The named fields hold whole header lines, with "From: " and the like in front. The lines
// argument starts with the remaining headers, then an empty line, then the body; a test for a
// message without a body leaves the empty line out.
SoupMessage Mail(Lines lines) {
  SoupMessage s;
  s.from = "From: joe@example.org";
  s.newsgroups = "Mail";
  s.to = "To: Marta@gate.example.net";
  s.date = "Date: Wed, 5 Mar 1997 09:04:00 +0100";
  s.subject = "Subject: Hello";
  s.lines = std::move(lines);
  return s;
}

// The std::min keeps the start within the vector, so a text shorter than the opening gives an
// empty result and a failed comparison, not an iterator past the end.
Lines TextAfterOpening(const FidoMessage& m) {
  return Lines(m.text_lines.begin() + std::min(kOpening, m.text_lines.size()), m.text_lines.end());
}

// Each row runs a whole message through BuildFidoMessage and compares the text in bytes of the
// Fido charset. Data that cannot be decoded or converted is passed on unchanged with a warning,
// while transliteration and attachments left out give none.
TEST(MimeTextTest, BodiesAreDecodedAndConverted) {
  const std::string mixed_head = "Content-Type: multipart/mixed; boundary=\"=-b1\"";
  struct Case {
    const char* what;
    std::string fido;
    Lines lines;
    Lines text;
    std::string warning;  // a part of the one warning expected, or empty
  };
  // In the soft break row, "b=" joins the empty line after it, so that line ends the paragraph and
  // does not show up as a blank one. In the base64 row, the CR LF pairs inside the decoded data
  // end the lines; the last CR and LF come from different input lines and still count as one end.
  // Attachment sizes are of decoded data: "JVBERi0xLjQK" is 12 characters but 9 bytes. An encoded
  // CR LF in a file name becomes two blanks, so a name cannot start a new text line.
  const Case cases[] = {
      {"7bit ASCII", "CP866",
       {"Content-Type: text/plain; charset=us-ascii", "Content-Transfer-Encoding: 7bit", "",
        "Plain text.", "", "X-ray in the body"},
       {"", "Plain text.", "", "\x01" "X-ray in the body"}, ""},
      {"8bit UTF-8 to Latin-1", "LATIN-1",
       {"Content-Type: text/plain; charset=UTF-8", "Content-Transfer-Encoding: 8bit", "",
        "caf\xC3\xA9 cr\xC3\xA8me"},
       {"", "caf\xE9 cr\xE8me"}, ""},
      {"quoted-printable with soft line breaks", "LATIN-1",
       {"Content-Type: text/plain; charset=utf-8", "Content-Transfer-Encoding: quoted-printable",
        "", "caf=C3=A9 au =", "lait, a =3D b=", "", "next"},
       {"", "caf\xE9 au lait, a = b", "next"}, ""},
      {"base64 over several lines", "CP866",
       {"Content-Type: text/plain; charset=\"utf-8\"", "Content-Transfer-Encoding: base64", "",
        "0J/RgNC4", "0LLQtdGCDQrQvNC40YAN", "Cg=="},
       {"", "\x8F\xE0\xA8\xA2\xA5\xE2", "\xAC\xA8\xE0"}, ""},
      {"no charset, 8-bit bytes taken as Latin-1", "UTF-8",
       {"", "na\xEFve"},
       {"", "na\xC3\xAFve"}, ""},
      {"transliterated where the charset lacks a character", "CP866",
       {"Content-Type: text/plain; charset=utf-8", "",
        "\xE2\x80\x9Cquoted\xE2\x80\x9D \xC3\xA9 \xD0\xBC\xD0\xB8\xD1\x80 \xE6\x97\xA5"},
       {"", "\"quoted\" e \xAC\xA8\xE0 ?"}, ""},
      {"multipart/alternative keeps the plain part", "LATIN-1",
       {"Content-Type: multipart/alternative;", "\tboundary=\"alt\"", "",
        "preamble", "--alt", "Content-Type: text/plain; charset=utf-8",
        "Content-Transfer-Encoding: quoted-printable", "", "Gr=C3=BC=C3=9Fe", "--alt",
        "Content-Type: text/html", "", "<p>Gr&uuml;&szlig;e</p>", "--alt--", "epilogue"},
       {"", "Gr\xFC\xDF" "e", "", "[unnamed, text/html, 23 bytes, not carried]"}, ""},
      {"multipart/mixed names its attachment, nested alternative opened", "LATIN-1",
       {mixed_head, "", "--=-b1", "Content-Type: multipart/alternative; boundary=in", "",
        "--in", "Content-Type: text/plain", "", "Hello", "--in", "Content-Type: text/html", "",
        "<b>Hello</b>", "--in--", "--=-b1",
        "Content-Type: application/pdf; name=\"=?utf-8?Q?r=C3=A9sum=C3=A9.pdf?=\"",
        "Content-Transfer-Encoding: base64", "Content-Disposition: attachment", "",
        "JVBERi0xLjQK", "--=-b1", "Content-Type: text/plain; name=notes.txt", "", "second text",
        "--=-b1--"},
       {"", "Hello", "", "[unnamed, text/html, 12 bytes, not carried]",
        "[r\xE9sum\xE9.pdf, application/pdf, 9 bytes, not carried]",
        "[notes.txt, text/plain, 11 bytes, not carried]"},
       ""},
      {"parameters in sections and extended values name the parts", "CP866",
       {mixed_head, "", "--=-b1", "Content-Type: text/plain", "", "Hi", "--=-b1",
        "Content-Type: application/pdf;", " name*0*=utf-8''%D0%BC%D0%B8%D1%80%20;",
        " name*1=\"and more.pdf\"", "", "x", "--=-b1",
        "Content-Type: image/png", "Content-Disposition: attachment;",
        " filename*=utf-8''caf%C3%A9%0D%0A.png; filename=\"cafe.png\"", "", "y", "--=-b1",
        "Content-Type: text/plain; name*=x-martian''%F0.txt", "", "z", "--=-b1--"},
       {"", "Hi", "", "[\xAC\xA8\xE0 and more.pdf, application/pdf, 1 bytes, not carried]",
        "[cafe  .png, image/png, 1 bytes, not carried]",
        "[\xF0.txt, text/plain, 1 bytes, not carried]"},
       "unknown charset x-martian"},
      {"broken base64 passes as it stands", "CP866",
       {"Content-Transfer-Encoding: base64", "", "SGVsbG8*", "!!"},
       {"", "SGVsbG8*", "!!"}, "bad base64"},
      {"broken quoted-printable keeps what is wrong", "CP866",
       {"Content-Transfer-Encoding: quoted-printable", "", "a =ZZ b =41"},
       {"", "a =ZZ b A"}, "bad quoted-printable"},
      {"unknown charset passes as it stands", "CP866",
       {"Content-Type: text/plain; charset=x-martian", "", "\xF0\xF1"},
       {"", "\xF0\xF1"}, "unknown charset x-martian"},
      {"bytes not in their charset pass as they stand", "CP866",
       {"Content-Type: text/plain; charset=utf-8", "", "bad \xFF utf-8"},
       {"", "bad \xFF utf-8"}, "not in its charset utf-8"},
      {"no body", "CP866", {"X-Mailer: m"}, {"\x01" "X-Mailer: m"}, ""},
  };
  for (const Case& c : cases) {
    FidoMessage m = BuildFidoMessage(Mail(c.lines), Config(c.fido));
    EXPECT_EQ(TextAfterOpening(m), c.text) << c.what;
    if (c.warning.empty()) {
      // The streamed warnings[0] is evaluated only when the check fails, and then the vector has
      // an entry.
      EXPECT_TRUE(m.warnings.empty()) << c.what << ": " << m.warnings[0];
    } else {
      // ASSERT and not EXPECT, because the next line reads warnings[0]. The count also shows that
      // two broken lines in one body give one warning, not two.
      ASSERT_EQ(m.warnings.size(), 1u) << c.what;
      EXPECT_NE(m.warnings[0].find(c.warning), std::string::npos) << m.warnings[0];
    }
  }
}

// The same message is built for two charsets, so what one of them can hold the other has to
// transliterate: Latin-1 lacks the Cyrillic letters, CP866 lacks the accented ones.
TEST(MimeTextTest, EncodedWordsInNamesAndSubjectAreDecoded) {
  SoupMessage s = Mail({"", "text"});
  s.from = "From: =?utf-8?Q?J=C3=B6rg?= <j@example.org>";
  s.to = "To: =?ISO-8859-1?Q?Ren=E9?= <r@x.org>, =?utf-8?B?w4VzYQ==?= <a@x.org>";
  s.cc = "Cc: =?koi8-r?B?8MXU0g==?= <p@x.org>";
  s.subject = "Subject: Re: =?utf-8?B?0J/RgNC40LLQtdGC?= =?utf-8?Q?_m=C3=ADr?= and plain";
  FidoMessage m = BuildFidoMessage(s, Config("LATIN-1"));
  EXPECT_EQ(m.record.fromName, "J\xF6rg <j@example.org>");
  // The record has room for one addressee and takes the first; the recipients list holds everyone
  // from To and then Cc.
  EXPECT_EQ(m.record.toName, "Ren\xE9 <r@x.org>");
  ASSERT_EQ(m.recipients.size(), 3u);
  EXPECT_EQ(m.recipients[1], "\xC5sa <a@x.org>");
  // Cyrillic has no Latin-1 form: transliterated.
  EXPECT_EQ(m.recipients[2], "Petr <p@x.org>");
  // The blank between two neighbouring encoded words is dropped, as MIME asks. The one seen before
  // "m" comes from the "_" inside the second word.
  EXPECT_EQ(m.record.subject, "Re: Privet m\xEDr and plain");
  EXPECT_EQ(m.text_lines[0], "\x01" "CHRS: LATIN-1 2");
  EXPECT_EQ(m.text_lines[4], "Subj : Re: Privet m\xEDr and plain");

  FidoMessage cyr = BuildFidoMessage(s, Config("CP866"));
  // Now the Cyrillic word keeps its letters as CP866 bytes, and the accented "i" of the next word
  // turns into a plain one.
  EXPECT_EQ(cyr.record.subject, "Re: \x8F\xE0\xA8\xA2\xA5\xE2 mir and plain");
  EXPECT_EQ(cyr.recipients[2], "\x8F\xA5\xE2\xE0 <p@x.org>");
  EXPECT_EQ(cyr.text_lines[0], "\x01" "CHRS: CP866 2");
  // Replacing a character by a similar one is normal working and must not warn.
  EXPECT_TRUE(cyr.warnings.empty());

  // A word naming a charset nobody knows stays as it is, and warns.
  s.subject = "Subject: =?x-martian?Q?zork?= and =?utf-8?Q?caf=C3=A9?=";
  FidoMessage odd = BuildFidoMessage(s, Config("CP866"));
  // One unreadable word does not stop the others: the utf-8 word after it is still decoded, then
  // loses its accent in CP866.
  EXPECT_EQ(odd.record.subject, "=?x-martian?Q?zork?= and cafe");
  ASSERT_EQ(odd.warnings.size(), 1u);
  EXPECT_NE(odd.warnings[0].find("unknown charset x-martian"), std::string::npos)
      << odd.warnings[0];
}

// Without a target charset the encoded subject and the base64 body go through untouched, and no
// CHRS line is written, since nothing is known about the bytes to announce.
TEST(MimeTextTest, WithoutAFidoCharsetNothingChanges) {
  SoupMessage s = Mail({"Content-Type: text/plain; charset=utf-8",
                        "Content-Transfer-Encoding: base64", "", "SGVsbG8="});
  s.subject = "Subject: =?utf-8?Q?caf=C3=A9?=";
  FidoMessage m = BuildFidoMessage(s, Config(""));
  EXPECT_EQ(m.record.subject, "=?utf-8?Q?caf=C3=A9?=");
  EXPECT_EQ(m.text_lines.back(), "SGVsbG8=");
  // Searching backwards from position 0 can match only at the start, so npos means the line does
  // not begin with the kludge.
  EXPECT_EQ(m.text_lines[0].rfind("\x01" "CHRS", 0), std::string::npos);
}

// Works on strings, not characters, so a piece can be an escape such as "=C3=A9" or a two-byte
// letter. Zero times gives an empty string.
std::string Repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(MimeTextTest, LimitsKeepCharactersWholeAndLongTextLinesGoOn) {
  // One text line of 300 "é" in quoted-printable lines with soft breaks.
  Lines lines = {"Content-Type: text/plain; charset=utf-8",
                 "Content-Transfer-Encoding: quoted-printable", ""};
  // 25 lines of 12 characters make the 300, and the "=" at the end of each joins them, with "end",
  // into one paragraph.
  for (int i = 0; i < 25; ++i) lines.push_back(Repeated("=C3=A9", 12) + "=");
  lines.push_back("end");
  SoupMessage s = Mail(lines);
  const std::string zhe = "\xD0\x96";  // two bytes in UTF-8
  s.from = "From: =?utf-8?Q?" + Repeated("=D0=96", 20) + "?= <a@x.org>";
  s.subject = "Subject: x =?utf-8?Q?" + Repeated("=D0=96", 40) + "?=";

  FidoMessage utf8 = BuildFidoMessage(s, Config("UTF-8"));
  // 17 letters are 34 bytes, and an eighteenth would make 36. The name ends before a letter that
  // does not fit whole, and the address after it is lost too.
  EXPECT_EQ(utf8.record.fromName, Repeated(zhe, 17));
  // "x " and 34 letters take 70 bytes; one more letter would make 72.
  EXPECT_EQ(utf8.record.subject, "x " + Repeated(zhe, 34));
  const std::string e = "\xC3\xA9";
  // 127 letters fill 254 bytes. A 255th byte would be half a letter, so it moves to the next line,
  // and 127 + 127 + 46 gives back all 300.
  EXPECT_EQ(TextAfterOpening(utf8),
            Lines({"", Repeated(e, 127), Repeated(e, 127), Repeated(e, 46) + "end"}));

  // In an 8-bit charset the limits are byte counts; still nothing is lost.
  FidoMessage latin = BuildFidoMessage(s, Config("LATIN-1"));
  // Each letter is one byte here, so a line takes 255 of them and the other 45 go on to the next.
  EXPECT_EQ(TextAfterOpening(latin),
            Lines({"", std::string(255, '\xE9'), std::string(45, '\xE9') + "end"}));
  EXPECT_TRUE(latin.warnings.empty());
}

// A message whose lines at the given indexes the SOUP reader cut.
SoupMessage MailWithPieces(Lines lines, std::vector<size_t> cut) {
  SoupMessage s = Mail(std::move(lines));
  // An index says that this line goes on in the one after it. It counts from 0 over everything in
  // lines, headers included.
  s.cut_lines = std::move(cut);
  return s;
}

TEST(MimeTextTest, LongLinesComeInPieces) {
  // The SOUP reader hands a long line on in pieces of 252 or 253 bytes; a
  // piece may end inside "=C3" or inside a character.
  std::string qp;
  for (int i = 0; i < 100; ++i) qp += "=C3=A9";  // 600 bytes, 100 characters
  Lines lines = {"Content-Type: text/plain; charset=utf-8",
                 "Content-Transfer-Encoding: quoted-printable", ""};
  // The pieces are 250, 250 and 100 bytes. The first ends in "=C3=" and the second in "=C", so a
  // decoder working piece by piece would take the first for a soft break and the second for a
  // broken escape.
  for (size_t at = 0; at < qp.size(); at += 250) lines.push_back(qp.substr(at, 250));
  FidoMessage m = BuildFidoMessage(MailWithPieces(lines, {3, 4}), Config("LATIN-1"));
  EXPECT_EQ(TextAfterOpening(m), Lines({"", std::string(100, '\xE9')}));
  EXPECT_TRUE(m.warnings.empty());

  // An 8bit UTF-8 line cut inside a character.
  std::string utf8 = "x";
  for (int i = 0; i < 200; ++i) utf8 += "\xC3\xA9";  // 401 bytes
  // Only index 2 is listed: the 253-byte piece and the rest become one line, and "next line" stays
  // apart.
  FidoMessage cut = BuildFidoMessage(
      MailWithPieces({"Content-Type: text/plain; charset=utf-8", "", utf8.substr(0, 253),
                      utf8.substr(253), "next line"},
                     {2}),
      Config("LATIN-1"));
  EXPECT_EQ(TextAfterOpening(cut), Lines({"", "x" + std::string(200, '\xE9'), "next line"}));
  EXPECT_TRUE(cut.warnings.empty());

  // Lines of exactly a piece's length that the reader did not cut stay
  // lines of their own.
  const std::string whole(252, 'a');
  // The length of a line is no sign of a cut; only cut_lines is. The "=" at the end of a line is
  // plain text here, because no quoted-printable encoding is declared.
  FidoMessage kept = BuildFidoMessage(
      Mail({"Content-Type: text/plain; charset=utf-8", "", whole, "b", whole + "=", "c"}),
      Config("LATIN-1"));
  EXPECT_EQ(TextAfterOpening(kept), Lines({"", whole, "b", whole + "=", "c"}));
  // The same holds when the body is decoded: a 252-byte line without a final "=" ends where it
  // ends.
  FidoMessage kept_qp = BuildFidoMessage(
      Mail({"Content-Transfer-Encoding: quoted-printable", "", whole, "b"}), Config("LATIN-1"));
  EXPECT_EQ(TextAfterOpening(kept_qp), Lines({"", whole, "b"}));

  // A Content-Type header cut into pieces is read whole.
  const std::string head = "Content-Type: text/plain; name=\"" + std::string(240, 'n');
  // The header is 272 characters before the closing quote, so the charset stands in the second
  // piece. If the pieces were not joined, the koi8-r bytes could not come out as the right CP866
  // letters.
  FidoMessage header = BuildFidoMessage(
      MailWithPieces({head.substr(0, 252), head.substr(252) + "\"; charset=koi8-r", "",
                      "\xF0\xD2\xC9\xD7\xC5\xD4"},
                     {0}),
      Config("CP866"));
  EXPECT_EQ(TextAfterOpening(header), Lines({"", "\x8F\xE0\xA8\xA2\xA5\xE2"}));
}

}  // namespace
}  // namespace tarnmere
