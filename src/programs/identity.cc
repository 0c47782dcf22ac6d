#include "core/identity.h"

#include "core/gate_config.h"

namespace tarnmere {

const std::string& DirectoryFor(const GateConfig& cfg, DirRole role) {
  switch (role) {
    case DirRole::kInbound:
      return cfg.InboundDir;
    case DirRole::kOutbound:
      return cfg.OutboundDir;
    case DirRole::kSoup:
      return cfg.SoupDir;
    case DirRole::kSpool:
      return cfg.SpoolDir;
  }
  return cfg.InboundDir;  // not reached: every role is handled above
}

const ProgramIdentity& FernwickIdentity() {
  // Outbound packets in, a SOUP reply packet out.
  static const ProgramIdentity id{ProgramKind::kFernwick, "Fernwick", "0.50", "0304",
                                  "Rpkt  : ", "0.23", " WSoup : ", "0.27a",
                                  DirRole::kInbound, {DirRole::kOutbound, DirRole::kSoup}};
  return id;
}

const ProgramIdentity& HolmgateIdentity() {
  // A SOUP packet in, inbound packets out.
  static const ProgramIdentity id{ProgramKind::kHolmgate, "Holmgate", "0.50", "0304",
                                  "RSoup : ", "0.26 ", " WPkt : ", "0.43",
                                  DirRole::kSoup, {DirRole::kSoup, DirRole::kInbound}};
  return id;
}

const ProgramIdentity& TamsweldIdentity() {
  // Outbound packets in, UUCP jobs into the spool out.
  static const ProgramIdentity id{ProgramKind::kTamsweld, "Tamsweld", "0.50", "0304",
                                  "Rpkt  : ", "0.23", " WUUCP : ", "0.25",
                                  DirRole::kInbound, {DirRole::kOutbound, DirRole::kSpool}};
  return id;
}

}  // namespace tarnmere
