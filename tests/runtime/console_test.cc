/*
 * Compares what Console sends to a terminal with what it sends to a pipe or file. Render() plays
 * the same calls to one console of each kind, and the captured bytes must match exactly. A
 * terminal gets escape sequences; the plain side drops colours and bell and imitates cursor moves
 * with blanks and line ends, which depends on Console tracking its column and any pending status
 * text.
 */
#include "runtime/console.h"

#include <gtest/gtest.h>

namespace tarnmere {
namespace {

struct Rendered {
  std::string terminal;
  std::string plain;
};

// Runs draw twice, so it must not carry state over from the first run to the second.
template <typename F>
Rendered Render(F draw) {
  StringSink t, p;
  Console term(t, true), pipe(p, false);
  draw(term);
  draw(pipe);
  return {t.text, p.text};
}

TEST(ConsoleTest, StatusTextIsOverwrittenOnATerminalAndEndedElsewhere) {
  Rendered r = Render([](Console& c) {
    c.Write("Reading data from x");
    c.ClearStatusLine();
    c.WriteLine("done");
  });
  EXPECT_EQ(r.terminal, "Reading data from x\r\x1b[Kdone\n");
  EXPECT_EQ(r.plain, "Reading data from x\ndone\n");
}

// Without a terminal a status text keeps its own line, whatever follows
// it; on a terminal it stays for the next line to overwrite.
TEST(ConsoleTest, PendingStatusTextEndsItsLineBeforeOtherText) {
  struct Case {
    const char* label;
    // A plain function pointer: only lambdas without captures convert to it.
    void (*draw)(Console&);
    const char* terminal;
    const char* plain;
  } cases[] = {
      {"a plain line", [](Console& c) { c.Status("Reading x"); c.WriteLine("AddUser: full"); },
       "Reading xAddUser: full\n", "Reading x\nAddUser: full\n"},
      {"text without line end",
       [](Console& c) {
         c.Status("Reading x");
         c.Write("a");
         c.WriteLine("b");
       },
       "Reading xab\n", "Reading x\nab\n"},
      {"more of the status, then the status cleared",
       [](Console& c) {
         c.Status("Waiting ");
         c.Status(".");
         c.Status(".");
         c.ClearStatusLine();
         c.WriteLine("done");
       },
       "Waiting ..\r\x1b[Kdone\n", "Waiting ..\ndone\n"},
      {"an empty line end ends it once", [](Console& c) { c.Status("Reading x"); c.WriteLine(); },
       "Reading x\n", "Reading x\n"},
      {"a line written in pieces is no status",
       [](Console& c) {
         c.Write("msg 1");
         c.WriteLine(" added");
       },
       "msg 1 added\n", "msg 1 added\n"},
  };
  for (const Case& c : cases) {
    Rendered r = Render(c.draw);
    EXPECT_EQ(r.terminal, c.terminal) << c.label;
    EXPECT_EQ(r.plain, c.plain) << c.label;
  }
}

TEST(ConsoleTest, ColoursBellAndCursorMovesOnlyOnATerminal) {
  Rendered r = Render([](Console& c) {
    c.SetColors(Color::kLightRed, Color::kBlack);
    c.Bell();
    c.Write("ab");
    c.MoveToColumn(6);
    c.Write("c");
    c.ResetColors();
    // Plain output cannot move up, so it starts a new line and pads with two blanks to reach
    // column 3. Likewise, MoveToColumn(6) after "ab" adds three blanks, as columns count from 1.
    c.MoveTo(-2, 3);
    c.Write("up");
  });
  EXPECT_EQ(r.terminal, "\x1b[91;40m\aab\x1b[6Gc\x1b[0m\x1b[2A\x1b[3Gup");
  EXPECT_EQ(r.plain, "ab   c\n  up");
}

TEST(ConsoleTest, ColumnsCountCharactersNotBytes) {
  StringSink s;
  Console c(s, false);
  c.Write("╒══╕");
  // Four characters, though twelve bytes in UTF-8, put the next column at 5; moving to 8 then adds
  // three blanks.
  EXPECT_EQ(c.Column(), 5);
  c.MoveToColumn(8);
  EXPECT_EQ(s.text, "╒══╕   ");
}

}  // namespace
}  // namespace tarnmere
