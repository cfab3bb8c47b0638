// Runs the built boardsim as a user would, capturing what it prints.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "CommandCapture.h"

namespace testing_support {

inline Output RunBoardsim(const std::string &arguments) {
  return Capture(std::string(BOARDSIM_EXE) + " " + arguments + " 2>&1");
}

struct SeparateOutput {
  int exitCode;
  std::string out;  // standard output
  std::string err;  // standard error
};

// The same, with standard error kept apart from standard output.
inline SeparateOutput RunBoardsimSeparately(const std::string &arguments) {
  const std::string errPath =
      ::testing::TempDir() + "/boardsim-stderr-" + std::to_string(getpid()) + ".txt";
  const Output run = Capture(std::string(BOARDSIM_EXE) + " " + arguments + " 2>" + errPath);
  std::ifstream in(errPath);
  std::stringstream err;
  err << in.rdbuf();
  std::remove(errPath.c_str());
  return {run.exitCode, run.text, err.str()};
}

// Runs boardsim as a user at a terminal does: its standard output and error on a
// pseudo-terminal, NO_COLOR unset, or set to "1" when `noColor`. What the terminal
// showed (its line ends are "\r\n") and the exit code.
inline Output RunBoardsimOnTerminal(const std::string &arguments, bool noColor) {
  const std::string command = std::string(BOARDSIM_EXE) + " " + arguments;
  int terminal = -1;
  const pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid == 0) {
    if (noColor) {
      setenv("NO_COLOR", "1", 1);
    } else {
      unsetenv("NO_COLOR");
    }
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  EXPECT_GT(pid, 0);
  std::string text;
  std::array<char, 4096> buffer;
  ssize_t n;
  // Reading ends with an error once the program has closed its side.
  while (pid > 0 && (n = read(terminal, buffer.data(), buffer.size())) > 0) {
    text.append(buffer.data(), static_cast<size_t>(n));
  }
  int status = -1;
  if (pid > 0) {
    waitpid(pid, &status, 0);
    close(terminal);
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

}  // namespace testing_support
