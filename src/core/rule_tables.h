// The four rule tables filled from the configuration: UserTable (U lines),
// ListTable (L), NewsTable (N) and BlockList (B), with their lookups.
#ifndef TARNMERE_CORE_RULE_TABLES_H_
#define TARNMERE_CORE_RULE_TABLES_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/fido_address.h"
#include "core/reporter.h"

namespace tarnmere {

struct UserEntry {
  std::string Name;  // at most 35
  FidoAddress Address;
};

struct AreaEntry {
  std::string Area;    // at most 150
  std::string Target;  // at most 150
};

inline constexpr size_t kRuleTableCapacity = 500;

class RuleTables {
 public:
  // line: writes a plain console line (capacity and memory messages);
  // free_memory: the free memory figure of the memory test.
  RuleTables(std::function<void(std::string_view)> line, std::function<uint32_t()> free_memory)
      : line_(std::move(line)), free_memory_(std::move(free_memory)) {}
  RuleTables(const RuleTables&) = delete;
  RuleTables& operator=(const RuleTables&) = delete;

  // A U line without a name, and an L or N line without a target, is
  // refused with a warning through reporter: the Internet-side lookups
  // find an empty name or target within every text, so such an entry would
  // take every message.
  void AddUser(std::string_view value, Reporter& reporter);
  void AddListe(std::string_view value, Reporter& reporter);
  void AddNews(std::string_view value, Reporter& reporter);
  void AddBlock(std::string_view value);
  // Releases every entry (end of run).
  void Release();

  // FidoNet to Internet.
  const UserEntry* FindUserByAddress(const FidoAddress& address) const;
  const AreaEntry* FindListByArea(std::string_view area) const;
  const AreaEntry* FindNewsByArea(std::string_view area) const;
  bool IsBlocked(std::string_view address) const;

  // Internet to FidoNet.
  const UserEntry* FindUserByName(std::string_view text) const;
  const AreaEntry* FindListByAddress(std::string_view text) const;
  const AreaEntry* FindNewsByGroup(std::string_view group) const;

  const std::vector<std::unique_ptr<UserEntry>>& users() const { return users_; }
  const std::vector<std::unique_ptr<AreaEntry>>& lists() const { return lists_; }
  const std::vector<std::unique_ptr<AreaEntry>>& news() const { return news_; }
  const std::vector<std::unique_ptr<std::string>>& blocks() const { return blocks_; }

 private:
  bool MayAdd(const char* name, size_t count, uint32_t threshold, const char* full_text,
              const char* memory_separator);

  std::function<void(std::string_view)> line_;
  std::function<uint32_t()> free_memory_;
  std::vector<std::unique_ptr<UserEntry>> users_;
  std::vector<std::unique_ptr<AreaEntry>> lists_;
  std::vector<std::unique_ptr<AreaEntry>> news_;
  std::vector<std::unique_ptr<std::string>> blocks_;
};

}  // namespace tarnmere

#endif
