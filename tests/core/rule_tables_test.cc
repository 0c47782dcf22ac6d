/*
 * Fills the user, list, news and block tables and looks entries up from both sides, by FidoNet
 * address or area and by Internet address or group. Tables stands in for the surroundings: it
 * gathers the table's own messages and the reporter's warnings apart, and lets a test set the free
 * memory. The tests cover which entries are refused, how a line is split and which entry a lookup
 * finds.
 */
#include "core/rule_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnmere {
namespace {

struct Tables {
  std::vector<std::string> lines;
  uint32_t free_memory = 1u << 30;
  CollectingReporter reporter;
  // Both callbacks go through this, so a test can change free_memory between two calls, but a
  // Tables object must not be copied or moved.
  RuleTables t{[this](std::string_view l) { lines.emplace_back(l); },
               [this] { return free_memory; }};
};

TEST(RuleTablesTest, CapacityIs500PerTable) {
  Tables x;
  // Runs 501 times, once more than a table holds. Only the round with i = 500 is refused, so the
  // messages come once per table in the order of the calls, and U499 stays the last user.
  for (int i = 0; i <= 500; ++i) {
    std::string n = std::to_string(i);
    x.t.AddUser(std::string("U").append(n).append(" 2:280/").append(n), x.reporter);
    x.t.AddListe(std::string("A").append(n).append(" l@x"), x.reporter);
    x.t.AddNews(std::string("A").append(n).append(" g"), x.reporter);
    x.t.AddBlock(std::string("b").append(n).append("@x"));
  }
  EXPECT_EQ(x.t.users().size(), 500u);
  EXPECT_EQ(x.t.users().back()->Name, "U499");
  EXPECT_EQ(x.lines, (std::vector<std::string>{
                         "AddUser: too many users 500", "AddListe: too many redirections 500",
                         "AddNews: too many redirections 500", "AddBlock: too much censorship 500"}));
}

// Free memory has to exceed the threshold: 82 bytes are refused for a block entry that needs 82.
// The number before the free memory matches the entries already held, 1 for the blocks after "a"
// was taken.
TEST(RuleTablesTest, MemoryTestUsesEachThreshold) {
  Tables x;
  x.free_memory = 2000;
  x.t.AddUser("a 1:1/1", x.reporter);
  x.t.AddListe("a b", x.reporter);
  x.t.AddNews("a b", x.reporter);
  x.t.AddBlock("a");  // 2000 is above the 82 bytes a block entry needs
  x.free_memory = 82;
  x.t.AddBlock("b");
  EXPECT_EQ(x.lines, (std::vector<std::string>{
                         "AddUser: Not enough memory 0-2000", "AddListe: Not enough memory 0-2000",
                         "AddNews: Not enough memory 0-2000", "AddBlock: Not enough memory 1 - 82"}));
  EXPECT_EQ(x.t.blocks().size(), 1u);
}

// Only the separating blanks go; those behind a target stay. A user without an address gets
// 2:0/0.0, and a name of 40 characters is cut to 35 without harm to the address behind it.
TEST(RuleTablesTest, EntrySplitting) {
  Tables x;
  x.t.AddListe("echo    list@x.org  ", x.reporter);
  x.t.AddUser("Name.Only", x.reporter);
  x.t.AddUser(std::string(40, 'n') + " 1:2/3.4", x.reporter);
  x.t.AddBlock("   spam@x.org");
  EXPECT_EQ(x.t.lists()[0]->Area, "echo");
  EXPECT_EQ(x.t.lists()[0]->Target, "list@x.org  ");
  EXPECT_EQ(x.t.users()[0]->Address.ToString(), "2:0/0.0");
  EXPECT_EQ(x.t.users()[1]->Name.size(), 35u);
  EXPECT_EQ(x.t.users()[1]->Address.ToString(), "1:2/3.4");
  EXPECT_EQ(*x.t.blocks()[0], "spam@x.org");
}

TEST(RuleTablesTest, LookupsFromFidoNet) {
  Tables x;
  x.t.AddUser("First 2:280/5.1", x.reporter);
  x.t.AddUser("Second 2:280/5.1", x.reporter);
  x.t.AddListe("echo list@x.org", x.reporter);
  x.t.AddNews("ECHO2 alt.echo", x.reporter);
  x.t.AddBlock("Spam@Example.COM");
  // Of two users with the same address the earlier one is found. The point counts as well, so
  // 2:280/5.0 finds neither.
  EXPECT_EQ(x.t.FindUserByAddress({2, 280, 5, 1})->Name, "First");
  EXPECT_EQ(x.t.FindUserByAddress({2, 280, 5, 0}), nullptr);
  // Only the table side is upper-cased.
  EXPECT_NE(x.t.FindListByArea("ECHO"), nullptr);
  EXPECT_EQ(x.t.FindListByArea("echo"), nullptr);
  EXPECT_NE(x.t.FindNewsByArea("ECHO2"), nullptr);
  EXPECT_TRUE(x.t.IsBlocked("spam@example.com"));
  EXPECT_FALSE(x.t.IsBlocked("xspam@example.com"));
  EXPECT_FALSE(x.t.IsBlocked("spam@example.co"));
}

TEST(RuleTablesTest, LookupsFromTheInternet) {
  Tables x;
  x.t.AddUser("jo.doe 2:280/5", x.reporter);
  x.t.AddListe("ECHO list@x.org", x.reporter);
  x.t.AddNews("ECHO2 alt.echo", x.reporter);
  EXPECT_NE(x.t.FindUserByName("Jo Doe <Jo.Doe@gate.org>"), nullptr);
  EXPECT_NE(x.t.FindListByAddress("owner-LIST@X.ORG"), nullptr);
  EXPECT_NE(x.t.FindNewsByGroup("ALT.ECHO"), nullptr);
  EXPECT_EQ(x.t.FindNewsByGroup("ALT.ECHO.X"), nullptr);
  x.t.Release();
  EXPECT_EQ(x.t.FindListByAddress("owner-LIST@X.ORG"), nullptr);
}

// An empty name or target occurs within every text: such an entry would
// send every Internet mail to one user or into one echo area.
TEST(RuleTablesTest, EntriesThatWouldMatchEveryTextAreRefused) {
  Tables x;
  x.t.AddUser("", x.reporter);
  x.t.AddUser(" 2:280/5", x.reporter);
  x.t.AddListe("ECHO3", x.reporter);
  x.t.AddListe("ECHO4   ", x.reporter);
  x.t.AddListe("", x.reporter);
  x.t.AddNews("LONELY", x.reporter);
  EXPECT_TRUE(x.t.users().empty());
  EXPECT_TRUE(x.t.lists().empty());
  EXPECT_TRUE(x.t.news().empty());
  EXPECT_EQ(x.t.FindUserByName("anybody@anywhere"), nullptr);
  EXPECT_EQ(x.t.FindListByAddress("nobody@nowhere"), nullptr);
  // The warnings put the key letter back in front to show the line much as it was written. Blanks
  // behind it are gone, as with ECHO4.
  EXPECT_EQ(x.reporter.warnings,
            (std::vector<std::string>{
                "AddUser: \"U\" names no user - line ignored",
                "AddUser: \"U  2:280/5\" names no user - line ignored",
                "AddListe: \"L ECHO3\" names no list server - line ignored",
                "AddListe: \"L ECHO4\" names no list server - line ignored",
                "AddListe: \"L\" names no list server - line ignored",
                "AddNews: \"N LONELY\" names no newsgroup - line ignored"}));
  // Refusals of this kind go to the reporter only, unlike those for a full table or too little
  // memory.
  EXPECT_TRUE(x.lines.empty());
  // Later good lines are taken as usual.
  x.t.AddListe("ECHO5 list@x.org", x.reporter);
  EXPECT_EQ(x.t.lists().size(), 1u);
}

}  // namespace
}  // namespace tarnmere
