// holmgate with a FidoNet charset (H CP866): a UTF-8 mail in base64 with an
// encoded subject and an attachment reaches FidoNet software as CP866 text
// with a CHRS kludge, its attachment named and not carried.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "core/charsets.h"
#include "core/mime_words.h"
#include "support/packet_checks.h"
#include "support/program_runner.h"
#include "support/soup_builder.h"
#include "support/tosser.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using fixtures::SoupBuilder;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchDir;

// Checks how holmgate recodes mail for FidoNet, with a UTF-8 mail sent as CP866, a body with
// broken base64, Latin text that CP866 lacks, and UTF-8 kept as UTF-8. The tests share one path:
// MakeSite writes the configuration, SoupBuilder lays down the mail, the real program runs under
// the frozen clock, and the packets in "in" are read back. The first test reads them through the
// tosser and the others with the strict packet parser, so those also run where no tosser is
// installed. Each test has its own scratch directory, so nothing carries over between them.
const char kFrozenTime[] = "2026-12-16 09:05:00";

// "Привет, мир!" / "Это “тест” шлюза: ёлка, Ёж." in UTF-8, base64, CRLF.
const char kBody[] =
    "0J/RgNC40LLQtdGCLCDQvNC40YAhDQrQrdGC0L4g\n"
    "4oCc0YLQtdGB0YLigJ0g0YjQu9GO0LfQsDog0ZHQ\n"
    "u9C60LAsINCB0LYuDQo=\n";

// The attachment's name is itself an encoded word, so its decoding is tested as well. Its 28
// base64 characters are 7 groups of 3 bytes less 2 for the padding, which gives the 19 bytes the
// first test expects in the note that stands for it.
std::string Utf8MailWithAttachment() {
  return std::string(
             "From: =?utf-8?Q?=D0=98=D0=B2=D0=B0=D0=BD?= <ivan@host.org>\n"
             "To: Sysop@example.org\n"
             "Subject: =?utf-8?B?0J/RgNC+0LLQtdGA0LrQsCDRgdCy0Y/Qt9C4?= 2\n"
             "Date: Wed, 16 Dec 2026 08:00:00 +0000\n"
             "Message-ID: <mime1@host.org>\n"
             "MIME-Version: 1.0\n"
             "Content-Type: multipart/mixed;\n"
             "\tboundary=\"next-part\"\n"
             "\n"
             "This is a message in MIME format.\n"
             "--next-part\n"
             "Content-Type: text/plain; charset=utf-8\n"
             "Content-Transfer-Encoding: base64\n"
             "\n") +
         kBody +
         "--next-part\n"
         "Content-Type: application/pdf\n"
         "Content-Disposition: attachment; filename=\"=?utf-8?B?0L7RgtGH0ZHRgi5wZGY=?=\"\n"
         "Content-Transfer-Encoding: base64\n"
         "\n"
         "JVBERi0xLjQKJWJpbmFyeQD/Cg==\n"
         "--next-part--\n";
}

// Lets results be compared with the UTF-8 literals of this source. Text that does not convert
// comes back as a fixed phrase, so the comparison fails with something readable instead of reading
// an empty optional.
std::string Cp866AsUtf8(const std::string& text) {
  std::optional<std::string> utf8 = ConvertCharset(text, "CP866", "UTF-8", false);
  return utf8 ? *utf8 : "(not CP866)";
}

// A holmgate site whose configuration ends with the given lines.
void MakeSite(ScratchDir& dir, const std::string& extra_lines) {
  for (const char* d : {"in", "out", "soup"}) dir.MakeDir(d);
  // The extra lines go after the fixed ones unchanged, so each must bring its own CRLF.
  dir.Write("Tarnmere.Cfg",
            "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nS soup\r\n" +
                extra_lines);
}

