// Runs the built boardsim as a user would, capturing what it prints.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

struct Output {
  int exitCode;
  std::string text;  // standard output and standard error
};

// Runs a shell command; its exit code and standard output.
inline Output Capture(const std::string &command) {
  FILE *pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  std::string text;
  std::array<char, 4096> buffer;
  size_t n;
  while (pipe != nullptr && (n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    text.append(buffer.data(), n);
  }
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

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

}  // namespace testing_support
