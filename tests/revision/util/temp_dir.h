// A fresh directory below the system's temporary directory, removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vesk::revision::testing {

class TempDir {
 public:
  // mkdtemp writes the chosen name over the six X's in place, so the pattern has to be a mutable
  // string that ends in them. A base that does not exist makes it fail, and the constructor
  // throws.
  explicit TempDir(const std::filesystem::path& base = std::filesystem::temp_directory_path()) {
    std::string pattern = (base / "vesk-test-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  // Errors go into the ignored code, so a directory the test has already removed ends the walk at
  // once without an exception.
  ~TempDir() {
    std::error_code ignored;
    // Restore permissions a test took away so that the directory can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      // Setting permissions follows links, so a link is passed over to leave its target, perhaps
      // outside this directory, unchanged.
      if (!it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // The name may hold subdirectories, which are made first. An existing file is replaced, and the
  // stream closes before the path is returned.
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    auto file = path_ / name;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as the empty string, just like an empty file.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace vesk::revision::testing
