// Whole-program tests of the FidoNet charset setting H in fernwick and
// tamsweld: FidoNet texts in their code pages go out as MIME in UTF-8, and
// what a MIME reader (Python's email package) makes of them is exactly the
// text the FidoNet user wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/charsets.h"
#include "core/mime_words.h"
#include "support/article_checks.h"
#include "support/mime_checks.h"
#include "support/packet_builder.h"
#include "support/program_runner.h"
#include "test_support.h"

namespace tarnmere {
namespace {

using fixtures::PacketBuilder;
using testing::DecodedMessage;
using testing::ProgramResult;
using testing::RunProgram;
using testing::ScratchDir;

const char kFrozenTime[] = "2026-12-16 09:05:00";
const FidoAddress kGate{2, 280, 2, 0};

// 71 characters: the longest subject a FidoNet message holds.
const std::string kLongSubject =
    "Съешь же ещё этих мягких французских булок, да выпей чаю! Проверка темы";
const std::string kName = "Иван Петров";
const std::string kBodyText =
    "Привет всем!\r"
    "Это длинная строка текста на русском языке, чтобы проверить перекодировку.\r"
    "\r"
    "Ёлки-палки: \"кавычки\" и №5.\r";
// The body as a reader sees it: LF line ends, the tear line kept.
const std::string kBodySeen =
    "Привет всем!\n"
    "Это длинная строка текста на русском языке, чтобы проверить перекодировку.\n"
    "\n"
    "Ёлки-палки: \"кавычки\" и №5.\n"
    "--- \n";

std::string In(const std::string& utf8, const char* charset) {
  return ConvertCharset(utf8, "UTF-8", charset, false).value();
}

std::vector<std::string> Unframe(const std::string& file) {
  std::vector<std::string> messages;
  for (size_t pos = 0; pos + 4 <= file.size();) {
    uint32_t len = GetBe32(file, pos);
    messages.push_back(file.substr(pos + 4, len));
    pos += 4 + len;
  }
  return messages;
}

class GateCharsetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"in", "out", "soup", "spool"}) dir.MakeDir(d);
    python = testing::Python3();
  }
  void Configure(const std::string& extra) {
    dir.Write("Tarnmere.Cfg",
              "F 2:280/1\r\nG 2:280/2\r\nI gate@example.org\r\nP in\r\nO out\r\nS soup\r\n"
              "A spool\r\n" + extra);
  }
  ProgramResult Run(const char* program) {
    return RunProgram(program, dir.path(), {}, testing::FrozenClock(kFrozenTime));
  }
  PacketBuilder ForGate() {
    PacketBuilder b;
    b.Origin({2, 280, 5, 0}).Destination(kGate);
    return b;
  }
  void WriteRussianEchomail() {
    ForGate()
        .Echomail("RU.TEST", "All", In(kName, "CP866"), In(kLongSubject, "CP866"),
                  "\x01" "CHRS: CP866 2\r" + In(kBodyText, "CP866") +
                      "--- \r * Origin: a node (2:280/5)\rSEEN-BY: 280/1\r")
        .WriteTo(dir / "out/0001.pkt");
  }
  // Python's reading of message; skips the test without python3.
  DecodedMessage Decode(const std::string& message) {
    DecodedMessage d = testing::DecodeWithPython(python, dir.path(), message);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.defects, "") << message;
    return d;
  }
  bool NoPython() { return python.empty(); }

  ScratchDir dir;
  std::string python;
};

// Without python3 there is no MIME reader to check with: the test is
// skipped, except in CI, where python3 is always installed.
#define SKIP_WITHOUT_PYTHON()                                                  \
  if (NoPython()) {                                                            \
    const char* ci = std::getenv("CI");                                        \
    if (ci != nullptr && std::string(ci) == "true") FAIL() << "no python3";    \
    GTEST_SKIP() << "python3 is not installed: no MIME reader to check with";  \
  }

