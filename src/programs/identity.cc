#include "core/identity.h"

namespace tarnmere {

const ProgramIdentity& FernwickIdentity() {
  static const ProgramIdentity id{ProgramKind::kFernwick, "Fernwick", "0.50", "0304",
                                  "Rpkt  : ", "0.23", " WSoup : ", "0.27a"};
  return id;
}

const ProgramIdentity& HolmgateIdentity() {
  static const ProgramIdentity id{ProgramKind::kHolmgate, "Holmgate", "0.50", "0304",
                                  "RSoup : ", "0.26 ", " WPkt : ", "0.43"};
  return id;
}

const ProgramIdentity& TamsweldIdentity() {
  static const ProgramIdentity id{ProgramKind::kTamsweld, "Tamsweld", "0.50", "0304",
                                  "Rpkt  : ", "0.23", " WUUCP : ", "0.25"};
  return id;
}

}  // namespace tarnmere
