// GateConfig: every setting of the shared configuration file, filled once at
// start and read by all components, plus the run state of the start-up.
#ifndef TARNMERE_CORE_GATE_CONFIG_H_
#define TARNMERE_CORE_GATE_CONFIG_H_

#include <cstdint>
#include <string>

#include "core/fido_address.h"

namespace tarnmere {

struct GateConfig {
  std::string ConfigFile = "Tarnmere.Cfg";
  std::string InboundDir;
  std::string OutboundDir;
  std::string SoupDir;
  std::string SpoolDir;
  FidoAddress OwnAddress;
  FidoAddress GateAddress;
  std::string DefaultUser;
  std::string DefaultDomain;
  std::string LogLine;  // the last D line as read, split by SplitLogSetting
  bool HasLogLine = false;
  std::string LogFile;
  uint16_t LogClasses = 0;
  std::string CharsetFrom;
  std::string CharsetTo;
  bool CharsetActive = false;
  uint8_t WrapColumn = 0;
  // H: the charset of the FidoNet side, as configured; empty when not set,
  // and then no text is converted and no MIME header written.
  std::string FidoCharset;
  // J: what an Internet message that declares no charset is taken to be.
  std::string InternetCharset = "US-ASCII";
  uint16_t MaxCrosspost = 30;
  uint32_t MaxPktSize = 300;  // kilobytes
  uint32_t MaxPktSizeAsConfigured = 300;
  bool OneCcCopy = false;
  std::string OriginText = "Holmgate Gate";
  std::string GateNote;
  std::string PidText;

  // Run state.
  bool Debug = false;
  std::string StartDir;  // with a trailing separator
  bool Multitasking = true;
};

}  // namespace tarnmere

#endif