TEST(HolmgateCharsetTest, Utf8MailReachesTheTosserAsCp866) {
  ScratchDir dir;
  MakeSite(dir, "U Sysop 2:280/1\r\nH CP866\r\n");
  SoupBuilder().Area("0000001", "Email", "bn", {Utf8MailWithAttachment()}).WriteTo(dir);
  ProgramResult r = RunProgram("holmgate", dir.path(), {}, testing::FrozenClock(kFrozenTime));
  ASSERT_EQ(r.status, 0) << r.out;
  // Warnings about a mail begin with its number, as the broken base64 test shows, so the absence
  // of this prefix means the mail converted without complaint.
  EXPECT_EQ(r.out.find("Message 1"), std::string::npos) << "no warning expected: " << r.out;

  // What stands above is checked even without a tosser; everything below needs one.
  TARNMERE_SKIP_WITHOUT_TOSSER();
  testing::TossResult toss = testing::TossPackets(dir, "in");
  ASSERT_EQ(toss.status, 0) << toss.Describe();
  EXPECT_TRUE(toss.bad.empty()) << toss.Describe();
  ASSERT_EQ(toss.messages.size(), 1u) << toss.Describe();
  const testing::TossedMessage& t = toss.messages[0];
  EXPECT_EQ(t.Kludge("CHRS").value_or(""), "CP866 2");
  EXPECT_EQ(Cp866AsUtf8(t.from), "Иван <ivan@host.org>");
  EXPECT_EQ(t.to, "Sysop@example.org");
  EXPECT_EQ(Cp866AsUtf8(t.subject), "Проверка связи 2");
  // The quotation marks CP866 lacks are transliterated.
  const std::string text = Cp866AsUtf8(t.WrittenText());
  // The subject must be recoded twice, in the message's header field and in this line at the head
  // of the text.
  EXPECT_NE(text.find("\rSubj : Проверка связи 2\r"), std::string::npos) << text;
  // The doubled returns matter: one blank line parts the headers from the body, and another parts
  // the body from the attachment note.
  EXPECT_NE(text.find("\r\rПривет, мир!\rЭто \"тест\" шлюза: ёлка, Ёж.\r\r"
                      "[отчёт.pdf, application/pdf, 19 bytes, not carried]\r"),
            std::string::npos)
      << text;
  // The text before the first boundary belongs to no part and must be dropped.
  EXPECT_EQ(text.find("This is a message"), std::string::npos) << text;
  // Both the body and the encoded subject begin with these base64 characters, so finding them
  // would mean that one of the two was left undecoded.
  EXPECT_EQ(text.find("0J/R"), std::string::npos) << text;
  EXPECT_EQ(text.find("JVBER"), std::string::npos) << text;
}

// The asterisk and the question mark are outside the base64 alphabet. The letters before them
// would decode to "Hello", but the line is expected whole and undecoded, and the run still ends
// with status 0.
TEST(HolmgateCharsetTest, BrokenBase64IsWarnedAboutAndPassesAsItStands) {
  ScratchDir dir;
  MakeSite(dir, "H CP866\r\n");
  SoupBuilder()
      .Area("0000001", "Email", "bn",
            {"From: a@host.org\nTo: b@example.org\nSubject: broken\nMessage-ID: <b1@host.org>\n"
             "Content-Transfer-Encoding: base64\n\nSGVsbG8*?\n"})
      .WriteTo(dir);
  ProgramResult r = RunProgram("holmgate", dir.path(), {}, testing::FrozenClock(kFrozenTime));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Message 1 of Email <b1@host.org>: bad base64 - passed on as it stands"),
            std::string::npos)
      << r.out;
  size_t packets = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "in")) {
    std::string why;
    auto p = testing::ParsePacketStrict(dir.Read("in/" + e.path().filename().string()), &why);
    ASSERT_TRUE(p) << why;
    ASSERT_EQ(p->messages.size(), 1u);
    EXPECT_NE(p->messages[0].text.find("\rSGVsbG8*?\r"), std::string::npos);
    ++packets;
  }
  // With no packet at all the loop body would never run and its checks would pass unseen; the
  // count rules that out.
  EXPECT_EQ(packets, 1u);
}

// The one message of the one packet holmgate wrote into in.
std::optional<testing::StrictMessage> OnlyMessage(ScratchDir& dir) {
  std::optional<testing::StrictMessage> only;
  size_t count = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "in")) {
    std::string why;
    auto p = testing::ParsePacketStrict(dir.Read("in/" + e.path().filename().string()), &why);
    // The ASSERT macros need a function that returns void, so the failure is recorded here and the
    // empty result lets the caller's ASSERT_TRUE end the test.
    if (!p) {
      ADD_FAILURE() << why;
      return std::nullopt;
    }
    for (const auto& m : p->messages) {
      only = m;
      ++count;
    }
  }
  // Messages are counted, over all packets together, so none and several both fail and return
  // nothing.
  if (count != 1) ADD_FAILURE() << count << " messages";
  return count == 1 ? only : std::nullopt;
}

