/*
 * Works out the per-user directories from the environment, with the home directory as the base for
 * what the XDG variables leave open. The home comes from HOME or else from the password database,
 * and "vesk" is appended to each base. user_project_dirs reads all this again on each call, while
 * user_directory_text keeps its first answer.
 */
#include "base/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf8.h"

namespace vesk::base {
namespace {

constexpr const char* kApplication = "vesk";

// A relative or empty value counts as unset, as the XDG convention asks.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

std::optional<std::filesystem::path> password_database_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it knows no limit, so the size then starts at 16384 and doubles while
  // the entry does not fit.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  // pw_dir points into the local buffer, so the path must be built before returning.
  return std::filesystem::path(found->pw_dir);
}

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::filesystem::path(home);
  return password_database_home();
}

// The fallback must stay relative: appending an absolute path would replace the home.
std::filesystem::path base_dir(const char* variable, const std::filesystem::path& home,
                               const char* fallback) {
  return absolute_env(variable).value_or(home / fallback);
}

}  // namespace

std::optional<UserProjectDirs> user_project_dirs() {
  const auto home = home_dir();
  if (!home) return std::nullopt;
  UserProjectDirs dirs;
  dirs.project_path = kApplication;
  dirs.cache_dir = base_dir("XDG_CACHE_HOME", *home, ".cache") / kApplication;
  dirs.config_dir = base_dir("XDG_CONFIG_HOME", *home, ".config") / kApplication;
  dirs.config_local_dir = dirs.config_dir;
  dirs.data_dir = base_dir("XDG_DATA_HOME", *home, ".local/share") / kApplication;
  dirs.data_local_dir = dirs.data_dir;
  dirs.preference_dir = dirs.config_dir;
  // Without an absolute XDG_RUNTIME_DIR this stays empty; no fallback under the home exists.
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) dirs.runtime_dir = *runtime / kApplication;
  dirs.state_dir = base_dir("XDG_STATE_HOME", *home, ".local/state") / kApplication;
  return dirs;
}

const char* user_directory_text() {
  // Never destroyed: tasks may still use it while the process exits.
  static const auto* text = new std::string([] {
    const auto dirs = user_project_dirs();
    if (!dirs) return std::string();
    std::string path = utf8_lossy(dirs->config_local_dir.native());
    // A C reader would stop at the first NUL and see a shortened path, so the answer is empty
    // instead.
    if (path.find('\0') != std::string::npos) return std::string();
    return path;
  }());
  return text->c_str();
}

}  // namespace vesk::base
