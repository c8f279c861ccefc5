// Where the token store keeps its files: the credential base directory, named by `VESK_AUTH_PATH`
// when that holds a non-empty UTF-8 text (read afresh at every use), else the product's per-user
// local configuration directory. Nothing is cached; safe from any thread.
#pragma once

#include <filesystem>

#include "credential/token_store_error.h"

namespace vesk::credential {

inline constexpr std::string_view kTokenMapFileName = "tokens.toml";

// The credential base directory; with `create`, made first (with its missing parents) when absent.
TokenStoreResult<std::filesystem::path> credential_base_path(bool create);

// The token map file "tokens.toml" inside the credential base directory.
TokenStoreResult<std::filesystem::path> token_map_file_path(bool create);

}  // namespace vesk::credential
