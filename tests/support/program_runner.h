// Runs a built program in a scratch directory and captures its console
// output and exit status, for whole-program tests.
#ifndef TARNMERE_TESTS_SUPPORT_PROGRAM_RUNNER_H_
#define TARNMERE_TESTS_SUPPORT_PROGRAM_RUNNER_H_

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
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

// A program started in dir with args, running while the test goes on;
// env entries are added to the environment, DEBUG is removed unless given.
// Its stdout and stderr are read through one pipe.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::string& dir,
                 const std::vector<std::string>& args = {},
                 const std::map<std::string, std::string>& env = {}) {
    std::string path = program.find('/') == std::string::npos ? BinPath(program) : program;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ < 0) {
      close(fds[0]);
      close(fds[1]);
      return;
    }
    if (pid_ == 0) {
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
    out_fd_ = fds[0];
  }
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  ~StartedProgram() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }

  // Reads output until it contains text; false when the program ends or
  // timeout_ms pass first. Everything read stays in output().
  bool ReadUntil(const std::string& text, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out_.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (out_fd_ < 0 || left.count() <= 0) return false;
      struct pollfd p = {out_fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      if (!ReadSome()) return out_.find(text) != std::string::npos;
    }
    return true;
  }
  const std::string& output() const { return out_; }

  // Ends the program with a signal (as a crash or an operator would).
  void Kill(int signal = SIGKILL) {
    if (pid_ > 0) kill(pid_, signal);
  }

  // Stops the program where it is (SIGSTOP). False when it had already
  // ended, so there was nothing left to stop.
  bool Pause() {
    if (pid_ <= 0) return false;
    kill(pid_, SIGSTOP);
    int ws = 0;
    if (waitpid(pid_, &ws, WUNTRACED) != pid_) return false;
    if (WIFSTOPPED(ws)) return true;
    Ended(ws);
    return false;
  }
  void Resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
  }

  // Reads the rest of the output and waits for the end.
  ProgramResult Wait() {
    ProgramResult result;
    while (out_fd_ >= 0 && ReadSome()) {
    }
    if (pid_ > 0) {
      int ws = 0;
      waitpid(pid_, &ws, 0);
      Ended(ws);
    }
    result.status = status_;
    result.out = out_;
    return result;
  }

  // One look without blocking: takes the output that is there and notes
  // whether the program ended. True once it has ended and its output is
  // read to the end.
  bool Finished() {
    while (out_fd_ >= 0) {
      struct pollfd p = {out_fd_, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !ReadSome()) break;
    }
    int ws = 0;
    if (pid_ > 0 && waitpid(pid_, &ws, WNOHANG) == pid_) Ended(ws);
    return pid_ < 0 && out_fd_ < 0;
  }

 private:
  bool ReadSome() {
    char buf[65536];
    ssize_t n;
    do {
      n = read(out_fd_, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
      close(out_fd_);
      out_fd_ = -1;
      return false;
    }
    out_.append(buf, static_cast<size_t>(n));
    return true;
  }

  void Ended(int ws) {
    pid_ = -1;
    status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }

  pid_t pid_ = -1;
  int status_ = -1;
  int out_fd_ = -1;
  std::string out_;
};

// The environment that freezes a program's clock at when ("2026-12-16
// 09:05:00", UTC) by preloading libfaketime into the program itself, so
// that signals and exit statuses are the program's own, not a wrapper's.
// File times are left alone.
inline std::map<std::string, std::string> FrozenClock(const std::string& when) {
  std::string library;
  for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                                "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                                "/usr/lib/faketime/libfaketime.so.1"}) {
    if (access(candidate, R_OK) == 0) {
      library = candidate;
      break;
    }
  }
  return {{"LD_PRELOAD", library},
          {"FAKETIME", when},
          {"NO_FAKE_STAT", "1"},
          {"TZ", "UTC"},
          // The sanitizer runtime must accept the preloaded library.
          {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
}

// Runs program (a name under build/bin or a path) in dir with args to its
// end; env as for StartedProgram.
inline ProgramResult RunProgram(const std::string& program, const std::string& dir,
                                const std::vector<std::string>& args = {},
                                const std::map<std::string, std::string>& env = {}) {
  return StartedProgram(program, dir, args, env).Wait();
}

// Waits for programs that run at the same time, reading the output of all
// of them as it comes, so that none stalls on a full pipe while another is
// waited for. A program still running after timeout_ms is taken to hang:
// it is killed and its result gets hung set.
struct GuardedResult : ProgramResult {
  bool hung = false;
};
inline std::vector<GuardedResult> WaitForAll(
    std::vector<std::unique_ptr<StartedProgram>>& programs, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<GuardedResult> results(programs.size());
  std::vector<bool> done(programs.size(), false);
  for (size_t left = programs.size(); left > 0;) {
    const bool late = std::chrono::steady_clock::now() >= deadline;
    for (size_t i = 0; i < programs.size(); ++i) {
      if (done[i]) continue;
      if (!programs[i]->Finished()) {
        if (!late) continue;
        programs[i]->Kill(SIGKILL);
        results[i].hung = true;
      }
      static_cast<ProgramResult&>(results[i]) = programs[i]->Wait();
      done[i] = true;
      --left;
    }
    if (left > 0) usleep(5000);
  }
  return results;
}

}  // namespace tarnmere::testing

#endif
