#include "revision/config/config_toml_writer.h"

#include <algorithm>

namespace vesk::revision {
namespace {

void put(TomlTableWriter& table, std::string_view key, const std::optional<std::string>& value) {
  if (value) table.string(key, *value);
}

void put(TomlTableWriter& table, std::string_view key, const std::optional<bool>& value) {
  if (value) table.boolean(key, *value);
}

void put(TomlTableWriter& table, std::string_view key, const std::optional<uint64_t>& value) {
  if (value) table.integer(key, *value);
}

void put(TomlTableWriter& table, std::string_view key, const std::optional<std::chrono::milliseconds>& value) {
  if (!value) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*value);
  table.integer(key, static_cast<uint64_t>(std::max<int64_t>(seconds.count(), 0)));
}

void serialize(const SharedStoreToUseConfig& config, TomlTableWriter& table) {
  put(table, "use_shared_store", config.use_shared_store);
  put(table, "shared_store_path", config.shared_store_path);
}

void serialize(const StoreConfig& config, TomlTableWriter& table) {
  put(table, "max_capacity", config.max_capacity);
  put(table, "eviction_delay", config.eviction_delay);
  put(table, "max_size", config.max_size);
  put(table, "compaction_delay", config.compaction_delay);
  put(table, "verify_write", config.verify_write);
}

void serialize(const FileConfig& config, TomlTableWriter& table) {
  put(table, "direct_write", config.direct_write);
  put(table, "direct_io", config.direct_io);
  put(table, "flush_write", config.flush_write);
}

template <class Record>
void put_table(TomlTableWriter& table, std::string_view key, const std::optional<Record>& value) {
  if (value) serialize(*value, table.table(key));
}

void serialize_layer(const Layer& layer, TomlTableWriter& table) {
  table.string("target_path", layer.target_path);
  table.string("source_path", layer.source_path);
  table.string("repository", base::id16_to_hex_string(layer.repository));
  put(table, "metadata", layer.metadata);
  table.string("current", base::address32_to_hex_string(layer.current));
  table.string("staged", base::address32_to_hex_string(layer.staged));
}

}  // namespace

void serialize_layer_config(const LayerConfig& config, TomlTableWriter& document) {
  document.table_array("layers");
  for (const Layer& layer : config.layers) serialize_layer(layer, document.append_table("layers"));
}

std::expected<std::string, ConfigTomlError> write_repository_config_toml(const RepositoryConfig& config) {
  TomlTableWriter document;
  put(document, "remote_url", config.remote_url);
  put(document, "identity", config.identity);
  put_table(document, "shared_store_to_use", config.shared_store_to_use);
  put_table(document, "store", config.store);
  put_table(document, "file", config.file);
  return document.render();
}

std::expected<std::string, ConfigTomlError> write_shared_store_config_toml(const SharedStoreConfig& config) {
  TomlTableWriter document;
  put(document, "remote_url", config.remote_url);
  put_table(document, "store_config", config.store_config);
  return document.render();
}

std::expected<std::string, ConfigTomlError> write_global_config_toml(const GlobalConfig& config) {
  TomlTableWriter document;
  TomlTableWriter& stores = document.table("default_shared_stores");
  for (const auto& [remote, entry] : config.default_shared_stores) {
    stores.table(remote).string("path_to_store", entry.path_to_store);
  }
  put(document, "use_shared_store_automatically", config.use_shared_store_automatically);
  return document.render();
}

std::expected<std::string, ConfigTomlError> write_layer_config_toml(const LayerConfig& config) {
  TomlTableWriter document;
  serialize_layer_config(config, document);
  return document.render();
}

}  // namespace vesk::revision
