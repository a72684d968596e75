// Running a program of the build from a test, as a shell would.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct CommandOutput {
  int status = -1;                 // as pclose gives it
  std::vector<std::string> lines;  // standard output, without line ends
};

// Runs `command` through the shell with `input` as its standard input.
CommandOutput RunWithInput(const std::string& command, const std::string& input);

}  // namespace testsupport
