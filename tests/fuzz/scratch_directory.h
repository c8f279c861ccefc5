// A directory of its own for a fuzz target whose parser reads files: each input is written to a
// file in it, and the directory is emptied after the run, since readers may move damaged files
// aside. Made on first use in the process that runs the inputs and removed when it exits. Files are
// written and removed with the system calls themselves, as a run repeats this for every input.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <span>
#include <string>

namespace vesk::fuzz {

class ScratchDirectory {
 public:
  ScratchDirectory()
      : path_(std::filesystem::temp_directory_path() / ("vesk-fuzz-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(path_);
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // The file `name` holding exactly `bytes`.
  std::filesystem::path write(const std::filesystem::path& name, std::span<const uint8_t> bytes) const {
    auto file = path_ / name;
    if (name.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return file;
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t written = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (written <= 0) break;
      at += size_t(written);
    }
    ::close(fd);
    return file;
  }

  void clear() const {
    DIR* directory = ::opendir(path_.c_str());
    if (directory == nullptr) return;
    while (const dirent* entry = ::readdir(directory)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      if (::unlinkat(::dirfd(directory), entry->d_name, 0) == 0) continue;
      std::error_code ignored;
      std::filesystem::remove_all(path_ / entry->d_name, ignored);
    }
    ::closedir(directory);
  }

 private:
  std::filesystem::path path_;
};

}  // namespace vesk::fuzz
