// Writing the configuration records as TOML text: fields in their record order, only present
// values, only the current key names, nested records as tables. Pure functions.
#pragma once

#include <expected>
#include <string>

#include "revision/config/config_records.h"
#include "revision/config/config_toml_error.h"
#include "revision/config/layer_config.h"
#include "revision/config/toml_writer.h"

namespace vesk::revision {

// Writes the record "LayerConfig" with its one field `layers` into `document`: an array of
// tables, one per layer, keys `target_path`, `source_path`, `repository`, `metadata` (only when
// present), `current`, `staged`, ids and addresses as lowercase hexadecimal.
void serialize_layer_config(const LayerConfig& config, TomlTableWriter& document);

// The whole text of each file. Fails only when a text is not valid UTF-8.
std::expected<std::string, ConfigTomlError> write_repository_config_toml(const RepositoryConfig& config);
std::expected<std::string, ConfigTomlError> write_shared_store_config_toml(const SharedStoreConfig& config);
std::expected<std::string, ConfigTomlError> write_global_config_toml(const GlobalConfig& config);
std::expected<std::string, ConfigTomlError> write_layer_config_toml(const LayerConfig& config);

}  // namespace vesk::revision
