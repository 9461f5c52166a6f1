/*
 * Starts a child program with its standard output and error on two pipes and collects both while
 * it runs. There is no reader thread: the waiting methods call pump, which appends what has
 * arrived to two strings, so out() and err() show only what earlier waits have read. Exits are
 * noticed by a non-blocking waitpid, whose first success stores the status for later calls. A
 * child not yet reaped is killed when the object goes away.
 */
#pragma once

// Runs a program (the real `kavrix` unless named) with its own environment
// and collects its standard output and error.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kavrix::desktop::testing {

inline std::string kavrix_binary() { return std::string(KAVRIX_BINARY_DIR) + "/desktop/kavrix"; }

class Process {
public:
  // `env` is the whole environment of the child.
  Process(const std::vector<std::string>& args, const std::map<std::string, std::string>& env)
      : Process(kavrix_binary(), args, env) {}
  Process(const std::string& program, const std::vector<std::string>& args,
          const std::map<std::string, std::string>& env) {
    int out[2], err[2];
    // O_CLOEXEC keeps the pipe ends out of programs started later; the dup2 copies on 1 and 2 do
    // not carry the flag and survive execve.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    std::vector<std::string> argv_s = {program};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s;
    for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    // These pointers refer into argv_s, so it must not change from here until the fork.
    for (auto& s : argv_s) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_fd_ = out[0];
    err_fd_ = err[0];
  }
  ~Process() {
    // A stored status means the pid was already reaped and may belong to another process by now.
    if (!status_) {
      ::kill(pid_, SIGKILL);
      int st;
      ::waitpid(pid_, &st, 0);
    }
    ::close(out_fd_);
    ::close(err_fd_);
  }

  // Reads output until `text` appears on standard output or the time is up.
  bool wait_for_stdout(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (stdout_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      // The child may write and exit between the two checks, hence the drain and the second
      // search.
      if (!pump(50) && exited()) {
        drain();
        return stdout_.find(text) != std::string::npos;
      }
    }
    return true;
  }

  // Lets the program run for a while, collecting what it writes.
  void run_for(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) pump(20);
  }

  // Waits for the exit; the status, or nothing when it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!exited()) {
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      // Reading while waiting keeps a full pipe from blocking the child before it can exit.
      pump(20);
    }
    drain();
    return status_;
  }

  bool running() { return !exited(); }
  void signal(int sig) { ::kill(pid_, sig); }
  const std::string& out() const { return stdout_; }
  const std::string& err() const { return stderr_; }

private:
  bool exited() {
    if (status_) return true;
    int st;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      // Death by signal becomes 128 plus its number, so SIGKILL (9) gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }
    return false;
  }
  // True when something was read.
  bool pump(int timeout_ms) {
    pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(fds, 2, timeout_ms) <= 0) return false;
    bool any = false;
    char buf[4096];
    // A hung-up pipe can still hold data; at its end read returns 0 and `any` stays false, which
    // lets drain stop.
    if (fds[0].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(out_fd_, buf, sizeof buf);
      if (n > 0) stdout_.append(buf, static_cast<std::size_t>(n)), any = true;
    }
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = ::read(err_fd_, buf, sizeof buf);
      if (n > 0) stderr_.append(buf, static_cast<std::size_t>(n)), any = true;
    }
    return any;
  }
  void drain() {
    while (pump(0)) {
    }
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> status_;
  std::string stdout_;
  std::string stderr_;
};

}  // namespace kavrix::desktop::testing
