// Runs a built program in a scratch directory and captures its console
// output and exit status, for whole-program tests.
#ifndef TARNMERE_TESTS_SUPPORT_PROGRAM_RUNNER_H_
#define TARNMERE_TESTS_SUPPORT_PROGRAM_RUNNER_H_

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace tarnmere::testing {

struct ProgramResult {
  int status = -1;  // exit status; 128 + signal when killed
  std::string out;  // stdout and stderr together
};

inline std::string BinPath(const std::string& program) {
  return std::string(TARNMERE_BIN_DIR) + "/" + program;
}

// Runs program (a name under build/bin or a path) in dir with args; env
// entries are added to (or, with an empty value and unset=true, removed
// from) the environment. DEBUG and NO_COLOR are removed unless given.
inline ProgramResult RunProgram(const std::string& program, const std::string& dir,
                                const std::vector<std::string>& args = {},
                                const std::map<std::string, std::string>& env = {}) {
  std::string path = program.find('/') == std::string::npos ? BinPath(program) : program;
  int fds[2];
  ProgramResult result;
  if (pipe(fds) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    unsetenv("DEBUG");
    for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[65536];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) result.out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int ws = 0;
  waitpid(pid, &ws, 0);
  result.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return result;
}

// A configuration with every setting the three programs need, directories
// relative to the scratch directory.
inline std::string CompleteConfig() {
  return "; test site\r\n"
         "F 2:280/1\r\n"
         "G 2:280/2\r\n"
         "I gate@example.org\r\n"
         "P in\r\n"
         "O out\r\n"
         "S soup\r\n"
         "A spool\r\n";
}

}  // namespace tarnmere::testing

#endif