TEST_F(GateCharsetsTest, RussianEchomailThroughFernwickReadsAsWritten) {
  SKIP_WITHOUT_PYTHON();
  Configure("H IBMPC\r\n");  // the CHRS kludge wins over H
  WriteRussianEchomail();
  ProgramResult r = Run("fernwick");
  ASSERT_EQ(r.status, 0) << r.out;

  std::vector<std::string> news = Unframe(dir.Read("soup/news.msg"));
  ASSERT_EQ(news.size(), 1u);
  const std::string& article = news[0];
  // The Date and Message-ID lines stay as they were; the MIME lines end
  // the header.
  EXPECT_NE(article.find("\nMessage-ID: <029F9C36Fernwick0.50Linux@example.org>\n"
                         "Date: Wed, 16 Dec 2026 09:05:00\n"
                         "Organization: example.org\n"
                         "Subject: =?utf-8?B?"),
            std::string::npos)
      << article;
  EXPECT_NE(article.find("X-Mailer: WS0.27a/Fernwick0.50Linux\n"
                         "MIME-Version: 1.0\n"
                         "Content-Type: text/plain; charset=utf-8\n"
                         "Content-Transfer-Encoding: 8bit\n"
                         "\n"),
            std::string::npos)
      << article;
  EXPECT_EQ(article.rfind("From: =?utf-8?", 0), 0u) << article;
  EXPECT_NE(article.find("?= <f5.n280.z2@example.org>\n"), std::string::npos) << article;
  EXPECT_NE(article.find("\nReply-To: f5.n280.z2@example.org\n"), std::string::npos) << article;
  // SOUP replies carry no Path: the server they are posted to adds it.
  EXPECT_EQ(testing::ArticleRefusal("Path: gate!not-for-mail\n" + article), "");

  DecodedMessage d = Decode(article);
  EXPECT_EQ(d.subject, kLongSubject);
  EXPECT_EQ(d.from_name, kName);
  EXPECT_EQ(d.from_address, "f5.n280.z2@example.org");
  EXPECT_EQ(d.charset, "utf-8");
  EXPECT_EQ(d.body, kBodySeen);
}

