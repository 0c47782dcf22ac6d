#include "tofidonet/mime_text.h"

#include <optional>

#include "core/charsets.h"
#include "core/mime_words.h"
#include "core/text.h"
#include "tofidonet/mime.h"

namespace tarnmere {

namespace {

// Multiparts nested deeper than this are named, not opened.
constexpr int kNestingMax = 16;

using Lines = std::vector<std::string>;

// The stored lines of one message, and which of them the SOUP reader cut
// at its piece length: such a piece goes on in the next line, and a
// character cut in two would make the whole text fail its charset.
class StoredLines {
 public:
  explicit StoredLines(const SoupMessage& message)
      : lines_(message.lines), cut_(message.lines.size(), false) {
    for (size_t i : message.cut_lines) {
      if (i < cut_.size()) cut_[i] = true;
    }
  }
  const std::string& operator[](size_t i) const { return lines_[i]; }
  size_t size() const { return lines_.size(); }
  bool GoesOn(size_t i) const { return cut_[i]; }

 private:
  const Lines& lines_;
  std::vector<bool> cut_;
};

struct EntityHeaders {
  bool has_content_type = false;
  std::string content_type;
  std::string transfer_encoding;
  std::string disposition;
};

bool IsContinuation(std::string_view line) {
  return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

// The value of a header line named name (lower case, colon included).
std::optional<std::string_view> HeaderValue(std::string_view line, std::string_view name) {
  if (line.size() < name.size() || LowerCase(line.substr(0, name.size())) != name) {
    return std::nullopt;
  }
  return line.substr(name.size());
}

// The Content- headers among lines [begin, end), folded lines and pieces
// of a cut line joined.
EntityHeaders ReadHeaders(const StoredLines& lines, size_t begin, size_t end) {
  EntityHeaders h;
  std::string* current = nullptr;
  for (size_t i = begin; i < end; ++i) {
    std::string_view line = lines[i];
    if (i > begin && lines.GoesOn(i - 1)) {
      if (current != nullptr) current->append(line);
      continue;
    }
    if (IsContinuation(line)) {
      if (current != nullptr) current->append(" ").append(TrimBlanks(line));
      continue;
    }
    current = nullptr;
    std::optional<std::string_view> value;
    if ((value = HeaderValue(line, "content-type:"))) {
      h.has_content_type = true;
      current = &h.content_type;
    } else if ((value = HeaderValue(line, "content-transfer-encoding:"))) {
      current = &h.transfer_encoding;
    } else if ((value = HeaderValue(line, "content-disposition:"))) {
      current = &h.disposition;
    }
    if (current != nullptr) current->assign(TrimBlanks(*value));
  }
  return h;
}

bool IsAsciiCharset(CharsetConverter& converter, std::string_view name) {
  std::optional<std::string> iconv = converter.IconvName(name);
  return iconv && (UpperCase(*iconv) == "ASCII" || UpperCase(*iconv) == "US-ASCII" ||
                   UpperCase(*iconv) == "ANSI_X3.4-1968");
}

void NormaliseLineEnds(std::string* text) {
  std::string out;
  out.reserve(text->size());
  for (size_t i = 0; i < text->size(); ++i) {
    if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
    out.push_back((*text)[i]);
  }
  *text = std::move(out);
}

class BodyDecoder {
 public:
  BodyDecoder(const StoredLines& lines, const TextCharsets& charsets,
              std::vector<std::string>* warnings)
      : lines_(lines),
        charsets_(charsets),
        converter_(charsets.converter != nullptr ? *charsets.converter : own_converter_),
        warnings_(warnings) {}

  void TakeEntity(size_t begin, size_t end, const EntityHeaders& h, int depth) {
    ContentType ct = h.has_content_type ? ParseContentType(h.content_type) : ContentType();
    if (ct.IsMultipart() && depth < kNestingMax) {
      std::optional<std::string> boundary = ct.Parameter("boundary");
      if (boundary && !boundary->empty()) {
        TakeMultipart(begin, end, *boundary, depth);
        return;
      }
      Warn("a multipart without boundary");
    }
    TransferEncoding encoding = ParseTransferEncoding(h.transfer_encoding);
    bool as_text = ct.IsTextPlain() || (depth == 0 && ct.type == "text") ||
                   (depth == 0 && ct.IsMultipart());
    if (!text_taken_ && as_text) {
      text_taken_ = true;
      if (begin == end) return;
      std::string bytes = Decode(begin, end, encoding, /*as_text=*/true);
      text_ = ToFido(std::move(bytes), ct.Parameter("charset").value_or(""));
      return;
    }
    std::string name = PartName(ct, h);
    size_t size = Decode(begin, end, encoding, /*as_text=*/false).size();
    notes_.push_back(PartNotCarriedLine(name, ct.MediaType(), size));
  }

  // The text and the lines naming the parts not carried.
  void AppendTo(Lines* out) const {
    if (text_) {
      const std::string& text = *text_;
      size_t start = 0;
      while (true) {
        size_t nl = text.find('\n', start);
        out->push_back(text.substr(start, nl == std::string::npos ? nl : nl - start));
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
    if (!notes_.empty() && !out->empty() && !out->back().empty()) out->emplace_back();
    for (const std::string& note : notes_) out->push_back(note);
  }

  // Encoded words decoded into the FidoNet charset; a word naming a
  // charset iconv does not know stays as it is, and warns.
  std::string DecodeWords(std::string_view text) {
    std::vector<std::string> unknown;
    std::string out = DecodeHeaderWords(text, charsets_.fido, &unknown, &converter_);
    for (const std::string& charset : unknown) WarnUnknownCharset(charset);
    return out;
  }

  std::string HeaderToFido(std::string_view field) const {
    std::string from = charsets_.internet;
    if (IsAsciiCharset(converter_, from) && !IsAscii(field)) from = "ISO-8859-1";
    std::optional<std::string> converted = converter_.Convert(field, from, charsets_.fido, true);
    return converted ? *converted : std::string(field);
  }

 private:
  void Warn(std::string text) {
    for (const std::string& w : *warnings_) {
      if (w == text) return;
    }
    warnings_->push_back(std::move(text));
  }

  void WarnUnknownCharset(std::string_view charset) {
    Warn(std::string("unknown charset ").append(charset).append(" - passed on as it stands"));
  }

  void TakeMultipart(size_t begin, size_t end, const std::string& boundary, int depth) {
    MultipartScanner scanner(boundary);
    std::optional<size_t> part_begin;
    for (size_t i = begin; i < end; ++i) {
      MultipartScanner::Kind kind = scanner.Feed(lines_[i]);
      if (kind == MultipartScanner::Kind::kDelimiter || kind == MultipartScanner::Kind::kClose) {
        if (part_begin) TakePart(*part_begin, i, depth);
        part_begin.reset();
        if (kind == MultipartScanner::Kind::kDelimiter) part_begin = i + 1;
      }
    }
    if (part_begin) TakePart(*part_begin, end, depth);
  }

  void TakePart(size_t begin, size_t end, int depth) {
    size_t blank = begin;
    while (blank < end && !lines_[blank].empty()) ++blank;
    EntityHeaders h = ReadHeaders(lines_, begin, blank);
    TakeEntity(blank < end ? blank + 1 : end, end, h, depth + 1);
  }

  // The bytes of lines [begin, end) with their transfer encoding undone;
  // the lines as they stand when the base64 is bad. Text (as_text) has
  // its line ends made LF and loses the one ending its last line; only
  // the text warns.
  std::string Decode(size_t begin, size_t end, TransferEncoding encoding, bool as_text) {
    const bool warn = as_text;
    std::string out;
    switch (encoding) {
      case TransferEncoding::kIdentity:
      case TransferEncoding::kUnknown:
        return Joined(begin, end);
      case TransferEncoding::kQuotedPrintable: {
        bool bad = false;
        std::string line;  // a line whole again, so that no "=XX" is cut in two
        for (size_t i = begin; i < end; ++i) {
          line.append(lines_[i]);
          if (lines_.GoesOn(i) && i + 1 < end) continue;
          bool soft = false;
          DecodeQuotedPrintableLine(line, &out, &soft, &bad);
          line.clear();
          if (!soft && i + 1 < end) out.push_back('\n');
        }
        if (bad && warn) Warn("bad quoted-printable - passed on as it stands");
        break;
      }
      case TransferEncoding::kBase64: {
        Base64Decoder decoder;
        for (size_t i = begin; i < end; ++i) decoder.Feed(lines_[i], &out);
        if (!decoder.Finish(&out)) {
          if (warn) Warn("bad base64 - passed on as it stands");
          return Joined(begin, end);
        }
        break;
      }
    }
    if (as_text) {
      NormaliseLineEnds(&out);
      if (!out.empty() && out.back() == '\n') out.pop_back();
    }
    return out;
  }

  // Lines as they stand, a line cut into pieces by the reader made whole
  // again, so that no character is cut in two.
  std::string Joined(size_t begin, size_t end) const {
    std::string out;
    for (size_t i = begin; i < end; ++i) {
      if (i > begin && !lines_.GoesOn(i - 1)) out.push_back('\n');
      out.append(lines_[i]);
    }
    return out;
  }

  // Text in the charset it declares (else the default one) converted to
  // the FidoNet charset; as it stands when it cannot be.
  std::string ToFido(std::string bytes, std::string declared) {
    std::string from = declared.empty() ? charsets_.internet : declared;
    if (!converter_.IconvName(from)) {
      WarnUnknownCharset(from);
      return bytes;
    }
    if (IsAsciiCharset(converter_, from) && !IsAscii(bytes)) from = "ISO-8859-1";
    bool valid = false;
    std::optional<std::string> checked = converter_.Convert(bytes, from, "UTF-8", false, &valid);
    if (!checked || !valid) {
      Warn(std::string("text not in its charset ").append(from).append(" - passed on as it stands"));
      return bytes;
    }
    std::optional<std::string> converted = converter_.Convert(bytes, from, charsets_.fido, true);
    return converted ? *converted : bytes;
  }

  // The part's file name (else its name parameter) in the FidoNet charset,
  // as one line's worth of text.
  std::string PartName(const ContentType& ct, const EntityHeaders& h) {
    std::optional<MimeParameter> name;
    for (const MimeParameter& p : ParseParameters(h.disposition)) {
      if (p.name == "filename") name = p;
    }
    if (!name) {
      if (const MimeParameter* p = ct.Find("name")) name = *p;
    }
    if (!name || name->value.empty()) return "unnamed";
    std::string text = name->charset.empty() ? DecodeWords(HeaderToFido(name->value))
                                             : ExtendedToFido(*name);
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return text;
  }

  // An extended parameter value converted from the charset it names.
  std::string ExtendedToFido(const MimeParameter& p) {
    if (!converter_.IconvName(p.charset)) {
      WarnUnknownCharset(p.charset);
      return p.value;
    }
    return converter_.Convert(p.value, p.charset, charsets_.fido, true).value_or(p.value);
  }

  const StoredLines& lines_;
  const TextCharsets& charsets_;
  CharsetConverter own_converter_;
  CharsetConverter& converter_;
  std::vector<std::string>* warnings_;
  bool text_taken_ = false;
  std::optional<std::string> text_;
  Lines notes_;
};

}  // namespace

std::string PartNotCarriedLine(std::string_view name, std::string_view media_type, size_t size) {
  return std::string("[")
      .append(name)
      .append(", ")
      .append(media_type)
      .append(", ")
      .append(std::to_string(size))
      .append(" bytes, not carried]");
}

SoupMessage DecodeForFidoNet(const SoupMessage& message, const TextCharsets& charsets,
                             std::vector<std::string>* warnings) {
  const Lines& lines = message.lines;
  const StoredLines stored(message);
  BodyDecoder decoder(stored, charsets, warnings);
  SoupMessage out;
  auto field = [&](const std::string& f) {
    return f.empty() ? f : decoder.DecodeWords(decoder.HeaderToFido(f));
  };
  out.from = field(message.from);
  out.newsgroups = message.newsgroups;
  out.to = field(message.to);
  out.message_id = message.message_id;
  out.cc = field(message.cc);
  out.bc = field(message.bc);
  out.reply_to = field(message.reply_to);
  out.date = decoder.HeaderToFido(message.date);
  out.organization = field(message.organization);
  out.subject = field(message.subject);
  out.holds_last_line_of_file = message.holds_last_line_of_file;
  out.continues_previous = message.continues_previous;

  // The rest of a message cut by the reader's size cap has no headers of
  // its own: its lines are text.
  size_t blank = 0;
  if (!message.continues_previous) {
    while (blank < lines.size() && !lines[blank].empty()) ++blank;
    bool in_content_header = false;
    for (size_t i = 0; i < blank; ++i) {
      if (IsContinuation(lines[i]) || (i > 0 && stored.GoesOn(i - 1))) {
        if (in_content_header) continue;
      } else {
        in_content_header = HeaderValue(lines[i], "content-").has_value();
      }
      out.lines.push_back(decoder.HeaderToFido(lines[i]));
    }
    if (blank == lines.size()) return out;
    out.lines.emplace_back();
  }
  EntityHeaders headers = ReadHeaders(stored, 0, blank);
  decoder.TakeEntity(message.continues_previous ? 0 : blank + 1, lines.size(), headers, 0);
  decoder.AppendTo(&out.lines);
  return out;
}

}  // namespace tarnmere
