/*
 * Resolves where the token files live: VESK_AUTH_PATH first, then the per-user configuration
 * directory. token_map_file_path builds on credential_base_path, so both follow the same choice
 * and fail alike.
 */
#include "credential/credential_path.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/log/log.h"
#include "base/user_dirs.h"
#include "base/utf8.h"

namespace vesk::credential {
namespace {

constexpr std::string_view kFailedToFindBasePath = "Failed to find base path";

std::optional<std::filesystem::path> auth_path_from_environment() {
  const char* value = std::getenv("VESK_AUTH_PATH");
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value);
  // An unusable value counts as unset, so the per-user directory is used and no error is raised.
  if (text.empty() || !base::is_valid_utf8(text)) return std::nullopt;
  return std::filesystem::path(text);
}

}  // namespace

TokenStoreResult<std::filesystem::path> credential_base_path(bool create) {
  std::filesystem::path path;
  if (auto configured = auth_path_from_environment()) {
    path = std::move(*configured);
  } else if (auto dirs = base::user_project_dirs()) {
    path = std::move(dirs->config_local_dir);
  } else {
    // Reached only when the variable gives no path and no home directory is found.
    return std::unexpected(error_set::internal_from_text<error_set::TokenStoreError>(kFailedToFindBasePath));
  }
  // Without this flag the path is only computed, and the directory may not exist.
  if (create) {
    // Mode 0777 reduced by the file-creation mask; an existing directory is no error.
    std::error_code failed;
    std::filesystem::create_directories(path, failed);
    if (failed) {
      VESK_LOG_WARN(kTokenStoreLogTarget, "Failed to find base path: {}", failed.message());
      return std::unexpected(error_set::trace_error_with_message<error_set::TokenStoreError>(
          io_error_source(failed), kFailedToFindBasePath));
    }
  }
  return path;
}

// The flag creates the directory only, never the token map file itself.
TokenStoreResult<std::filesystem::path> token_map_file_path(bool create) {
  VESK_TRY(base, credential_base_path(create));
  return base / kTokenMapFileName;
}

}  // namespace vesk::credential
