// The fixed identity of each program, and everything in which the programs
// differ for the shared core: name, version, build tag, what the usage text
// says it does, the configuration keys it reads, the reader and writer units
// shown in the verbose configuration display, and the configured directories
// it works in. The core asks these data, never which program is running.
#ifndef TARNMERE_CORE_IDENTITY_H_
#define TARNMERE_CORE_IDENTITY_H_

#include <string>
#include <string_view>
#include <vector>

namespace tarnmere {

struct GateConfig;

// A configured directory, by the setting that names it: P, O, S and A.
enum class DirRole { kInbound, kOutbound, kSoup, kSpool };

// The directory the configuration gives for role.
const std::string& DirectoryFor(const GateConfig& cfg, DirRole role);

// The configuration keys every program reads: the two addresses, the
// default Internet address, the inbound and outbound directories, the log,
// the rule tables L, N and U, and the FidoNet charset H.
inline constexpr std::string_view kCommonConfigKeys = "FGIPODLNUH";

struct ProgramIdentity {
  std::string name;     // "Fernwick", "Holmgate", "Tamsweld"
  std::string command;  // the file name of the program: "fernwick"
  // What the program does, for the usage text: "turns " + summary + ".".
  std::string summary;
  std::string version = "0.50";
  std::string build = "0304";
  std::string reader_label;    // "Rpkt  : " or "RSoup : "
  std::string reader_version;  // "0.23" or "0.26 "
  std::string writer_label;    // " WSoup : ", " WPkt : ", " WUUCP : "
  std::string writer_version;  // "0.27a", "0.43", "0.25"
  // The keys the program reads beyond kCommonConfigKeys; every other letter
  // makes a comment line for it. The configuration display shows the
  // settings of exactly these keys.
  std::string own_config_keys;
  // The directory on the Internet side, the SOUP directory or the UUCP
  // spool: required like P and O, and shown after them.
  DirRole internet_dir_role = DirRole::kSoup;
  // The directory named on the third line of the run marker, the one runs
  // of earlier versions compare.
  DirRole work_dir_role = DirRole::kInbound;
  // Every directory the program reads or writes; a run waits for an earlier
  // one that shares any of them.
  std::vector<DirRole> dir_roles;

  // key: upper case.
  bool ReadsKey(char key) const {
    return kCommonConfigKeys.find(key) != std::string_view::npos ||
           own_config_keys.find(key) != std::string::npos;
  }
};

const ProgramIdentity& FernwickIdentity();
const ProgramIdentity& HolmgateIdentity();
const ProgramIdentity& TamsweldIdentity();

// Texts that name the platform.
inline constexpr const char* kPlatformLogText = "Linux version";
inline constexpr const char* kPlatformTag = "Linux";

}  // namespace tarnmere

#endif
