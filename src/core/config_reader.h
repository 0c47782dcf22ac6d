// Reads the shared configuration file into GateConfig and the rule tables,
// checks that the settings the program cannot do without are present, and
// shows the configuration in the compact or the verbose layout.
#ifndef TARNMERE_CORE_CONFIG_READER_H_
#define TARNMERE_CORE_CONFIG_READER_H_

#include <optional>
#include <string>
#include <string_view>

#include "core/run.h"

namespace tarnmere {

class ConfigReader {
 public:
  explicit ConfigReader(Run& run) : run_(run) {}

  // Steps up to the display and the log setting. Ends the run through
  // Fatal with status 2 when the file cannot be read and with status 1
  // when it is incomplete. config_file: the command-line argument, if any.
  void ReadConfiguration(const std::optional<std::string>& config_file);

  // One configuration line as the program sees it.
  void ApplyLine(std::string_view line);
  bool IsComplete() const;
  void ShowVerbose();
  void ShowCompact();
  // Splits the last D line into LogFile and LogClasses.
  void SplitLogSetting();

 private:
  void ReadCharsetFile(const std::string& name);
  // The value of an H or J line, or earlier (with a warning) when iconv
  // does not know the charset.
  std::string CharsetValue(std::string_view value, const std::string& earlier);
  void FailIfIncomplete(bool complete);
  // Packet sizes below 2 kilobytes become 3.
  void ApplyPacketSizeFloor();
  // The gate note and the identification text of written packets.
  void SetPacketWriterTexts();
  std::string CounterLine() const;

  Run& run_;
};

}  // namespace tarnmere

#endif
