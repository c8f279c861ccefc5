// One value of the repository's own configuration file, read afresh from disk (the configuration
// the open repository holds is not consulted): "remote_url" or "identity", an unset value as the
// empty text. A missing, unreadable or non-UTF-8 file, a text that is not a configuration, and any
// other key fail without an event.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "api/context/execution_context.h"
#include "api/frame/owned_text.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/repository/repository_bodies.h"
#include "base/runtime/blocking.h"
#include "base/utf8.h"
#include "error_set/convert.h"
#include "error_set/messages/context.h"
#include "revision/config/config_file.h"
#include "revision/config/config_toml_reader.h"

namespace vesk::api {
namespace {

using error_set::CallError;
using ConfigText = std::expected<std::string, std::error_code>;

// The whole file as UTF-8 text; a missing file is a failure here.
ConfigText read_config_text(const std::filesystem::path& path) {
  // The result has two layers: the outer one fails when reading fails, the inner one is empty when
  // there is no file. Both are folded into a plain error code here, so the caller has a single
  // failure case.
  auto text = revision::read_config_file_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(std::make_error_code(std::errc::no_such_file_or_directory));
  // The check stands before the text is handed out, so the TOML reader is not given bytes that are
  // not UTF-8.
  if (!base::is_valid_utf8(**text)) return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
  return std::move(**text);
}

// A failed read gets the load-failure message attached to its error code. A text that was read but
// does not parse keeps the reader's own error, without that message.
Result<revision::RepositoryConfig, CallError> config_from_text(const ConfigText& text) {
  if (!text) {
    return std::unexpected(
        error_set::trace_error_with_message<CallError>(text.error(), error_set::msg::repository::kFailedToLoadConfigFile));
  }
  auto config = revision::read_repository_config_toml(*text);
  if (!config) return std::unexpected(error_set::trace_error<CallError>(std::move(config.error())));
  return std::move(*config);
}

Result<std::string, CallError> select_value(const revision::RepositoryConfig& config, const std::string& key) {
  // An unset value and an unknown key are kept apart: "identity" with nothing configured leaves
  // this empty and yields the empty text, whereas "Identity" matches neither branch and fails, as
  // the comparison is exact.
  std::optional<std::string> value;
  if (key == "remote_url") {
    value = config.remote_url;
  } else if (key == "identity") {
    value = config.identity;
  } else {
    return std::unexpected(error_set::internal_from_text<CallError>("Invalid repository path"));
  }
  return value.value_or(std::string());
}

void send_config_value_event(const std::string& key, const std::string& value) {
  struct Texts {
    OwnedText key;
    OwnedText value;
  };
  // The event data holds only pointers into these texts. Moving the shared pointer into the send
  // does not move the texts themselves, so the pointers taken below stay good for as long as that
  // owner is kept.
  auto owned = std::make_shared<Texts>(Texts{OwnedText(key), OwnedText(value)});
  const VeskRepositoryConfigGetEventData data{owned->key.c_string(), owned->value.c_string()};
  send_record_event(VESK_EVENT_REPOSITORY_CONFIG_GET, data, std::move(owned));
}

asio::awaitable<CallOutcome> read_config_value(revision::RepositoryRef repository, std::string key) {
  auto root = revision::working_tree_path(*repository);
  if (!root) {
    co_return CallOutcome::from_error(error_set::new_traced<CallError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  // The directory name follows how the repository was opened: a root of /work/a gives
  // /work/a/.vesk/config.toml with the default directory and /work/a/.zub/config.toml otherwise.
  const std::filesystem::path path = *root / (repository->uses_default_dir() ? ".vesk" : ".zub") / "config.toml";
  // The file is read through run_blocking instead of directly in the coroutine. Capturing the path
  // by reference works because it lives in this coroutine's frame, which waits for the read on the
  // next line.
  auto reading = base::run_blocking([&path] { return read_config_text(path); });
  const ConfigText text = co_await std::move(reading);
  auto config = config_from_text(text);
  if (!config) co_return CallOutcome::from_error(config.error());
  // The key is looked at only after the file has been read and parsed, so an unknown key together
  // with a missing file reports the missing file.
  auto value = select_value(*config, key);
  if (!value) co_return CallOutcome::from_error(value.error());
  send_config_value_event(key, *value);
  co_return CallOutcome::success();
}

}  // namespace

asio::awaitable<CallOutcome> repository_config_get(OperationCall& call, const VeskRepositoryConfigGetArgs& args) {
  // The key is copied out of the arguments into the lambda, and each run copies it again into the
  // coroutine's own parameter. The coroutine therefore never refers back to the lambda's captures,
  // which may be gone by the time it resumes.
  RepositoryOperation operation = [key = text_of(args.key)](revision::RepositoryRef repository) {
    return read_config_value(std::move(repository), key);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::NoDiskAccess, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
