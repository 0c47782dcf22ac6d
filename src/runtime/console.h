// The console of a run. It decides once whether it writes to a terminal:
// on a terminal it draws with colours and cursor movement and overwrites
// status texts; otherwise (cron, a pipe, a log file, NO_COLOR) it writes no
// escape sequence and no bell, ends an overwritable status text with a line
// end, and turns cursor moves to a column into blank padding, so that every
// text of the run appears once on its own line.
#ifndef TARNMERE_RUNTIME_CONSOLE_H_
#define TARNMERE_RUNTIME_CONSOLE_H_

#include <string>
#include <string_view>

namespace tarnmere {

// Where console bytes go.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual void Put(std::string_view bytes) = 0;
  virtual void Flush() {}
  // A line is complete: shown at once where someone may be watching.
  virtual void LineEnded() { Flush(); }
};

// Collects console bytes in memory; used by tests.
class StringSink : public ConsoleSink {
 public:
  void Put(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// Writes to standard output. Into a file or pipe the lines go in large
// blocks (a write per line costs more than converting a message); on a
// terminal each line shows when it is complete. Waiting loops and the end
// of the run flush.
class StdoutSink : public ConsoleSink {
 public:
  StdoutSink();
  void Put(std::string_view bytes) override;
  void Flush() override;
  void LineEnded() override;

 private:
  const bool interactive_;
};

enum class Color { kBlack = 0, kBlue = 1, kLightGray = 7, kLightRed = 12, kWhite = 15 };

class Console {
 public:
  Console(ConsoleSink& sink, bool terminal) : sink_(sink), terminal_(terminal) {}
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // True when stdout is a terminal, TERM is not "dumb" and NO_COLOR is unset.
  static bool StdoutIsSmartTerminal();
  // The width of the terminal on stdout; 80 when it cannot be told.
  static int StdoutColumns();

  // Columns of the terminal (80 unless set).
  int width() const { return width_; }
  void SetWidth(int columns) { width_ = columns; }

  bool terminal() const { return terminal_; }

  void Write(std::string_view text);
  void WriteLine(std::string_view text = "");
  // A transient status text ("Reading data from ..."), or more of the one
  // pending. The next permanent line replaces it on a terminal, after
  // ClearStatusLine. Without a terminal, any other text first ends the
  // status line, so that a line written without ClearStatusLine still
  // stands on its own line; an empty WriteLine() just ends it.
  void Status(std::string_view text);
  // Ends the current line when something stands on it. Used where a
  // terminal would wrap or overwrite.
  void EndLineIfPending();

  // Column 1 of the current line, cleared to its end.
  void ClearStatusLine();
  void ClearToEndOfLine();
  void SetColors(Color text, Color background);
  void ResetColors();
  void Bell();
  // Hands what was written so far to the sink's destination, for a text
  // without line end that must be seen at once (a waiting run's dots).
  void Flush() { sink_.Flush(); }

  int Column() const { return column_; }  // 1-based
  void MoveToColumn(int column);
  // Moves the cursor rows up (negative) or down and to a column. Without a
  // terminal only the column part applies, on a fresh line.
  void MoveTo(int row_delta, int column);

 private:
  void Raw(std::string_view bytes) { sink_.Put(bytes); }
  void Track(std::string_view text);
  // Without a terminal, ends a pending status text's line.
  void EndStatus();

  ConsoleSink& sink_;
  bool terminal_;
  int width_ = 80;
  int column_ = 1;
  // A status text stands on the current line.
  bool status_pending_ = false;
};

}  // namespace tarnmere

#endif
