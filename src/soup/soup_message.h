// What the SOUP packet reader hands to holmgate: one AREAS entry, and one
// Internet message with its recognised header lines and all its other lines.
#ifndef TARNMERE_SOUP_SOUP_MESSAGE_H_
#define TARNMERE_SOUP_SOUP_MESSAGE_H_

#include <string>
#include <vector>

#include "soup/soup_format.h"

namespace tarnmere {

inline constexpr size_t kSoupPrefixMax = 8;
inline constexpr size_t kSoupAreaNameMax = 80;
inline constexpr size_t kSoupLineMax = 255;

struct SoupArea {
  std::string prefix;     // names the message file: prefix + ".msg"
  std::string area_name;  // shown on the console and in the log
  SoupMessageType message_type = SoupMessageType::kNewsBatch;
  SoupIndexType index_type = SoupIndexType::kN;
  SoupAreaKind area_kind = SoupAreaKind::kMail;

  bool operator==(const SoupArea&) const = default;
};

// One message of a message file. Each header field holds the whole line as
// read, header name included ("From: joe@x.org"), at most 255 bytes, empty
// when the message had no such line.
struct SoupMessage {
  std::string from;
  std::string newsgroups;  // "Mail" for every message of an m or M file
  std::string to;
  std::string message_id;
  std::string cc;
  std::string bc;
  std::string reply_to;
  std::string date;
  std::string organization;
  std::string subject;
  // Every other line in file order: unrecognised header lines, the empty
  // line after the headers, the body. At most 255 bytes each, no line end.
  std::vector<std::string> lines;
  // Indexes into lines of the lines that the reader cut at its piece
  // length, in ascending order: each goes on in the next stored line, with
  // no line end between the two.
  std::vector<size_t> cut_lines;
  // True when the last entry of lines is the last line of the file.
  bool holds_last_line_of_file = false;
  // True when this is the rest of a message that grew past the reader's
  // size cap: it carries copies of the header fields of the part before
  // it, and its lines follow on from that part's lines.
  bool continues_previous = false;

  bool operator==(const SoupMessage&) const = default;
};

}  // namespace tarnmere

#endif