TEST(HolmgateCharsetTest, LatinTextIsTransliteratedAndUnknownWordsWarn) {
  ScratchDir dir;
  MakeSite(dir, "H CP866\r\n");
  SoupBuilder()
      .Area("0000001", "Email", "bn",
            {"From: =?utf-8?Q?Ren=C3=A9e?= <r@host.org>\nTo: b@example.org\n"
             "Subject: =?utf-8?Q?caf=C3=A9_=E2=82=AC5?= =?x-martian?Q?zork?=\n"
             "Message-ID: <t1@host.org>\nContent-Type: text/plain; charset=utf-8\n"
             "Content-Transfer-Encoding: quoted-printable\n\n"
             "caf=C3=A9 =E2=80=9Cq=E2=80=9D =C5=81=C3=B3d=C5=BA =D0=BC=D0=B8=D1=80\n"})
      .WriteTo(dir);
  ProgramResult r = RunProgram("holmgate", dir.path(), {}, testing::FrozenClock(kFrozenTime));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Message 1 of Email <t1@host.org>: unknown charset x-martian"),
            std::string::npos)
      << r.out;
  std::optional<testing::StrictMessage> m = OnlyMessage(dir);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->from, "Renee <r@host.org>");
  // The underscore of the Q encoding becomes a space and the euro sign three letters. The word in
  // the unknown charset stays encoded, with the space before it.
  EXPECT_EQ(m->subject, "cafe EUR5 =?x-martian?Q?zork?=");
  // Only the last word has letters in CP866: its three Cyrillic letters become the bytes AC, A8
  // and E0. The accented and Polish letters and the curly quotes are replaced by ASCII.
  EXPECT_NE(m->text.find("\rcafe \"q\" Lodz \xAC\xA8\xE0\r"), std::string::npos) << m->text;
}

TEST(HolmgateCharsetTest, Utf8FidoNetTextKeepsCharactersWhole) {
  ScratchDir dir;
  MakeSite(dir, "H UTF-8\r\nJ UTF-8\r\n");
  // The single "x" puts every two-byte character at an odd offset, so a cut after 252 bytes, or
  // any other even number, would fall inside a character. It also marks the first piece for the
  // loop below.
  std::string long_line = "x";
  for (int i = 0; i < 300; ++i) long_line += "\xD0\x96";  // 601 bytes, cut by the reader
  const std::string exact(252, 'a');  // a line as long as a piece, not cut
  std::string name;
  for (int i = 0; i < 20; ++i) name += "\xD0\x96";
  SoupBuilder()
      .Area("0000001", "Email", "bn",
            {"From: " + name + " <z@host.org>\nTo: b@example.org\nSubject: " + name + name +
             "\nMessage-ID: <u1@host.org>\nContent-Type: text/plain; charset=utf-8\n\n" +
             long_line + "\n" + exact + "\nnext\n"})
      .WriteTo(dir);
  ProgramResult r = RunProgram("holmgate", dir.path(), {}, testing::FrozenClock(kFrozenTime));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Message 1"), std::string::npos) << "no warning expected: " << r.out;
  std::optional<testing::StrictMessage> m = OnlyMessage(dir);
  ASSERT_TRUE(m);
  // The name is 20 letters of 2 bytes. The FidoNet field holds 35 bytes and a closing zero, and
  // since 35 would split a letter, 17 whole letters or 34 bytes remain.
  EXPECT_EQ(m->from, name.substr(0, 34));
  // Likewise 80 bytes meet a limit of 71, which leaves 35 letters or 70 bytes.
  EXPECT_EQ(m->subject, (name + name).substr(0, 70));
  std::string joined;  // the long line's pieces as written
  for (const std::string& line : m->Lines()) {
    // A piece that began or ended inside a character would not be valid UTF-8 by itself.
    EXPECT_TRUE(IsValidUtf8(line)) << line;
    EXPECT_LE(line.size(), 255u);
    if (!line.empty() && line[0] == 'x') joined = line;
    else if (!joined.empty() && joined.size() < long_line.size()) joined += line;
  }
  EXPECT_EQ(joined, long_line);
  EXPECT_NE(m->text.find("\r" + exact + "\rnext\r"), std::string::npos) << m->text;
}

}  // namespace
}  // namespace tarnmere
