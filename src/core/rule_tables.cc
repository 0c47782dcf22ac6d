/*
 * Fills and searches four tables: users, list redirections, news redirections and blocked
 * addresses. Each Add method asks MayAdd for memory and room before it appends; a refused line is
 * reported and dropped, and the table keeps what it had. Entries stay in the order they were added
 * and searches start at the front, so the first of several matches wins. Texts are stored in the
 * case they were written in and raised to upper case only when compared.
 */
#include "core/rule_tables.h"

#include "core/parse.h"
#include "core/text.h"

namespace tarnmere {

// Refusals here go to line_, not to a Reporter. count is the size before the addition, so a table
// never grows past kRuleTableCapacity. When memory and room are both short, only the memory line
// is written.
bool RuleTables::MayAdd(const char* name, size_t count, uint32_t threshold,
                        const char* full_text, const char* memory_separator) {
  uint32_t free = free_memory_();
  if (free <= threshold) {
    line_(std::string(name) + ": Not enough memory " + std::to_string(count) + memory_separator +
          std::to_string(free));
    return false;
  }
  if (count >= kRuleTableCapacity) {
    line_(std::string(name) + full_text + std::to_string(count));
    return false;
  }
  return true;
}

namespace {

// "AddListe: \"L ECHO\" names no list server - line ignored"
void RefuseLine(const char* name, const char* key, std::string_view value, const char* missing,
                Reporter& reporter) {
  std::string line = std::string(key).append(value);
  reporter.Warn(std::string(name) + ": \"" + std::string(TrimTrailingBlanks(line)) +
                "\" names no " + missing + " - line ignored");
}

// Splits at the first blank and skips further ones: "ECHO  list@host" gives Area "ECHO" and Target
// "list@host". With nothing after the area, Target stays empty, which is how AddListe and AddNews
// recognise an incomplete line.
std::unique_ptr<AreaEntry> SplitAreaEntry(std::string_view value) {
  auto entry = std::make_unique<AreaEntry>();
  size_t blank = value.find(' ');
  entry->Area = Cut(value.substr(0, blank), 150);
  if (blank != std::string_view::npos) {
    entry->Target = Cut(TrimLeadingBlanks(value.substr(blank + 1)), 150);
  }
  return entry;
}

}  // namespace

void RuleTables::AddUser(std::string_view value, Reporter& reporter) {
  size_t blank = value.find(' ');
  std::string_view name = value.substr(0, blank);
  if (name.empty()) {
    RefuseLine("AddUser", "U ", value, "user", reporter);
    return;
  }
  if (!MayAdd("AddUser", users_.size(), 2000, ": too many users ", "-")) return;
  auto entry = std::make_unique<UserEntry>();
  entry->Name = Cut(name, 35);
  // A user line without an address is accepted: ParseFidoAddress makes zone 2 and net, node and
  // point 0 of the empty text.
  std::string_view rest = blank == std::string_view::npos ? "" : value.substr(blank + 1);
  entry->Address = ParseFidoAddress(rest, reporter);
  users_.push_back(std::move(entry));
}

void RuleTables::AddListe(std::string_view value, Reporter& reporter) {
  auto entry = SplitAreaEntry(value);
  if (entry->Target.empty()) {
    RefuseLine("AddListe", "L ", value, "list server", reporter);
    return;
  }
  if (!MayAdd("AddListe", lists_.size(), 2000, ": too many redirections ", "-")) return;
  lists_.push_back(std::move(entry));
}

void RuleTables::AddNews(std::string_view value, Reporter& reporter) {
  auto entry = SplitAreaEntry(value);
  if (entry->Target.empty()) {
    RefuseLine("AddNews", "N ", value, "newsgroup", reporter);
    return;
  }
  if (!MayAdd("AddNews", news_.size(), 2000, ": too many redirections ", "-")) return;
  news_.push_back(std::move(entry));
}

void RuleTables::AddBlock(std::string_view value) {
  if (!MayAdd("AddBlock", blocks_.size(), 82, ": too much censorship ", " - ")) return;
  blocks_.push_back(std::make_unique<std::string>(Cut(TrimLeadingBlanks(value), 80)));
}

// Destroys the entries, so pointers handed out by the Find methods must not be used afterwards.
// Adding entries leaves such pointers valid, since each entry has its own allocation.
void RuleTables::Release() {
  users_.clear();
  lists_.clear();
  news_.clear();
  blocks_.clear();
}

const UserEntry* RuleTables::FindUserByAddress(const FidoAddress& address) const {
  for (const auto& e : users_) {
    if (e->Address == address) return e.get();
  }
  return nullptr;
}

// Only the stored side is raised to upper case, so the caller must pass area in upper case: a
// stored "Echo" is found by "ECHO" but not by "Echo".
static const AreaEntry* FindByUpperArea(const std::vector<std::unique_ptr<AreaEntry>>& table,
                                        std::string_view area) {
  for (const auto& e : table) {
    if (UpperCase(e->Area) == area) return e.get();
  }
  return nullptr;
}

const AreaEntry* RuleTables::FindListByArea(std::string_view area) const {
  return FindByUpperArea(lists_, area);
}

const AreaEntry* RuleTables::FindNewsByArea(std::string_view area) const {
  return FindByUpperArea(news_, area);
}

// Compares whole addresses in either case, unlike the searches below that look inside a longer
// text.
bool RuleTables::IsBlocked(std::string_view address) const {
  std::string wanted = UpperCase(address);
  for (const auto& e : blocks_) {
    if (UpperCase(*e) == wanted) return true;
  }
  return false;
}

// Looks for each stored name inside text, so a short name can match within a longer word: with
// "SYS" added before "SYSOP", the text "sysop" finds "SYS".
const UserEntry* RuleTables::FindUserByName(std::string_view text) const {
  std::string upper = UpperCase(text);
  for (const auto& e : users_) {
    if (Contains(upper, UpperCase(e->Name))) return e.get();
  }
  return nullptr;
}

const AreaEntry* RuleTables::FindListByAddress(std::string_view text) const {
  std::string upper = UpperCase(text);
  for (const auto& e : lists_) {
    if (Contains(upper, UpperCase(e->Target))) return e.get();
  }
  return nullptr;
}

// The whole group name must match, and the caller must pass it in upper case.
const AreaEntry* RuleTables::FindNewsByGroup(std::string_view group) const {
  for (const auto& e : news_) {
    if (UpperCase(e->Target) == group) return e.get();
  }
  return nullptr;
}

}  // namespace tarnmere
