// The MIME codecs holmgate needs to turn an Internet message into FidoNet
// text: the Content-Type and Content-Transfer-Encoding headers, the
// quoted-printable and base64 transfer encodings, and multipart bodies split
// at their boundary. They work on bytes and carry charset names without
// converting (encoded words in header values: core/mime_words.h). All of
// them are lenient (a stranger's message is decoded as far as it can be, and
// what is wrong is reported, never fatal) and work a line at a time, so that
// memory stays bounded by what the caller keeps.
#ifndef TARNMERE_TOFIDONET_MIME_H_
#define TARNMERE_TOFIDONET_MIME_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnmere {

// One parameter of a Content-Type or Content-Disposition value. A value
// given in sections (name*0, name*1, ...) comes joined; an extended value
// (name*=charset'language'%xx...) comes as its bytes, with the charset it
// names. A name given both plainly and extended has the extended value.
struct MimeParameter {
  std::string name;     // lower case, without section number or "*"
  std::string value;    // unquoted
  std::string charset;  // of an extended value; empty otherwise

  bool operator==(const MimeParameter&) const = default;
};

// A Content-Type value: type and subtype lower-cased, parameters with
// lower-cased names and their values unquoted.
struct ContentType {
  std::string type = "text";
  std::string subtype = "plain";
  std::vector<MimeParameter> parameters;

  // The value of a parameter (name in lower case); nullopt when absent.
  std::optional<std::string> Parameter(std::string_view name) const;
  // The whole parameter; nullptr when absent.
  const MimeParameter* Find(std::string_view name) const;
  bool IsMultipart() const { return type == "multipart"; }
  bool IsTextPlain() const { return type == "text" && subtype == "plain"; }
  std::string MediaType() const { return type + "/" + subtype; }
};

// Parses a Content-Type header value (without the header name). A value
// without a usable type/subtype gives text/plain, keeping any parameters.
ContentType ParseContentType(std::string_view value);

// The parameters of a Content-Disposition (or any "word; name=value" value).
std::vector<MimeParameter> ParseParameters(std::string_view value);

enum class TransferEncoding {
  kIdentity,         // 7bit, 8bit, binary, or none given
  kQuotedPrintable,
  kBase64,
  kUnknown,          // a name we do not know: the body is taken as it stands
};

TransferEncoding ParseTransferEncoding(std::string_view value);

// Decodes one line of a quoted-printable body (without its line end) and
// appends the bytes to *out. Blanks and tabs at the end of the line are
// transport padding and go; a "=" at the end is a soft line break, reported
// in *soft_break, after which no line end belongs in the text. An "=" not
// followed by two hexadecimal digits stays as it stands and sets *bad.
void DecodeQuotedPrintableLine(std::string_view line, std::string* out, bool* soft_break,
                               bool* bad);

// Decodes base64 fed in pieces of any size: line ends, blanks and the
// splitting into pieces do not matter. A byte outside the alphabet, data
// after the padding or a lone trailing sextet makes the input bad; what can
// be decoded still is.
class Base64Decoder {
 public:
  void Feed(std::string_view piece, std::string* out);
  // Flushes what is left; false when the input as a whole was bad.
  bool Finish(std::string* out);
  bool bad() const { return bad_; }

 private:
  uint32_t bits_ = 0;
  int sextets_ = 0;
  bool padded_ = false;
  bool bad_ = false;
};

// Splits a multipart body at its boundary, one line at a time: each line is
// told apart as preamble, a delimiter that opens a part, a line of the
// current part (its header lines, the empty line and its body), the closing
// delimiter, or epilogue.
class MultipartScanner {
 public:
  enum class Kind { kPreamble, kDelimiter, kPartLine, kClose, kEpilogue };

  explicit MultipartScanner(std::string boundary);
  Kind Feed(std::string_view line);
  // True once a closing delimiter was seen.
  bool closed() const { return state_ == State::kEpilogue; }

 private:
  enum class State { kPreamble, kInPart, kEpilogue };
  std::string delimiter_;  // "--" + boundary
  State state_ = State::kPreamble;
};

}  // namespace tarnmere

#endif