TEST_F(GateCharsetsTest, RussianEchomailThroughTamsweldIsAnArticleAServerTakes) {
  SKIP_WITHOUT_PYTHON();
  Configure("H CP866\r\n");
  WriteRussianEchomail();
  ProgramResult r = Run("tamsweld");
  ASSERT_EQ(r.status, 0) << r.out;

  std::string why;
  std::string article = testing::BatchArticle(dir.Read("spool/4n0000.DAT"), &why);
  ASSERT_EQ(why, "");
  EXPECT_EQ(testing::ArticleRefusal(article), "") << article;
  EXPECT_NE(article.find("\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                         "Content-Transfer-Encoding: 8bit\n"),
            std::string::npos)
      << article;
  DecodedMessage d = Decode(article);
  EXPECT_EQ(d.subject, kLongSubject);
  EXPECT_EQ(d.from_name, kName);
  EXPECT_EQ(d.body, kBodySeen);
}

TEST_F(GateCharsetsTest, NetmailThroughTamsweldNamesItsSenderInTheMailHeader) {
  SKIP_WITHOUT_PYTHON();
  Configure("H CP866\r\n");
  ForGate()
      .Netmail("jo@host.org", In(kName, "CP866"), In("Ответ на письмо", "CP866"),
               In("Текст письма\r", "CP866"))
      .WriteTo(dir / "out/0001.pkt");
  ProgramResult r = Run("tamsweld");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string data = dir.Read("spool/4m0000.DAT");
  DecodedMessage d = Decode(data.substr(data.find('\n') + 1));  // past the envelope line
  EXPECT_EQ(d.subject, "Ответ на письмо");
  EXPECT_EQ(d.from_name, kName);
  EXPECT_EQ(d.from_address, "f5.n280.z2@example.org");
  EXPECT_EQ(d.body, "\nТекст письма\n");  // the mail form's empty line first, as ever
  // The execute file names the plain address only.
  EXPECT_NE(dir.Read("spool/4m0000.XQT").find("C rmail jo@host.org\n"), std::string::npos);
}

// The charset of each message: its CHRS, CHARSET or CODEPAGE kludge, else
// H; one that cannot be read passes on as it is, with a warning, and is
// never lost.
TEST_F(GateCharsetsTest, KludgesChooseTheCharset) {
  SKIP_WITHOUT_PYTHON();
  Configure("H CP866\r\n");
  struct Case {
    std::string kludge;
    std::string subject_bytes;
    std::string subject_seen;  // as Python reads it
    std::string subject_written;  // in the Subject line
    std::string charset;
    std::string warning;
  } cases[] = {
      {"\x01" "CHRS: KOI8-R 2\r", In("Привет", "KOI8-R"), "Привет", "", "utf-8", ""},
      {"\x01" "CHARSET: LATIN-1\r", In("Grüße", "ISO-8859-1"), "Grüße", "", "utf-8", ""},
      {"\x01" "CODEPAGE: 437\r", In("Grüße", "CP437"), "Grüße", "", "utf-8", ""},
      {"\x01" "CHRS: UTF-8 4\r", "日本語", "日本語", "", "utf-8", ""},
      {"", In("Без кладжа", "CP866"), "Без кладжа", "", "utf-8", ""},
      // Passed on as they are: a reader cannot know what the bytes mean and
      // shows a replacement character, but they are all there.
      {"\x01" "CHRS: KLINGON 2\r", "Qapla\x92", "Qapla\uFFFD",
       "Subject: =?unknown-8bit?Q?Qapla=92?=\n", "unknown-8bit",
       "Unknown charset KLINGON in msg from Bo in area AREA.5 (Qapla"},
      {"\x01" "CHRS: UTF-8 4\r", "bad \xFF utf", "bad \uFFFD utf",
       "Subject: bad =?unknown-8bit?Q?=FF?= utf\n", "unknown-8bit",
       "msg from Bo in area AREA.6 (bad \xFF utf) is not all UTF-8 - passed on as it is"},
      {"\x01" "CHRS: ASCII 1\r", "plain", "plain", "Subject: plain\n", "utf-8", ""},
  };
  PacketBuilder packet = ForGate();
  int n = 0;
  for (const Case& c : cases) {
    packet.Echomail("AREA." + std::to_string(n++), "All", "Bo", c.subject_bytes,
                    c.kludge + "Body\r");
  }
  packet.WriteTo(dir / "out/0001.pkt");
  ProgramResult r = Run("fernwick");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> news = Unframe(dir.Read("soup/news.msg"));
  ASSERT_EQ(news.size(), std::size(cases));
  for (size_t i = 0; i < news.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.subject_seen);
    EXPECT_EQ(testing::ArticleRefusal("Path: gate!not-for-mail\n" + news[i]), "");
    DecodedMessage d = testing::DecodeWithPython(python, dir.path(), news[i]);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.subject, c.subject_seen) << news[i];
    EXPECT_EQ(d.charset, c.charset);
    if (!c.subject_written.empty()) {
      EXPECT_NE(news[i].find(c.subject_written), std::string::npos) << news[i];
    }
    EXPECT_EQ(d.body, "Body\n");
    if (!c.warning.empty()) {
      EXPECT_NE(r.out.find(c.warning), std::string::npos) << r.out;
    }
  }
  EXPECT_EQ(r.out.find("Unknown charset CP866"), std::string::npos);
}

