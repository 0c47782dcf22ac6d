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

// Keys beyond the common ones: S the SOUP directory, A the UUCP spool; M
// charset, W wrap column and B block list for text going out to the
// Internet; C one Cc copy, E origin text, K packet size and X crossposts for
// the packets written into FidoNet.

const ProgramIdentity& FernwickIdentity() {
  // Outbound packets in, a SOUP reply packet out.
  static const ProgramIdentity id{
      .name = "Fernwick",
      .command = "fernwick",
      .summary = "FidoNet packets for the gate into a SOUP reply packet",
      .reader_label = "Rpkt  : ",
      .reader_version = "0.23",
      .writer_label = " WSoup : ",
      .writer_version = "0.27a",
      .own_config_keys = "SMWB",
      .internet_dir_role = DirRole::kSoup,
      .work_dir_role = DirRole::kInbound,
      .dir_roles = {DirRole::kOutbound, DirRole::kSoup},
  };
  return id;
}

const ProgramIdentity& HolmgateIdentity() {
  // A SOUP packet in, inbound packets out.
  static const ProgramIdentity id{
      .name = "Holmgate",
      .command = "holmgate",
      .summary = "a fetched SOUP packet into FidoNet packets",
      .reader_label = "RSoup : ",
      .reader_version = "0.26 ",
      .writer_label = " WPkt : ",
      .writer_version = "0.43",
      .own_config_keys = "SCEKXJ",
      .internet_dir_role = DirRole::kSoup,
      .work_dir_role = DirRole::kSoup,
      .dir_roles = {DirRole::kSoup, DirRole::kInbound},
  };
  return id;
}

const ProgramIdentity& TamsweldIdentity() {
  // Outbound packets in, UUCP jobs into the spool out.
  static const ProgramIdentity id{
      .name = "Tamsweld",
      .command = "tamsweld",
      .summary = "FidoNet packets for the gate into UUCP mail and news jobs",
      .reader_label = "Rpkt  : ",
      .reader_version = "0.23",
      .writer_label = " WUUCP : ",
      .writer_version = "0.25",
      .own_config_keys = "AMWB",
      .internet_dir_role = DirRole::kSpool,
      .work_dir_role = DirRole::kInbound,
      .dir_roles = {DirRole::kOutbound, DirRole::kSpool},
  };
  return id;
}

}  // namespace tarnmere
