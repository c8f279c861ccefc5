// The working tree as the file-system steps of the engine reach it: for now the root path that every
// repository path is joined to. Immutable once made; shared freely between tasks.
#pragma once

#include <filesystem>
#include <utility>

namespace vesk::revision {

class FilesystemProvider {
 public:
  // `root` empty: a repository opened without a working tree.
  explicit FilesystemProvider(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace vesk::revision
