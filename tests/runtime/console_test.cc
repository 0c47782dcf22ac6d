#include "runtime/console.h"

#include <gtest/gtest.h>

namespace tarnmere {
namespace {

struct Rendered {
  std::string terminal;
  std::string plain;
};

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

TEST(ConsoleTest, ColoursBellAndCursorMovesOnlyOnATerminal) {
  Rendered r = Render([](Console& c) {
    c.SetColors(Color::kLightRed, Color::kBlack);
    c.Bell();
    c.Write("ab");
    c.MoveToColumn(6);
    c.Write("c");
    c.ResetColors();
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
  EXPECT_EQ(c.Column(), 5);
  c.WriteNumber(42, 5);
  EXPECT_EQ(s.text, "╒══╕   42");
  c.WriteNumber(123456, 3);
  EXPECT_EQ(s.text.substr(s.text.size() - 6), "123456");
}

}  // namespace
}  // namespace tarnmere
