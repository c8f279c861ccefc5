/*
 * Locates, reads and saves a repository's configuration by joining path selection, the TOML reader
 * and writer, and the file helpers. The blocking functions do the work, and the coroutines only
 * move the same calls to the blocking pool. Loading goes from root to path to text to record,
 * while saving takes a ready path and turns the record into text before it touches the disk.
 */
#include "revision/repository/repository_config_file.h"

#include <exception>
#include <utility>

#include "base/runtime/blocking.h"
#include "base/utf8.h"
#include "error_set/messages/context.h"
#include "revision/config/config_file.h"
#include "revision/config/config_toml_reader.h"
#include "revision/config/config_toml_writer.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {
namespace {

using error_set::InternalOnlyError;
namespace msg = error_set::msg::repository;

error_set::Traced<InternalOnlyError> save_failure(error_set::SharedError source,
                                                  std::source_location loc = std::source_location::current()) {
  // The default argument is evaluated where save_failure is called, so the frame names the failing
  // step and not this helper.
  return error_set::trace_error_with_message<InternalOnlyError>(std::move(source), msg::kFailedToSaveConfigFile, loc);
}

}  // namespace

std::filesystem::path repository_config_path(const std::filesystem::path& root) {
  // The directory is probed on every call, so the answer follows the disk and is not remembered.
  return root / (uses_default_repository_dir(root) ? ".vesk" : ".zub") / "config.toml";
}

ConfigResult read_repository_config_file(const std::filesystem::path& path) {
  auto text = read_config_file_text(path);
  // A failed read, an absent text and invalid UTF-8 all end here as a default record, so a caller
  // cannot tell them apart from a file that sets nothing.
  if (!text || !*text || !base::is_valid_utf8(**text)) return RepositoryConfig{};
  auto config = read_repository_config_toml(**text);
  if (!config) {
    return std::unexpected(error_set::new_traced<InternalOnlyError>(
        error_set::Internal{error_set::make_shared_error<ConfigTomlError>(std::move(config.error()))}));
  }
  return std::move(*config);
}

ConfigResult load_repository_config_blocking(const std::filesystem::path& root) {
  return read_repository_config_file(repository_config_path(root));
}

asio::awaitable<ConfigResult> load_repository_config(std::filesystem::path root) {
  // Capturing by reference works because root lives in this coroutine's frame, which stays alive
  // until the awaited call has finished.
  co_return co_await base::run_blocking([&root] { return load_repository_config_blocking(root); });
}

Result<void, InternalOnlyError> save_repository_config_blocking(const std::filesystem::path& path,
                                                               const RepositoryConfig& config, bool sync) {
  auto text = write_repository_config_toml(config);
  // Serialising comes first, so a record that cannot be written as TOML fails before the existing
  // file is touched.
  if (!text) return std::unexpected(save_failure(error_set::make_shared_error<ConfigTomlError>(std::move(text.error()))));
  // The failure object converts to true when the replacement failed, and its error becomes the
  // source of the reported one.
  if (const ConfigWriteFailure failed = replace_config_file(path, *text, sync)) {
    return std::unexpected(save_failure(error_set::make_shared_error<error_set::IoError>(failed.error)));
  }
  return {};
}

asio::awaitable<Result<void, InternalOnlyError>> save_repository_config(std::filesystem::path path,
                                                                        RepositoryConfig config, bool sync) {
  co_return co_await base::run_blocking(
      [&path, &config, sync] { return save_repository_config_blocking(path, config, sync); });
}

}  // namespace vesk::revision
