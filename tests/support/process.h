// Runs the real executable for a test: chosen arguments and environment, standard error
// captured, every wait bounded.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tolvanor::testing {

class Process {
 public:
  // Starts `program` with `args` and exactly the environment `env` ("NAME=value").
  Process(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env);
  ~Process();  // kills the process if it still runs

  // Reads standard error until a line contains `text`; returns that line, or nothing when the
  // process ends or the wait runs out first.
  std::optional<std::string> WaitForLine(const std::string& text,
                                         std::chrono::seconds limit = std::chrono::seconds(60));
  // Waits for the end; the exit status, or nothing when killed by a signal or out of time.
  std::optional<int> Wait(std::chrono::seconds limit = std::chrono::seconds(60));
  void Signal(int signal);
  // Everything read from standard error so far.
  const std::string& Errors() const { return errors_; }

 private:
  bool ReadSome(std::chrono::milliseconds limit);

  pid_t pid_ = -1;
  int errFd_ = -1;
  std::string errors_;
  std::size_t scanned_ = 0;
  std::optional<int> status_;
};

}  // namespace tolvanor::testing
