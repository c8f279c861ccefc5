// The per-user directories of the library, following the platform's base-directory convention
// (XDG on Linux). Computed afresh on every call from the environment; nothing is created on disk.
#pragma once

#include <filesystem>
#include <optional>

namespace vesk::base {

struct UserProjectDirs {
  std::filesystem::path project_path;
  std::filesystem::path cache_dir;
  std::filesystem::path config_dir;
  std::filesystem::path config_local_dir;
  std::filesystem::path data_dir;
  std::filesystem::path data_local_dir;
  std::filesystem::path preference_dir;
  std::optional<std::filesystem::path> runtime_dir;
  std::filesystem::path state_dir;
};

// The directories for the application "vesk", or none when no home directory can be found.
std::optional<UserProjectDirs> user_project_dirs();

// The NUL-terminated text behind vesk_user_directory: computed once, then the same pointer forever.
const char* user_directory_text();

}  // namespace vesk::base
