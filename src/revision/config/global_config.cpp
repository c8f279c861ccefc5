#include "revision/config/global_config.h"

#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/runtime/blocking.h"
#include "base/user_dirs.h"
#include "base/utf8.h"
#include "error_set/boundary/origin_positions.h"
#include "error_set/error_log.h"
#include "revision/config/config_file.h"
#include "revision/config/config_toml_reader.h"
#include "revision/config/config_toml_writer.h"
#include "revision/repository/repository_url.h"

namespace vesk::revision {
namespace {

namespace fs = std::filesystem;
using error_set::InternalOnlyError;
using TracedInternal = error_set::Traced<InternalOnlyError>;

constexpr std::string_view kConfigFileName = "config.toml";
constexpr std::string_view kLoadingGlobalConfig = "Loading global config";
constexpr std::string_view kSavingGlobalConfig = "saving global config";

TracedInternal internal_text(std::string_view text, std::source_location loc = std::source_location::current()) {
  return error_set::internal_from_text<InternalOnlyError>(text, loc);
}

// How each configuration record is read from and written as TOML text.
template <class Record>
struct ConfigToml;

template <>
struct ConfigToml<GlobalConfig> {
  static auto read(std::string_view text) { return read_global_config_toml(text); }
  static auto write(const GlobalConfig& config) { return write_global_config_toml(config); }
};

template <>
struct ConfigToml<SharedStoreConfig> {
  static auto read(std::string_view text) { return read_shared_store_config_toml(text); }
  static auto write(const SharedStoreConfig& config) { return write_shared_store_config_toml(config); }
};

// The root named by VESK_GLOBAL_PATH, when it is set and valid UTF-8.
std::optional<fs::path> global_root_from_environment() {
  const char* value = std::getenv(kGlobalPathVariable);
  if (value == nullptr || !base::is_valid_utf8(value)) return std::nullopt;
  return fs::path(value);
}

// `directory` once it exists: created with its parents when its metadata cannot be read.
GlobalConfigResult<fs::path> ensure_global_directory(fs::path directory) {
  struct stat metadata {};
  if (::stat(directory.c_str(), &metadata) == 0) return directory;
  std::error_code failed;
  fs::create_directories(directory, failed);
  if (!failed) return directory;
  const std::string message = fmt::format("creating global config dir {}", directory.native());
  error_set::log_replaced_system_error(message, failed);
  return std::unexpected(internal_text(message));
}

GlobalConfigResult<fs::path> global_directory(std::string_view leaf, fs::path base::UserProjectDirs::*platform_dir) {
  if (auto root = global_root_from_environment()) return ensure_global_directory(*root / leaf);
  auto dirs = base::user_project_dirs();
  if (!dirs) return std::unexpected(internal_text("project directory not found"));
  return ensure_global_directory((*dirs).*platform_dir);
}

// The text of the file, or the empty text when it cannot be opened or read or is not UTF-8.
std::string lenient_config_text(const fs::path& path) {
  auto text = read_config_file_text(path);
  if (!text || !*text || !base::is_valid_utf8(**text)) return {};
  return std::move(**text);
}

template <class Record>
GlobalConfigResult<Record> parse_config_text(std::string_view text) {
  auto record = ConfigToml<Record>::read(text);
  if (!record) {
    return std::unexpected(
        error_set::trace_error_with_message<InternalOnlyError>(std::move(record.error()), "failed to parse config",
                                                               error_set::kGlobalConfigErrorPosition));
  }
  return std::move(*record);
}

// Every key in its stripped form; visiting in key order, the first key of each form survives.
std::map<std::string, DefaultSharedStoreConfigValue> rekeyed_by_remote(
    std::map<std::string, DefaultSharedStoreConfigValue> entries) {
  std::map<std::string, DefaultSharedStoreConfigValue> rekeyed;
  for (auto& [key, value] : entries) rekeyed.try_emplace(std::string(strip_url_scheme(key)), std::move(value));
  return rekeyed;
}

GlobalConfigResult<base::LockFileGuard> lock_global_config_file(const fs::path& file) {
  auto locked = base::lock_file_beside(file);
  if (!locked) {
    return std::unexpected(error_set::internal_from_owned_text<InternalOnlyError>(
        "Failed acquiring lock " + locked.error().text(), error_set::kGlobalConfigErrorPosition));
  }
  return std::move(*locked);
}

// Ends the holder's claim on the file: the guard goes with this call.
void release(base::LockFileGuard) {}

}  // namespace

GlobalConfigResult<fs::path> global_config_directory() {
  return global_directory("config", &base::UserProjectDirs::config_dir);
}

GlobalConfigResult<fs::path> global_data_directory() {
  return global_directory("data", &base::UserProjectDirs::data_dir);
}

GlobalConfigResult<fs::path> global_config_file_path() {
  VESK_TRY(directory, global_config_directory());
  return directory / kConfigFileName;
}

namespace {

const char* config_write_message(ConfigWriteStep step) {
  switch (step) {
    case ConfigWriteStep::Open: return "opening config file for save";
    case ConfigWriteStep::Write: return "writing config file";
    case ConfigWriteStep::Flush: return "flushing config file";
  }
  return "writing config file";
}

}  // namespace

template <class Record>
asio::awaitable<GlobalConfigResult<Record>> read_config_file(fs::path path) {
  std::string text = co_await base::run_blocking([&path] { return lenient_config_text(path); });
  co_return parse_config_text<Record>(text);
}

template <class Record>
asio::awaitable<GlobalConfigResult<void>> write_config_file(fs::path path, Record record) {
  auto text = ConfigToml<Record>::write(record);
  if (!text) {
    co_return std::unexpected(
        error_set::trace_error_with_message<InternalOnlyError>(std::move(text.error()), "formatting config as TOML"));
  }
  auto replacing = base::run_blocking([&] { return replace_config_file(path, *text); });
  const ConfigWriteFailure failed = co_await std::move(replacing);
  if (failed) {
    co_return std::unexpected(
        error_set::trace_error_with_message<InternalOnlyError>(failed.error, config_write_message(failed.step)));
  }
  co_return GlobalConfigResult<void>{};
}

template asio::awaitable<GlobalConfigResult<GlobalConfig>> read_config_file<GlobalConfig>(fs::path);
template asio::awaitable<GlobalConfigResult<SharedStoreConfig>> read_config_file<SharedStoreConfig>(fs::path);
template asio::awaitable<GlobalConfigResult<void>> write_config_file<GlobalConfig>(fs::path, GlobalConfig);
template asio::awaitable<GlobalConfigResult<void>> write_config_file<SharedStoreConfig>(fs::path, SharedStoreConfig);

asio::awaitable<GlobalConfigResult<GlobalConfig>> read_global_config() {
  VESK_CO_TRY(path, co_await base::run_blocking([] { return global_config_file_path(); }));
  co_return forward(co_await read_config_file<GlobalConfig>(std::move(path)), kLoadingGlobalConfig);
}

asio::awaitable<GlobalConfigResult<LockedGlobalConfig>> load_global_config() {
  VESK_CO_TRY(path, co_await base::run_blocking([] { return global_config_file_path(); }));
  std::optional<GlobalConfigResult<base::LockFileGuard>> locked;
  try {
    locked.emplace(co_await base::run_blocking([&path] { return lock_global_config_file(path); }));
  } catch (const std::exception& failure) {
    co_return std::unexpected(error_set::trace_error_with_message<InternalOnlyError>(
        error_set::new_string_error(failure.what()), "Failed to acquire file lock"));
  }
  VESK_CO_TRY(lock, std::move(*locked));
  auto config = co_await read_config_file<GlobalConfig>(path);
  if (!config) {
    release(std::move(lock));
    co_return std::unexpected(forward(std::move(config), kLoadingGlobalConfig).error());
  }
  config->default_shared_stores = rekeyed_by_remote(std::move(config->default_shared_stores));
  co_return LockedGlobalConfig{std::move(*config), std::move(lock)};
}

GlobalConfigResult<void> set_default_shared_store(GlobalConfig& config, std::string_view remote_url,
                                                  const fs::path& path) {
  if (!base::is_valid_utf8(path.native())) {
    return std::unexpected(
        error_set::internal_from_text<InternalOnlyError>("bad path", error_set::kGlobalConfigPathErrorPosition));
  }
  config.default_shared_stores.insert_or_assign(std::string(strip_url_scheme(remote_url)),
                                                DefaultSharedStoreConfigValue{path.native()});
  return {};
}

asio::awaitable<GlobalConfigResult<void>> save_global_config(LockedGlobalConfig locked) {
  auto path = co_await base::run_blocking([] { return global_config_file_path(); });
  if (!path) {
    release(std::move(locked.lock));
    co_return std::unexpected(std::move(path.error()));
  }
  auto written = co_await write_config_file(std::move(*path), std::move(locked.config));
  release(std::move(locked.lock));
  co_return forward(std::move(written), kSavingGlobalConfig);
}

}  // namespace vesk::revision
