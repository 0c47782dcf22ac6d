/*
 * Sends text, colours and cursor moves to a sink while counting the cursor column, which decides
 * whether a line still needs ending. Printed text passes through Raw and Track; escape sequences
 * go through Raw alone, as Track would count their characters. Without a terminal, spaces and line
 * ends stand in for cursor moves, and colours are dropped.
 */
#include "runtime/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tarnmere {

StdoutSink::StdoutSink() : interactive_(isatty(STDOUT_FILENO) != 0) {}

void StdoutSink::Put(std::string_view bytes) {
  fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void StdoutSink::Flush() { fflush(stdout); }

void StdoutSink::LineEnded() {
  if (interactive_) fflush(stdout);
}

bool Console::StdoutIsSmartTerminal() {
  if (!isatty(STDOUT_FILENO)) return false;
  if (getenv("NO_COLOR") != nullptr) return false;
  const char* term = getenv("TERM");
  return term != nullptr && strcmp(term, "dumb") != 0;
}

// Counts columns by characters, not bytes, so that box drawing in UTF-8
// moves the cursor by one.
void Console::Track(std::string_view text) {
  for (unsigned char c : text) {
    if (c == '\n') {
      column_ = 1;
    } else if (c == '\r') {
      column_ = 1;
    } else if (c == 7) {
      // the bell does not move the cursor
    } else if ((c & 0xC0) != 0x80) {
      ++column_;
    }
  }
}

int Console::StdoutColumns() {
  struct winsize ws;
  // A pipe or file has no window size and a terminal may report 0 columns; both cases fall back to
  // 80.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

void Console::EndStatus() {
  if (!status_pending_) return;
  status_pending_ = false;
  // A status that finished with its own line end left column 1, so no blank line is added.
  if (!terminal_ && column_ > 1) {
    Raw("\n");
    column_ = 1;
  }
}

void Console::Write(std::string_view text) {
  if (!text.empty()) EndStatus();
  Raw(text);
  Track(text);
}

void Console::WriteLine(std::string_view text) {
  // The line end that ends a status is the one asked for.
  status_pending_ = status_pending_ && !text.empty();
  Write(text);
  Raw("\n");
  column_ = 1;
  sink_.LineEnded();
}

void Console::Status(std::string_view text) {
  Raw(text);
  Track(text);
  status_pending_ = true;
}

void Console::EndLineIfPending() {
  if (column_ > 1) WriteLine();
}

void Console::ClearStatusLine() {
  status_pending_ = false;
  if (terminal_) {
    Raw("\r\x1b[K");
    column_ = 1;
  } else {
    EndLineIfPending();
  }
}

void Console::ClearToEndOfLine() {
  if (terminal_) Raw("\x1b[K");
}

// The map swaps bits 0 and 2, as ANSI numbers red 1 and blue 4: 1 gives 4 and 4 gives 1. Bit 3
// picks the bright set for text only: 12 gives 91 as text but 41 as background.
static int AnsiColor(Color c, bool background) {
  static const int kMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int v = static_cast<int>(c);
  int base = kMap[v & 7];
  if (background) return 40 + base;
  return (v & 8) ? 90 + base : 30 + base;
}

void Console::SetColors(Color text, Color background) {
  if (!terminal_) return;
  char buf[32];
  snprintf(buf, sizeof buf, "\x1b[%d;%dm", AnsiColor(text, false), AnsiColor(background, true));
  Raw(buf);
}

void Console::ResetColors() {
  if (terminal_) Raw("\x1b[0m");
}

void Console::Bell() {
  if (terminal_) Raw("\a");
}

void Console::MoveToColumn(int column) {
  if (column < 1) column = 1;
  if (terminal_) {
    char buf[24];
    snprintf(buf, sizeof buf, "\x1b[%dG", column);
    Raw(buf);
    column_ = column;
    return;
  }
  // Plain output can only move right: going from column 5 to 9 writes four spaces, while a column
  // already passed leaves the position unchanged.
  if (column > column_) {
    Raw(std::string(column - column_, ' '));
    column_ = column;
  }
}

void Console::MoveTo(int row_delta, int column) {
  if (terminal_) {
    char buf[24];
    // Terminals take a count of 0 as 1, so a zero delta sends no row sequence.
    if (row_delta < 0) {
      snprintf(buf, sizeof buf, "\x1b[%dA", -row_delta);
      Raw(buf);
    } else if (row_delta > 0) {
      snprintf(buf, sizeof buf, "\x1b[%dB", row_delta);
      Raw(buf);
    }
    MoveToColumn(column);
    return;
  }
  EndLineIfPending();
  MoveToColumn(column);
}

}  // namespace tarnmere
