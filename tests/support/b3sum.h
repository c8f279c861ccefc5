// The b3sum tool as a test oracle for BLAKE3: the hex digest of `input`, or "" when b3sum is absent.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace vesk::test {

inline std::string b3sum_of(const std::string& input) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("vesk-b3sum-" + std::to_string(getpid()) + ".bin");
  std::ofstream(path, std::ios::binary) << input;
  std::string out;
  if (FILE* pipe = popen(("b3sum --no-names " + path.string()).c_str(), "r")) {
    char buffer[128];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  std::filesystem::remove(path);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace vesk::test
