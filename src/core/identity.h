// The fixed identity of each program: its name, version, build tag, the
// reader and writer units shown in the verbose configuration display, and
// the configured directories the program works in.
#ifndef TARNMERE_CORE_IDENTITY_H_
#define TARNMERE_CORE_IDENTITY_H_

#include <string>
#include <vector>

namespace tarnmere {

struct GateConfig;

enum class ProgramKind { kFernwick, kHolmgate, kTamsweld };

// A configured directory, by the setting that names it: P, O, S and A.
enum class DirRole { kInbound, kOutbound, kSoup, kSpool };

// The directory the configuration gives for role.
const std::string& DirectoryFor(const GateConfig& cfg, DirRole role);

struct ProgramIdentity {
  ProgramKind kind;
  std::string name;  // "Fernwick", "Holmgate", "Tamsweld"
  std::string version = "0.50";
  std::string build = "0304";
  std::string reader_label;    // "Rpkt  : " or "RSoup : "
  std::string reader_version;  // "0.23" or "0.26 "
  std::string writer_label;    // " WSoup : ", " WPkt : ", " WUUCP : "
  std::string writer_version;  // "0.27a", "0.43", "0.25"
  // The directory named on the third line of the run marker, the one runs
  // of earlier versions compare.
  DirRole work_dir_role = DirRole::kInbound;
  // Every directory the program reads or writes; a run waits for an earlier
  // one that shares any of them.
  std::vector<DirRole> dir_roles;

  bool IsHolmgate() const { return kind == ProgramKind::kHolmgate; }
  bool IsTamsweld() const { return kind == ProgramKind::kTamsweld; }
  bool IsFernwick() const { return kind == ProgramKind::kFernwick; }
};

const ProgramIdentity& FernwickIdentity();
const ProgramIdentity& HolmgateIdentity();
const ProgramIdentity& TamsweldIdentity();

// Texts that name the platform.
inline constexpr const char* kPlatformLogText = "Linux version";
inline constexpr const char* kPlatformTag = "Linux";

}  // namespace tarnmere

#endif
