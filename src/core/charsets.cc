#include "core/charsets.h"

#include <errno.h>
#include <iconv.h>
#include <locale.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "core/text.h"

namespace tarnmere {

namespace {

// One charset as FidoNet names it in a CHRS kludge, with iconv's name and the
// kludge level. Where several FidoNet names mean one charset, the first entry
// is the one we write; the others are names older software writes.
struct FidoCharset {
  std::string_view fido;
  std::string_view iconv;
  int level;
};

constexpr std::array<FidoCharset, 43> kFidoCharsets{{
    {"ASCII", "ASCII", 1},
    {"US-ASCII", "ASCII", 1},
    {"CP437", "CP437", 2},
    {"IBMPC", "CP437", 2},
    {"PC-8", "CP437", 2},
    {"CP850", "CP850", 2},
    {"CP852", "CP852", 2},
    {"CP865", "CP865", 2},
    {"CP866", "CP866", 2},
    {"ALT", "CP866", 2},
    {"+7_FIDO", "CP866", 2},
    {"CP1125", "CP1125", 2},
    {"CP1250", "CP1250", 2},
    {"CP1251", "CP1251", 2},
    {"CP1252", "CP1252", 2},
    {"CP1253", "CP1253", 2},
    {"CP1254", "CP1254", 2},
    {"CP1257", "CP1257", 2},
    {"LATIN-1", "ISO-8859-1", 2},
    {"ISO-8859-1", "ISO-8859-1", 2},
    {"LATIN-2", "ISO-8859-2", 2},
    {"ISO-8859-2", "ISO-8859-2", 2},
    {"LATIN-5", "ISO-8859-9", 2},
    {"ISO-8859-9", "ISO-8859-9", 2},
    {"LATIN-9", "ISO-8859-15", 2},
    {"ISO-8859-15", "ISO-8859-15", 2},
    {"ISO-8859-5", "ISO-8859-5", 2},
    {"ISO-8859-7", "ISO-8859-7", 2},
    {"MAC", "MACINTOSH", 2},
    {"KOI8-R", "KOI8-R", 2},
    {"KOI8-U", "KOI8-U", 2},
    {"UTF-8", "UTF-8", 4},
    // The 7-bit national variants of level 1.
    {"CANADIAN", "CSA_Z243.4-1985-1", 1},
    {"DANISH", "ISO646-DK", 1},
    {"FINNISH", "ISO646-FI", 1},
    {"FRENCH", "ISO646-FR", 1},
    {"GERMAN", "ISO646-DE", 1},
    {"ITALIAN", "ISO646-IT", 1},
    {"NORWEG", "ISO646-NO", 1},
    {"PORTU", "ISO646-PT", 1},
    {"SPANISH", "ISO646-ES", 1},
    {"SWEDISH", "ISO646-SE", 1},
    {"UK", "ISO646-GB", 1},
}};

const FidoCharset* FindByFidoName(std::string_view name) {
  std::string upper = UpperCase(name);
  for (const FidoCharset& c : kFidoCharsets) {
    if (c.fido == upper) return &c;
  }
  return nullptr;
}

// A name iconv may be asked about: letters, digits and a few marks. A "/"
// would let a stranger's kludge add iconv options.
bool IsPlainCharsetName(std::string_view name) {
  if (name.empty() || name.size() > 40) return false;
  for (char ch : name) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
              ch == '-' || ch == '_' || ch == '.' || ch == ':' || ch == '+';
    if (!ok) return false;
  }
  return true;
}

// Owns one iconv conversion descriptor.
class IconvHandle {
 public:
  IconvHandle(const std::string& to, const std::string& from)
      : cd_(iconv_open(to.c_str(), from.c_str())) {}
  ~IconvHandle() {
    if (ok()) iconv_close(cd_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

// How many bytes to skip over an input character iconv refused: a whole
// UTF-8 sequence when the input is UTF-8, so that one bad character gives
// one "?", else one byte.
size_t BadCharacterLength(std::string_view rest, bool from_utf8) {
  if (!from_utf8 || rest.empty()) return 1;
  unsigned char lead = static_cast<unsigned char>(rest[0]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  size_t n = 1;
  while (n < length && n < rest.size() && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// A locale for character types only, owned.
class CtypeLocale {
 public:
  explicit CtypeLocale(const char* name)
      : locale_(newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(nullptr))) {}
  ~CtypeLocale() {
    if (locale_ != nullptr) freelocale(locale_);
  }
  CtypeLocale(const CtypeLocale&) = delete;
  CtypeLocale& operator=(const CtypeLocale&) = delete;

  locale_t get() const { return locale_; }

 private:
  locale_t locale_;
};

// Makes the calling thread use a locale while it lives, and puts back the
// one it used before.
class ThreadLocaleScope {
 public:
  explicit ThreadLocaleScope(locale_t locale)
      : previous_(locale != nullptr ? uselocale(locale) : nullptr) {}
  ~ThreadLocaleScope() {
    if (previous_ != nullptr) uselocale(previous_);
  }
  ThreadLocaleScope(const ThreadLocaleScope&) = delete;
  ThreadLocaleScope& operator=(const ThreadLocaleScope&) = delete;

 private:
  locale_t previous_;
};

// Finds the nearest text in one charset for a UTF-8 character it lacks.
// glibc's iconv transliterates by the tables of the calling thread's
// locale: the C locale's table knows quotation marks and Cyrillic letters
// but leaves "é" a "?", the C.UTF-8 one takes accents off but knows no
// Cyrillic. Each is tried in turn, the thread's own locale untouched
// outside the call; without either, a character becomes "?".
class Transliterator {
 public:
  explicit Transliterator(std::string to) : to_(std::move(to)) {}

  std::string Character(std::string_view character) {
    // Made at the first character that needs them: most texts have none.
    if (!cd_) {
      cd_.emplace(to_ + "//TRANSLIT", "UTF-8");
      utf8_.emplace("C.UTF-8");
      plain_.emplace("C");
    }
    for (const CtypeLocale* locale : {&*utf8_, &*plain_}) {
      if (locale->get() == nullptr) continue;
      ThreadLocaleScope scope(locale->get());
      std::optional<std::string> got = Attempt(character);
      if (got && *got != "?") return *got;
    }
    return "?";
  }

 private:
  std::optional<std::string> Attempt(std::string_view character) {
    if (!cd_->ok()) return std::nullopt;
    iconv(cd_->get(), nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
    std::string input(character);
    char* in = input.data();
    size_t in_left = input.size();
    std::array<char, 64> buffer;
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    if (iconv(cd_->get(), &in, &in_left, &dst, &dst_left) == static_cast<size_t>(-1) ||
        iconv(cd_->get(), nullptr, nullptr, &dst, &dst_left) == static_cast<size_t>(-1)) {
      return std::nullopt;
    }
    return std::string(buffer.data(), buffer.size() - dst_left);
  }

  const std::string to_;
  std::optional<IconvHandle> cd_;
  std::optional<CtypeLocale> utf8_;
  std::optional<CtypeLocale> plain_;
};

// Converts text with iconv; what cannot be converted becomes "?", or, with
// a transliterator (the text then being UTF-8), its nearest text.
std::string ConvertWith(std::string_view text, const std::string& from, IconvHandle& cd,
                    Transliterator* transliterator, bool* lossless) {
  const bool from_utf8 = from == "UTF-8";
  bool exact = true;
  std::string out;
  std::array<char, 4096> buffer;
  std::string input(text);  // iconv wants a mutable pointer
  char* in = input.data();
  size_t in_left = input.size();
  // Converts what is left, then flushes the shift state of the output.
  bool flushing = false;
  for (;;) {
    char* dst = buffer.data();
    size_t dst_left = buffer.size();
    size_t result = flushing ? iconv(cd.get(), nullptr, nullptr, &dst, &dst_left)
                             : iconv(cd.get(), &in, &in_left, &dst, &dst_left);
    int error = errno;
    out.append(buffer.data(), buffer.size() - dst_left);
    if (result != static_cast<size_t>(-1)) {
      if (result > 0) exact = false;  // replaced by iconv
      if (flushing) break;
      flushing = true;
      continue;
    }
    if (error == E2BIG) continue;
    // A byte sequence that is invalid in the input, or a character the
    // output cannot hold: one replacement for it, and on with the rest.
    exact = false;
    if (flushing) {
      out.push_back('?');
      break;
    }
    size_t skip = error == EINVAL ? in_left : BadCharacterLength(std::string_view(in, in_left), from_utf8);
    skip = std::min(skip, in_left);
    const std::string_view character(in, skip);
    const bool lacking = transliterator != nullptr && error == EILSEQ;
    out += lacking ? transliterator->Character(character) : std::string("?");
    in += skip;
    in_left -= skip;
  }
  *lossless = exact;
  return out;
}

// The name to hand iconv, before asking iconv whether it knows it.
std::optional<std::string> CandidateName(std::string_view name) {
  name = TrimBlanks(name);
  if (const FidoCharset* c = FindByFidoName(name)) return std::string(c->iconv);
  if (!IsPlainCharsetName(name)) return std::nullopt;
  return UpperCase(name);
}

}  // namespace

// Each conversion, name and transliterator a run has asked for.
struct CharsetConverter::Impl {
  // A conversion to reuse: set back to its initial shift state.
  IconvHandle* Handle(const std::string& to, const std::string& from) {
    std::unique_ptr<IconvHandle>& handle = handles[{to, from}];
    if (!handle) handle = std::make_unique<IconvHandle>(to, from);
    if (!handle->ok()) return nullptr;
    iconv(handle->get(), nullptr, nullptr, nullptr, nullptr);
    return handle.get();
  }
  Transliterator& TransliteratorTo(const std::string& to) {
    std::unique_ptr<Transliterator>& t = transliterators[to];
    if (!t) t = std::make_unique<Transliterator>(to);
    return *t;
  }

  std::map<std::string, std::optional<std::string>, std::less<>> names;
  std::map<std::pair<std::string, std::string>, std::unique_ptr<IconvHandle>> handles;
  std::map<std::string, std::unique_ptr<Transliterator>> transliterators;
};

CharsetConverter::CharsetConverter() : impl_(std::make_unique<Impl>()) {}
CharsetConverter::~CharsetConverter() = default;

std::optional<std::string> CharsetConverter::IconvName(std::string_view name) {
  auto known = impl_->names.find(name);
  if (known != impl_->names.end()) return known->second;
  std::optional<std::string> candidate = CandidateName(name);
  if (candidate && !(impl_->Handle("UTF-8", *candidate) && impl_->Handle(*candidate, "UTF-8"))) {
    candidate.reset();
  }
  impl_->names.emplace(std::string(name), candidate);
  return candidate;
}

std::optional<std::string> CharsetConverter::Convert(std::string_view text, std::string_view from,
                                                     std::string_view to, bool transliterate,
                                                     bool* lossless) {
  std::optional<std::string> from_name = CandidateName(from);
  std::optional<std::string> to_name = CandidateName(to);
  if (!from_name || !to_name) return std::nullopt;
  IconvHandle* cd = impl_->Handle(*to_name, *from_name);
  if (cd == nullptr) return std::nullopt;
  bool exact = true;
  std::string out;
  if (!transliterate) {
    out = ConvertWith(text, *from_name, *cd, nullptr, &exact);
  } else {
    // Characters are transliterated one by one from UTF-8, so the text goes
    // through UTF-8 first.
    std::string utf8(text);
    if (*from_name != "UTF-8") {
      IconvHandle* to_utf8 = impl_->Handle("UTF-8", *from_name);
      if (to_utf8 == nullptr) return std::nullopt;
      utf8 = ConvertWith(text, *from_name, *to_utf8, nullptr, &exact);
    }
    IconvHandle* from_utf8 = impl_->Handle(*to_name, "UTF-8");
    if (from_utf8 == nullptr) return std::nullopt;
    bool exact_out = true;
    out = ConvertWith(utf8, "UTF-8", *from_utf8, &impl_->TransliteratorTo(*to_name),
                            &exact_out);
    exact = exact && exact_out;
  }
  if (lossless) *lossless = exact;
  return out;
}

std::optional<std::string> IconvCharsetName(std::string_view name) {
  return CharsetConverter().IconvName(name);
}

bool IsUtf8Charset(std::string_view name) {
  std::optional<std::string> iconv_name = IconvCharsetName(name);
  return iconv_name && (*iconv_name == "UTF-8" || *iconv_name == "UTF8");
}

std::string ChrsKludgeValue(std::string_view charset) {
  std::optional<std::string> iconv_name = IconvCharsetName(charset);
  if (iconv_name) {
    for (const FidoCharset& c : kFidoCharsets) {
      if (c.iconv == *iconv_name) return std::string(c.fido).append(" ").append(std::to_string(c.level));
    }
  }
  return UpperCase(TrimBlanks(charset)).append(" 2");
}

std::optional<std::string> ConvertCharset(std::string_view text, std::string_view from,
                                          std::string_view to, bool transliterate,
                                          bool* lossless) {
  return CharsetConverter().Convert(text, from, to, transliterate, lossless);
}

}  // namespace tarnmere
