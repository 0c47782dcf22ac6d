// Strict readings of what each program delivered into its output directory,
// for tests that count every message after faults: the subjects of all
// messages found in files the next program takes, the files that are
// damaged (a cut SOUP message, a packet that does not parse, a job whose
// execute file names no data file), and the files nobody would pick up.
#ifndef TARNMERE_TESTS_SUPPORT_DELIVERY_CHECKS_H_
#define TARNMERE_TESTS_SUPPORT_DELIVERY_CHECKS_H_

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "support/article_checks.h"
#include "support/packet_checks.h"
#include "uucp/spool_writer.h"

namespace tarnmere::testing {

struct Delivery {
  std::multiset<std::string> subjects;
  std::vector<std::string> damaged;  // file: reason
  std::vector<std::string> stray;    // files no program takes
  // For tamsweld: every Message-ID, one per job.
  std::set<std::string> message_ids;
  size_t jobs = 0;

  void Add(const Delivery& other) {
    subjects.insert(other.subjects.begin(), other.subjects.end());
    damaged.insert(damaged.end(), other.damaged.begin(), other.damaged.end());
    stray.insert(stray.end(), other.stray.begin(), other.stray.end());
    message_ids.insert(other.message_ids.begin(), other.message_ids.end());
    jobs += other.jobs;
  }
};

inline std::set<std::string> FileNames(const std::string& dir) {
  std::set<std::string> names;
  if (!std::filesystem::is_directory(dir)) return names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string HeaderValue(const std::string& data, const std::string& name) {
  const std::string key = "\n" + name + ": ";
  size_t at = data.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  return data.substr(at, data.find('\n', at) - at);
}

// The subjects of a SOUP message file framed by four-byte big-endian
// lengths, in order; a cut prefix or message is reported in *damaged.
inline std::vector<std::string> SoupSubjects(const std::string& file, std::string* damaged) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < file.size()) {
    if (file.size() - pos < 4) {
      *damaged = "a length prefix is cut at byte " + std::to_string(pos);
      break;
    }
    uint32_t len = GetBe32(file, pos);
    if (pos + 4 + len > file.size()) {
      *damaged = "the message at byte " + std::to_string(pos) + " is cut";
      break;
    }
    std::string m = std::string("\n").append(file, pos + 4, len);
    if (m.find("\nSubject: ") == std::string::npos) {
      *damaged = "the message at byte " + std::to_string(pos) + " has no subject";
    }
    out.push_back(HeaderValue(m, "Subject"));
    pos += 4 + len;
  }
  return out;
}

// A fernwick SOUP directory: "mail.msg" and "news.msg", each listed in
// "REPLIES" (an unlisted file is never sent).
inline Delivery SoupDelivery(const std::string& dir) {
  Delivery d;
  const std::string replies =
      std::filesystem::exists(dir + "/REPLIES") ? ReadFile(dir + "/REPLIES") : "";
  for (const std::string& name : FileNames(dir)) {
    if (name == "REPLIES") continue;
    if (name != "mail.msg" && name != "news.msg") {
      d.stray.push_back(name);
      continue;
    }
    std::string why;
    for (const std::string& s : SoupSubjects(ReadFile(dir + "/" + name), &why)) {
      d.subjects.insert(s);
    }
    if (!why.empty()) d.damaged.push_back(name + ": " + why);
    const std::string prefix = name.substr(0, 4);
    if (replies.find(prefix + "\t") == std::string::npos && std::filesystem::file_size(dir + "/" + name) > 0) {
      d.damaged.push_back(name + ": not listed in REPLIES");
    }
  }
  return d;
}

// A holmgate inbound directory: packets "*.PKT", each read strictly.
inline Delivery InboundDelivery(const std::string& dir) {
  Delivery d;
  for (const std::string& name : FileNames(dir)) {
    if (name.size() < 4 || name.substr(name.size() - 4) != ".PKT") {
      d.stray.push_back(name);
      continue;
    }
    std::string why;
    std::optional<StrictPacket> p = ParsePacketStrict(ReadFile(dir + "/" + name), &why);
    if (!p) {
      d.damaged.push_back(name + ": " + why);
      continue;
    }
    for (const StrictMessage& m : p->messages) d.subjects.insert(m.subject);
  }
  return d;
}

// A tamsweld spool directory, job by job: every execute file has its data
// file and names it, every news job is a well-formed batch.
inline Delivery SpoolDelivery(const std::string& spool) {
  Delivery d;
  std::set<std::string> names = FileNames(spool);
  for (const std::string& name : names) {
    const bool job_name = name.size() == 10 && name[0] == '4' && (name[1] == 'm' || name[1] == 'n');
    if (job_name && name.substr(6) == ".DAT" && names.count(name.substr(0, 6) + ".XQT")) continue;
    if (!job_name || name.substr(6) != ".XQT") {
      if (name != SpoolWriter::kSpoolMessageIdFileName) d.stray.push_back(name);
      continue;
    }
    const std::string id = name.substr(0, 6);
    const bool news = id[1] == 'n';
    if (!names.count(id + ".DAT")) {
      d.damaged.push_back(name + ": no data file");
      continue;
    }
    const std::string xqt = ReadFile(spool + "/" + name);
    if (xqt.find(std::string("\nF D.example").append(news ? "N" : "M").append(id.substr(2)) +
                 "\n") == std::string::npos) {
      d.damaged.push_back(name + ": does not name its data file");
    }
    std::string data = ReadFile(spool + "/" + id + ".DAT");
    if (news) {
      std::string why;
      data = std::string("\n").append(BatchArticle(data, &why));
      if (!why.empty()) d.damaged.push_back(id + ".DAT: " + why);
    }
    ++d.jobs;
    d.subjects.insert(HeaderValue(data, "Subject"));
    d.message_ids.insert(HeaderValue(data, "Message-ID"));
  }
  return d;
}

// How the delivered subjects differ from the expected ones: each subject
// missing (lost) or found more than once (duplicated), with the counts.
struct Tally {
  size_t in = 0, out = 0, lost = 0, duplicated = 0;
  std::string lost_names, duplicated_names;
};
inline Tally Count(const std::multiset<std::string>& expected,
                   const std::multiset<std::string>& delivered) {
  Tally t;
  t.in = expected.size();
  t.out = delivered.size();
  for (const std::string& s : std::set<std::string>(expected.begin(), expected.end())) {
    const size_t want = expected.count(s), got = delivered.count(s);
    if (got < want) {
      t.lost += want - got;
      t.lost_names += " " + s;
    }
    if (got > want) {
      t.duplicated += got - want;
      t.duplicated_names += " " + s;
    }
  }
  for (const std::string& s : std::set<std::string>(delivered.begin(), delivered.end())) {
    if (!expected.count(s)) {
      t.duplicated += delivered.count(s);
      t.duplicated_names += " (unknown)" + s;
    }
  }
  return t;
}

}  // namespace tarnmere::testing

#endif