// Subjects of every length in three scripts, as the encoder writes them,
// read back by Python's email package exactly.
TEST_F(GateCharsetsTest, EncodedSubjectsOfEveryLengthReadBackExactly) {
  SKIP_WITHOUT_PYTHON();
  const std::string scripts[] = {
      "Съешь же ещё этих мягких французских булок, да выпей чаю. ",
      "Größere Äpfel für Öl, Crème brûlée à la française. ",
      "日本語の件名と中文标题和한국어제목",
  };
  std::vector<std::string> subjects, messages;
  for (const std::string& script : scripts) {
    std::u32string chars;
    for (size_t pos = 0; pos < script.size();) {
      unsigned char c = static_cast<unsigned char>(script[pos]);
      size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      chars.push_back(static_cast<char32_t>(pos));
      pos += n;
    }
    for (size_t length : {1u, 2u, 3u, 10u, 22u, 23u, 24u, 37u, 60u, 71u, 99u, 150u, 200u}) {
      std::string subject;
      for (size_t i = 0; i < length; ++i) {
        size_t at = chars[i % chars.size()];
        size_t next = i % chars.size() + 1 < chars.size() ? chars[i % chars.size() + 1] : script.size();
        subject += script.substr(at, next - at);
      }
      while (!subject.empty() && subject.back() == ' ') subject.pop_back();
      subjects.push_back(subject);
      messages.push_back("From: a@example.org\n" + EncodedHeaderField("Subject: ", subject) +
                         "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
                         "Content-Transfer-Encoding: 8bit\n\nx\n");
    }
  }
  std::vector<DecodedMessage> decoded = testing::DecodeAllWithPython(python, dir.path(), messages);
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(decoded[i].error, "");
    EXPECT_EQ(decoded[i].subject, subjects[i]) << messages[i];
    EXPECT_EQ(decoded[i].defects, "") << messages[i];
  }
}

// Without H nothing changes: the bytes of the FidoNet text, no MIME header,
// whatever kludge the text has.
// A netmail's addressee name never reaches the mail header: the To line
// holds the address alone, so no 8-bit name can go out raw there.
TEST_F(GateCharsetsTest, AddresseeNamesStayOutOfTheToLine) {
  Configure("H CP866\r\n");
  const std::string to_name = In("Пётр", "CP866");
  for (const std::string& first : {to_name + " <jo@host.org>", std::string("UUCP")}) {
    for (const char* program : {"fernwick", "tamsweld"}) {
      SCOPED_TRACE(std::string(program) + " to " + first);
      ForGate()
          .Netmail(first, In(kName, "CP866"), "Hi",
                   "To: " + to_name + " <jo@host.org>\r" + In("Текст\r", "CP866"))
          .WriteTo(dir / "out/0001.pkt");
      ProgramResult r = Run(program);
      ASSERT_EQ(r.status, 0) << r.out;
      std::string message;
      if (std::string(program) == "fernwick") {
        std::vector<std::string> mail = Unframe(dir.Read("soup/mail.msg"));
        ASSERT_EQ(mail.size(), 1u);
        message = mail[0];
        std::filesystem::remove(dir / "soup/mail.msg");
      } else {
        message = dir.Read("spool/4m0000.DAT");
        std::filesystem::remove(dir / "spool/4m0000.DAT");
        std::filesystem::remove(dir / "spool/4m0000.XQT");
      }
      const std::string header = message.substr(0, message.find("\n\n") + 1);
      EXPECT_NE(header.find("\nTo: jo@host.org\n"), std::string::npos) << header;
      EXPECT_TRUE(IsAscii(header)) << header;
    }
  }
}

TEST_F(GateCharsetsTest, WithoutTheSettingTextsPassAsTheyAre) {
  Configure("");
  WriteRussianEchomail();
  ProgramResult r = Run("fernwick");
  ASSERT_EQ(r.status, 0) << r.out;
  std::string news = dir.Read("soup/news.msg");
  EXPECT_EQ(news.find("MIME-Version"), std::string::npos);
  EXPECT_NE(news.find("\nSubject: " + In(kLongSubject, "CP866") + "\n"), std::string::npos);
  EXPECT_NE(news.find("\n\n" + In("Привет всем!", "CP866") + "\n"), std::string::npos);
  EXPECT_EQ(news.find("From: f5.n280.z2@example.org\n"), 4u);
}

}  // namespace
}  // namespace tarnmere
