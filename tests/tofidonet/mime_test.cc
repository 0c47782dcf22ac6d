/*
 * Checks the MIME parsing layer with tables of inputs, from header values down to single body
 * lines. The header parsers and the quoted-printable decoder take one string per row, while the
 * base64 decoder and the multipart scanner keep state between Feed calls, so their input must
 * reach one object in order. Decoded text is compared as raw bytes, because a charset is only
 * reported at this level and not applied.
 */
#include "tofidonet/mime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnmere {
namespace {

// A value without a usable type and subtype, such as "", "garbage" or "text/", counts as
// text/plain, yet the parameters after it are still read. The media type comes back in lower case,
// while a parameter value keeps its case, as "ISO-8859-1" does.
TEST(MimeTest, ContentTypeAndParameters) {
  struct Case {
    const char* value;
    const char* media;
    const char* charset;   // nullptr: no charset parameter
    const char* boundary;  // nullptr: no boundary parameter
  };
  const Case cases[] = {
      {"text/plain; charset=utf-8", "text/plain", "utf-8", nullptr},
      {" TEXT/Plain ; CHARSET=\"ISO-8859-1\"", "text/plain", "ISO-8859-1", nullptr},
      {"multipart/mixed; boundary=\"a;b \\\"c\"", "multipart/mixed", nullptr, "a;b \"c"},
      {"multipart/alternative;\tboundary=xyz (comment) ", "multipart/alternative", nullptr, "xyz"},
      {"text/plain (a comment); charset=koi8-r", "text/plain", "koi8-r", nullptr},
      {"", "text/plain", nullptr, nullptr},
      {"garbage; charset=cp866", "text/plain", "cp866", nullptr},
      {"text/; charset=x", "text/plain", "x", nullptr},
      {"text/plain; charset*=utf-8''%41b", "text/plain", "Ab", nullptr},
      {"text/plain; charset", "text/plain", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ContentType ct = ParseContentType(c.value);
    EXPECT_EQ(ct.MediaType(), c.media) << c.value;
    // "(none)" stands in for a missing parameter, so an absent value and an empty one stay
    // distinct. A name without "=", as in "text/plain; charset", counts as missing.
    EXPECT_EQ(ct.Parameter("charset").value_or("(none)"), c.charset ? c.charset : "(none)")
        << c.value;
    EXPECT_EQ(ct.Parameter("boundary").value_or("(none)"), c.boundary ? c.boundary : "(none)")
        << c.value;
  }
  // The text before the first semicolon is no parameter, so "attachment" gives no entry of its
  // own.
  auto disposition = ParseParameters("attachment; filename=\"photo of us.jpg\"");
  ASSERT_EQ(disposition.size(), 1u);
  EXPECT_EQ(disposition[0].name, "filename");
  EXPECT_EQ(disposition[0].value, "photo of us.jpg");
}

// Sections are joined by their number, not by their place in the header, and end up under the bare
// name. With iso-8859-1 as the charset, %C3%A9 still gives the two bytes C3 A9: the charset is
// handed on beside the value for the caller to apply.
TEST(MimeTest, ParameterSectionsAndExtendedValuesAreJoinedAndDecoded) {
  struct Case {
    const char* value;
    const char* name;
    const char* charset;
  };
  const Case cases[] = {
      {"attachment; filename*0=\"a long \"; filename*1=\"name.txt\"", "a long name.txt", ""},
      {"attachment; filename*=utf-8''%E2%82%AC.pdf", "\xE2\x82\xAC.pdf", "utf-8"},
      {"attachment; filename*=UTF-8'en'caf%C3%A9%20menu", "caf\xC3\xA9 menu", "UTF-8"},
      // Sections in any order, extended and plain ones mixed; a "'" in a
      // later section is text.
      {"attachment; filename*1*=%C3%A9'x; filename*0*=iso-8859-1''caf; filename*2=\".txt\"",
       "caf\xC3\xA9'x.txt", "iso-8859-1"},
      // The extended value wins over the plain one sent beside it.
      {"attachment; filename=\"plain.pdf\"; filename*=utf-8''%E2%82%AC.pdf", "\xE2\x82\xAC.pdf",
       "utf-8"},
      {"attachment; filename*=utf-8''%E2%82%AC.pdf; filename=\"plain.pdf\"", "\xE2\x82\xAC.pdf",
       "utf-8"},
      // Broken escapes stay as they stand; an extended value without its
      // charset part is bytes.
      {"attachment; filename*=utf-8''50%ZZ%4", "50%ZZ%4", "utf-8"},
      {"attachment; filename*=no%20quotes", "no quotes", ""},
      {"attachment; filename*x=odd", nullptr, ""},
  };
  for (const Case& c : cases) {
    std::vector<MimeParameter> params = ParseParameters(c.value);
    // Points into params, so it holds only while that vector is unchanged.
    const MimeParameter* found = nullptr;
    for (const MimeParameter& p : params) {
      if (p.name == "filename") found = &p;
    }
    // In "filename*x" the "x" is no section number, so nothing may appear under "filename". The
    // continue keeps the checks below from reading through a null pointer.
    if (c.name == nullptr) {
      EXPECT_EQ(found, nullptr) << c.value;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.value;
    EXPECT_EQ(found->value, c.name) << c.value;
    EXPECT_EQ(found->charset, c.charset) << c.value;
    // One entry must be left even where the header held three sections, or a plain and an extended
    // value together.
    EXPECT_EQ(params.size(), 1u) << c.value;
  }
  // The euro sign is E2 82 AC, and its last byte comes in the second section. The character is
  // whole only if the sections' bytes are joined before anyone converts them.
  ContentType ct = ParseContentType("application/pdf; name*0*=utf-8''%E2%82; name*1*=%AC.pdf");
  EXPECT_EQ(ct.Parameter("name").value_or("(none)"), "\xE2\x82\xAC.pdf");
}

// Case, outer blanks and a trailing comment do not matter. A missing encoding is identity, but an
// unrecognised one is kUnknown, so a caller can tell undecodable data from plain text.
TEST(MimeTest, TransferEncodings) {
  EXPECT_EQ(ParseTransferEncoding(""), TransferEncoding::kIdentity);
  EXPECT_EQ(ParseTransferEncoding(" 7bit"), TransferEncoding::kIdentity);
  EXPECT_EQ(ParseTransferEncoding("8BIT"), TransferEncoding::kIdentity);
  EXPECT_EQ(ParseTransferEncoding("binary"), TransferEncoding::kIdentity);
  EXPECT_EQ(ParseTransferEncoding("Quoted-Printable "), TransferEncoding::kQuotedPrintable);
  EXPECT_EQ(ParseTransferEncoding("BASE64 (of course)"), TransferEncoding::kBase64);
  EXPECT_EQ(ParseTransferEncoding("x-uuencode"), TransferEncoding::kUnknown);
}

// Blanks at the end of a line go before the last "=" is judged, so "padded soft=  " is still a
// soft break. An "=" without two hex digits after it sets bad and stays in the output as written.
TEST(MimeTest, QuotedPrintableLines) {
  struct Case {
    std::string line;
    std::string decoded;
    bool soft_break;
    bool bad;
  };
  const Case cases[] = {
      {"plain text", "plain text", false, false},
      {"caf=C3=A9 =3D equals", "caf\xC3\xA9 = equals", false, false},
      {"lower =c3=a9 hex", "lower \xC3\xA9 hex", false, false},
      {"soft break=", "soft break", true, false},
      {"padding   \t", "padding", false, false},
      {"padded soft=  ", "padded soft", true, false},
      {"=", "", true, false},
      {"bad =G1 escape", "bad =G1 escape", false, true},
      {"cut at end =4", "cut at end =4", false, true},
      {"= blank", "= blank", false, true},
      {"", "", false, false},
  };
  for (const Case& c : cases) {
    std::string out;
    // Both flags start afresh for each row, so no result carries over from the row before.
    bool soft = false, bad = false;
    DecodeQuotedPrintableLine(c.line, &out, &soft, &bad);
    EXPECT_EQ(out, c.decoded) << c.line;
    EXPECT_EQ(soft, c.soft_break) << c.line;
    EXPECT_EQ(bad, c.bad) << c.line;
  }
}

// Four characters make three bytes, wherever the pieces are split. "SGVsbG8" is "Hel" plus three
// characters, whose 18 bits hold "lo"; in "SGVsbG8sA" the ninth character brings only 6 bits, too
// few for a byte, so the input is bad. Bad input still yields what could be decoded.
TEST(MimeTest, Base64InAnyPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::string decoded;
    bool good;
  };
  const Case cases[] = {
      {{"SGVsbG8sIHdvcmxkIQ=="}, "Hello, world!", true},
      {{"SGVs", "bG8s", "IHdv", "cmxk", "IQ=="}, "Hello, world!", true},
      {{"SGV", "sbG8sIH", "dvcmxkIQ", "=", "="}, "Hello, world!", true},
      {{"SGVs bG8s\tIHdv\r\n", "cmxkIQ=="}, "Hello, world!", true},
      {{"SGVsbG8"}, "Hello", true},  // padding left out: taken leniently
      {{"SGVsbG8=", "SGk="}, "Hello", false},  // data after the padding
      {{"SGV*sbG8="}, "Hello", false},
      {{"SGVsbG8sA"}, "Hello,", false},  // a lone sextet at the end
      {{""}, "", true},
      {{"0J/RgNC40LLQtdGC"}, "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", true},
  };
  for (const Case& c : cases) {
    // The decoder carries unfinished groups and the sight of padding from one Feed to the next, so
    // each row needs a new one.
    Base64Decoder d;
    std::string out;
    for (const std::string& p : c.pieces) d.Feed(p, &out);
    // Finish also receives the output, so the text is compared only after it.
    EXPECT_EQ(d.Finish(&out), c.good) << c.pieces[0];
    EXPECT_EQ(out, c.decoded) << c.pieces[0];
  }
}

// The kind of a line depends on the lines before it: "--b1" is a delimiter until the closing line
// and epilogue after it. Blanks may follow the boundary, but "--b1x" and "-- b1" are ordinary part
// lines.
TEST(MimeTest, MultipartScannerTellsLinesApart) {
  using K = MultipartScanner::Kind;
  MultipartScanner s("b1");
  const std::vector<std::pair<std::string, K>> lines = {
      {"This is a multi-part message.", K::kPreamble},
      {"--b1", K::kDelimiter},
      {"Content-Type: text/plain", K::kPartLine},
      {"", K::kPartLine},
      {"--b1x is not the boundary", K::kPartLine},
      {"-- b1", K::kPartLine},
      {"--b1  ", K::kDelimiter},
      {"body", K::kPartLine},
      {"--b1--", K::kClose},
      {"--b1", K::kEpilogue},
      {"epilogue", K::kEpilogue},
  };
  for (const auto& [line, kind] : lines) EXPECT_EQ(s.Feed(line), kind) << line;
  EXPECT_TRUE(s.closed());

  // A message cut short never reaches its closing line, and closed() is how a caller learns of it.
  MultipartScanner unclosed("b2");
  EXPECT_EQ(unclosed.Feed("--b2"), K::kDelimiter);
  EXPECT_EQ(unclosed.Feed("text"), K::kPartLine);
  EXPECT_FALSE(unclosed.closed());
}

}  // namespace
}  // namespace tarnmere
