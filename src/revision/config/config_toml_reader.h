// Reading configuration texts into their records. A key is matched exactly, an older key name
// counts as its field's current name, unknown keys are ignored, and a nested record may be a
// table or an array of its values in field order. Every failure rejects the whole text with one
// message and the position of the offending value. Integer keys take the whole range of u64.
// Pure functions; any thread.
#pragma once

#include <chrono>
#include <expected>
#include <string_view>

#include "revision/config/config_records.h"
#include "revision/config/config_toml_error.h"
#include "revision/config/layer_config.h"

namespace vesk::revision {

std::expected<RepositoryConfig, ConfigTomlError> read_repository_config_toml(std::string_view text);
std::expected<SharedStoreConfig, ConfigTomlError> read_shared_store_config_toml(std::string_view text);
std::expected<GlobalConfig, ConfigTomlError> read_global_config_toml(std::string_view text);
std::expected<LayerConfig, ConfigTomlError> read_layer_config_toml(std::string_view text);

// The longest delay a store's timers can wait, in whole seconds; a longer configured delay is read
// as this one.
inline constexpr std::chrono::seconds kLongestStoreDelay =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::duration::max());

}  // namespace vesk::revision
