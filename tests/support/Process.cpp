/*
 * Hands the input over through a file in a temporary folder, so the child can read it at its own
 * pace while its output is collected from a pipe.
 */
#include "support/Process.h"

#include <cstdio>

#include "support/TempDir.h"

namespace testsupport {

CommandOutput RunWithInput(const std::string& command, const std::string& input) {
  TempDir dir;
  const std::string inputPath = dir.File("input.txt");
  CommandOutput out;
  FILE* s = std::fopen(inputPath.c_str(), "w");
  if (s == nullptr) return out;
  std::fputs(input.c_str(), s);
  std::fclose(s);
  FILE* p = popen((command + " < '" + inputPath + "'").c_str(), "r");
  char buf[512];
  while (p && std::fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    out.lines.push_back(line);
  }
  // pclose waits for the child to end, so its status is final.
  out.status = p ? pclose(p) : -1;
  std::remove(inputPath.c_str());
  return out;
}

}  // namespace testsupport
