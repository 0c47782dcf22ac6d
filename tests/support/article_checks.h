// A strict check of a news article as a news server takes it from rnews:
// the article is refused for CR LF line ends, for a header field with a
// blank before its colon (the header block would end there), for a header
// line that is no field, for a missing Path, From, Newsgroups, Subject,
// Message-ID or Date header, and for a Newsgroups value that is not a comma
// separated list of group names (components of letters, digits, "+", "-"
// and "_" joined by single dots). It stands in for a real server in tests.
#ifndef TARNMERE_TESTS_SUPPORT_ARTICLE_CHECKS_H_
#define TARNMERE_TESTS_SUPPORT_ARTICLE_CHECKS_H_

#include <string>
#include <string_view>

namespace tarnmere::testing {

// True for "group" or "group,group,...", each a name a server accepts.
inline bool NewsgroupsValue(std::string_view value) {
  bool component_empty = true;
  for (char c : value) {
    if (c == '.' || c == ',') {
      if (component_empty) return false;
      component_empty = true;
    } else if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '+' || c == '-' || c == '_')) {
      return false;
    } else {
      component_empty = false;
    }
  }
  return !component_empty;
}

// Why a server would refuse the article, or "" when it takes it.
inline std::string ArticleRefusal(std::string_view article) {
  if (article.find('\r') != std::string_view::npos) return "CR in the article";
  size_t end = article.find("\n\n");
  if (end == std::string_view::npos) return "no body";
  std::string_view header = article.substr(0, end + 1);
  std::string seen = "\n";
  size_t pos = 0;
  while (pos < header.size()) {
    size_t nl = header.find('\n', pos);
    std::string_view line = header.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) continue;  // continuation
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return "not a header field: " + std::string(line);
    for (size_t i = 0; i < colon; ++i) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      if (c <= ' ' || c >= 127) return "bad header name: " + std::string(line);
    }
    if (colon + 1 >= line.size() || line[colon + 1] != ' ') {
      return "no blank after the colon: " + std::string(line);
    }
    if (line.find_first_not_of(' ', colon + 1) == std::string_view::npos) {
      return "empty header value: " + std::string(line);
    }
    seen.append(line.substr(0, colon)).append("\n");
    if (line.substr(0, colon) == "Newsgroups" && !NewsgroupsValue(line.substr(colon + 2))) {
      return "bad newsgroup name: " + std::string(line);
    }
  }
  for (const char* required : {"Path", "From", "Newsgroups", "Subject", "Message-ID", "Date"}) {
    if (seen.find("\n" + std::string(required) + "\n") == std::string::npos) {
      return std::string("missing ") + required;
    }
  }
  return "";
}

// The article of a one-article rnews batch ("#! rnews N" LF, then exactly
// N bytes); "" with *why set when the batch is not one.
inline std::string BatchArticle(std::string_view batch, std::string* why) {
  constexpr std::string_view kStart = "#! rnews ";
  size_t nl = batch.find('\n');
  if (batch.substr(0, kStart.size()) != kStart || nl == std::string_view::npos) {
    *why = "no batch line";
    return "";
  }
  std::string count(batch.substr(kStart.size(), nl - kStart.size()));
  if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos ||
      std::stoull(count) != batch.size() - nl - 1) {
    *why = "count " + count + " is not the article's size";
    return "";
  }
  return std::string(batch.substr(nl + 1));
}

}  // namespace tarnmere::testing

#endif
