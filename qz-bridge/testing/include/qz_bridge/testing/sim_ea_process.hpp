#pragma once

// Runs the simulated expert advisor (tools/sim-ea) as a child process and
// reads its progress lines from standard output.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qz::bridge::testing {

class SimEaProcess {
public:
  // Starts `python3 tools/sim-ea/sim_ea.py args...`.
  explicit SimEaProcess(std::vector<std::string> args);
  ~SimEaProcess();  // kills the process if it still runs
  SimEaProcess(const SimEaProcess&) = delete;
  SimEaProcess& operator=(const SimEaProcess&) = delete;

  static std::string script_path();
  static bool available();

  bool started() const { return pid_ > 0; }
  // The next standard-output line; none on time-out or end of output.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Reads lines until one equals `line`.
  bool wait_for_line(std::string_view line, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // The exit status, or none when still running after the time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void kill();

  // Started with "--control-port": reads the port the simulator announces on
  // its first line.
  bool read_control_port(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Sends one control (a JSON object line) on the control port and gives the
  // answer line, which comes once the control has taken effect.
  std::optional<std::string> control(std::string_view json_line);

private:
  std::uint16_t control_port_ = 0;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

// Starts the simulated expert advisor against the bridge on 127.0.0.1:<port>
// (`args` follow --host and --port) and waits for its "sim-ea: registered"
// line; none when it did not start or register in time. The bridge may not
// have read the registration yet: wait_registered tells when it has.
std::unique_ptr<SimEaProcess> start_sim_ea(std::uint16_t port, std::vector<std::string> args = {});

}  // namespace qz::bridge::testing
