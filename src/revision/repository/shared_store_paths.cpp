/*
 * Works out where the shared store of a remote lies, without creating anything. A path in the
 * repository's configuration comes first, then the global configuration's entry for the remote,
 * then the global data directory. In the first and last case the remote's URL, turned into a file
 * name, becomes the directory's name. Legacy names are used only where they already exist and the
 * current name does not.
 */
#include "revision/repository/shared_store_paths.h"

#include <sys/stat.h>

#include <system_error>
#include <utility>

#include "base/runtime/blocking.h"
#include "error_set/error_log.h"
#include "error_set/messages/context.h"
#include "revision/config/global_config.h"
#include "revision/path/resolve.h"
#include "revision/repository/repository_url.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::SharedStoreError;
using TracedShared = error_set::Traced<SharedStoreError>;

TracedShared paths_internal_text(std::string_view text, std::source_location loc = std::source_location::current()) {
  return error_set::internal_from_text<SharedStoreError>(text, loc);
}

// Characters that cannot stand in a file name on every platform the stores may be copied to.
bool replaced_in_directory_name(unsigned char c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      // `c` is unsigned, so bytes from 0x80 up, such as those of "é" in UTF-8, are kept. As signed
      // values they would be negative and fall below 0x20.
      return c < 0x20 || c == 0x7F;
  }
}

// Replaces byte for byte, so different texts can give one name: "host/a" and "host_a" both become
// "host_a".
std::string file_name_form(std::string_view text) {
  std::string name(text);
  for (char& c : name) {
    if (replaced_in_directory_name(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

std::string legacy_directory_name(std::string_view remote_url) {
  while (!remote_url.empty() && remote_url.back() == '/') remote_url.remove_suffix(1);
  return file_name_form(remote_url);
}

bool paths_metadata_readable(const fs::path& path) {
  struct stat metadata {};
  return ::stat(path.c_str(), &metadata) == 0;
}

// The remote's own directory below `parent`. A remote whose name is empty, "." or ".." would name
// `parent` itself or a directory above it, so it is refused.
SharedStoreResult<fs::path> per_remote_directory(const fs::path& parent, std::string_view remote_url) {
  const std::string name = shared_store_directory_name(remote_url);
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(paths_internal_text("remote url gives no usable shared store directory name"));
  }
  return parent / name;
}

// `text` normalised and, when relative, joined onto the current directory.
SharedStoreResult<fs::path> absolute_store_path(std::string_view text) {
  std::string normalized = normalize_path_text(std::string(text));
  if (normalized.starts_with('/')) return fs::path(std::move(normalized));
  std::error_code failed;
  // The overload with an error code does not throw when the current directory cannot be read, for
  // instance because it was removed.
  const fs::path cwd = fs::current_path(failed);
  if (failed) {
    // The caller only gets "bad path"; the system's reason goes to the log.
    error_set::log_replaced_system_error("bad path", failed);
    return std::unexpected(paths_internal_text("bad path"));
  }
  return cwd / normalized;
}

TracedShared no_remote_url(std::source_location loc = std::source_location::current()) {
  return paths_internal_text("no remote url", loc);
}

}  // namespace

std::string shared_store_directory_name(std::string_view remote_url) {
  return file_name_form(strip_url_scheme(remote_url));
}

SharedStoreResult<fs::path> default_shared_store_path(std::string_view remote_url) {
  auto data = global_data_directory();
  if (!data) return std::unexpected(error_set::convert_into<SharedStoreError>(std::move(data.error())));
  VESK_TRY(current, per_remote_directory(*data, remote_url));
  // The current name wins when both directories exist. With neither, the current path is returned,
  // so a result does not prove that a store is there.
  if (paths_metadata_readable(current)) return current;
  fs::path legacy = *data / legacy_directory_name(remote_url);
  if (paths_metadata_readable(legacy)) return legacy;
  return current;
}

SharedStoreResult<fs::path> shared_store_path_for_url(
    const std::map<std::string, DefaultSharedStoreConfigValue>& default_shared_stores, std::string_view remote_url) {
  const auto entry = default_shared_stores.find(std::string(strip_url_scheme(remote_url)));
  if (entry == default_shared_stores.end()) return default_shared_store_path(remote_url);
  // The configured path is the root itself; the remote's name is not appended, unlike for a path
  // from the repository's configuration.
  return absolute_store_path(entry->second.path_to_store);
}

asio::awaitable<SharedStoreResult<fs::path>> resolve_shared_store_path(std::optional<std::string> shared_store_path,
                                                                       std::optional<std::string> remote_url) {
  if (shared_store_path) {
    auto parent = co_await base::run_blocking([&] { return normalize_repository_path(*shared_store_path); });
    VESK_CO_TRY(absolute, forward<SharedStoreError>(std::move(parent), "resolving shared store path"));
    // Checked after the path, so a path that cannot be resolved is reported before a missing
    // remote.
    if (!remote_url) co_return std::unexpected(no_remote_url());
    co_return per_remote_directory(absolute, *remote_url);
  }
  // Read only when the repository names no path, so a broken global configuration does not affect
  // one that does.
  auto global = co_await read_global_config();
  VESK_CO_TRY(config, forward<SharedStoreError>(std::move(global), error_set::msg::shared_store::kLoadingGlobalConfig));
  if (!remote_url) co_return std::unexpected(no_remote_url());
  auto root = co_await base::run_blocking(
      [&] { return shared_store_path_for_url(config.default_shared_stores, *remote_url); });
  co_return forward(std::move(root), "getting shared store path");
}

SharedStoreResult<fs::path> shared_store_directory_path(const fs::path& root) {
  fs::path current = root / kSharedStoreDirectory;
  if (paths_metadata_readable(current)) return current;
  fs::path legacy = root / kLegacySharedStoreDirectory;
  if (paths_metadata_readable(legacy)) return legacy;
  // Names the current directory even though the legacy one was looked for too.
  return std::unexpected(error_set::new_traced<SharedStoreError>(error_set::SharedStoreNotFound{current.native()}));
}

}  // namespace vesk::revision
