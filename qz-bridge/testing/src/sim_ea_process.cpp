/*
 * Spawns the Python simulator with its standard output on a pipe, cuts that output into lines
 * under a deadline, and reaps the child when it ends. Bytes read past a line wait in pending_ for
 * the next read. pid_ is positive only while a child is unreaped; wait_exit reaps it, and kill and
 * the destructor go through wait_exit. The control port must be read before the first output line
 * is consumed by another read, and before control is called.
 */
#include "qz_bridge/testing/sim_ea_process.hpp"

#include "qz_bridge/testing/test_peer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace qz::bridge::testing {

std::string SimEaProcess::script_path() { return std::string(KAVRIX_SOURCE_DIR) + "/tools/sim-ea/sim_ea.py"; }

bool SimEaProcess::available() { return ::access(script_path().c_str(), R_OK) == 0; }

SimEaProcess::SimEaProcess(std::vector<std::string> args) {
  int fds[2];
  // Both ends close on exec, so the child keeps just the copy that dup2 puts on its standard
  // output. The pipe then ends when the child does.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  // -u turns off Python's output buffering; otherwise progress lines could sit in the child while
  // the test waits for them.
  std::vector<std::string> argv_text{"python3", "-u", script_path()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into argv_text, which must not change or go away before the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return;
  }
  pid_ = pid;
  out_ = fds[0];
}

SimEaProcess::~SimEaProcess() {
  kill();
  if (out_ >= 0) ::close(out_);
}

std::optional<std::string> SimEaProcess::read_line(std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Buffered lines come first, so a line already read is returned even when the time is up.
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    // At end of output, an unfinished last line stays in pending_ and is not returned.
    if (n <= 0) return std::nullopt;
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

bool SimEaProcess::wait_for_line(std::string_view line, std::chrono::milliseconds timeout) {
  // One deadline covers all the lines read; those that do not match are discarded.
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto got = read_line(left);
    if (!got) return false;
    if (*got == line) return true;
  }
}

std::optional<int> SimEaProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto until = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A signal death is given the way a shell does: SIGTERM, signal 15, becomes 128 + 15 = 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Once reaped, the process number may be reused, so it is forgotten here and kill does
      // nothing from then on.
      pid_ = -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::unique_ptr<SimEaProcess> start_sim_ea(std::uint16_t port, std::vector<std::string> args) {
  if (!SimEaProcess::available()) return nullptr;
  args.insert(args.begin(), {"--host", "127.0.0.1", "--port", std::to_string(port)});
  auto ea = std::make_unique<SimEaProcess>(std::move(args));
  if (!ea->started() || !ea->wait_for_line("sim-ea: registered")) return nullptr;
  return ea;
}

void SimEaProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The child gets three seconds to end on SIGTERM before SIGKILL; waiting also reaps it.
  if (!wait_exit(std::chrono::seconds(3))) {
    ::kill(pid_, SIGKILL);
    wait_exit(std::chrono::seconds(3));
  }
}

bool SimEaProcess::read_control_port(std::chrono::milliseconds timeout) {
  constexpr std::string_view prefix = "sim-ea: control port ";
  auto line = read_line(timeout);
  if (!line || !line->starts_with(prefix)) return false;
  // atoi gives 0 for text that is no number, which the range check refuses.
  const int port = std::atoi(line->c_str() + prefix.size());
  if (port <= 0 || port > 65535) return false;
  control_port_ = static_cast<std::uint16_t>(port);
  return true;
}

std::optional<std::string> SimEaProcess::control(std::string_view json_line) {
  if (control_port_ == 0) return std::nullopt;
  TestPeer peer(control_port_);
  if (!peer.connected() || !peer.send_line(json_line)) return std::nullopt;
  return peer.read_line();
}

}  // namespace qz::bridge::testing
