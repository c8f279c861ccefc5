// Where a benchmark puts its trees and stores.
#pragma once

#include <filesystem>
#include <string_view>

namespace vesk::bench {

// The benchmark's own directory `name` inside the directory given as the first argument (the
// system's temporary directory when none is given). It is made absolute because the steps run as
// processes started in directories of their own, and it is one the benchmark names itself because
// the benchmark empties it before and after the run, where the directory a user names may hold
// files of theirs.
inline std::filesystem::path work_directory(int argc, char** argv, std::string_view name) {
  namespace fs = std::filesystem;
  const fs::path parent = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  return fs::absolute(parent) / name;
}

}  // namespace vesk::bench
