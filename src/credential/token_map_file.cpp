/*
 * Loads, saves and clears the token map file, and owns the process-wide state that guards its
 * cached copy. Loading checks the text for UTF-8 before parsing it, and storing renders the whole
 * map before the file is touched, so a map that cannot be rendered leaves the old file in place.
 * `clear_user_tokens` shows the full locking order, and runs its file work on the blocking pool.
 */
#include "credential/token_map_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "base/runtime/blocking.h"
#include "base/log/log.h"
#include "base/utf8.h"
#include "credential/credential_path.h"
#include "credential/store_file.h"
#include "credential/token_map_toml.h"

namespace vesk::credential {
namespace {

constexpr std::string_view kFailedToLoad = "Failed to load token map";
constexpr std::string_view kFailedToStore = "Failed to store token map";

template <class Source>
TokenStoreFailure token_file_failure(Source&& source, std::string_view message) {
  return error_set::trace_error_with_message<error_set::TokenStoreError>(std::forward<Source>(source), message);
}

// Owns the descriptor and closes it on every return path. Copying is disabled because two owners
// would close the same number twice.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

}  // namespace

TokenStoreState& token_store_mutex() {
  // Allocated once and never deleted, so no destructor runs at exit while a task may still be
  // using the mutex or the cache.
  static TokenStoreState* const state = new TokenStoreState();
  return *state;
}

asio::awaitable<TokenStoreResult<FileLockGuard>> lock_token_store_file() {
  // Finding the path may create the directory, so it runs on the blocking pool like the lock wait
  // that follows.
  auto locating = [] { return token_map_file_path(true); };
  auto path = co_await base::run_blocking(std::move(locating));
  if (!path) co_return std::unexpected(std::move(path.error()));
  co_return co_await lock_store_file(std::move(*path));
}

TokenStoreResult<TokenMap> load_token_map(const FileLockGuard&) {
  VESK_TRY(base, credential_base_path(false));
  const std::filesystem::path path = base / kTokenMapFileName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that does not exist is a failure too, not an empty map. It is logged at debug level
  // only, unlike the read and parse failures below.
  if (fd < 0) {
    const base::IoError error = base::IoError::last_os_error();
    VESK_LOG_DEBUG(kTokenStoreLogTarget, "Failed to load token map file: {}", error.text());
    return std::unexpected(token_file_failure(io_error_source(error), kFailedToLoad));
  }
  const FileCloser closer(fd);
  auto text = read_whole_descriptor(fd);
  // Invalid UTF-8 is turned into a read error here, so that it shares the logging and wrapping of
  // a failed read.
  if (text && !base::is_valid_utf8(*text)) {
    text = std::unexpected(base::IoError{std::make_error_code(std::errc::illegal_byte_sequence),
                                         "stream did not contain valid UTF-8"});
  }
  if (!text) {
    VESK_LOG_WARN(kTokenStoreLogTarget, "Failed to read token map file in {}: {}", path.string(), text.error().text());
    return std::unexpected(token_file_failure(io_error_source(text.error()), kFailedToLoad));
  }
  auto map = parse_token_map(*text);
  if (!map) {
    VESK_LOG_WARN(kTokenStoreLogTarget, "Failed to parse token map file in {}: {}", path.string(),
                  error_set::display_string(map.error()));
    return std::unexpected(token_file_failure(std::move(map.error()), kFailedToLoad));
  }
  return std::move(*map);
}

TokenStoreResult<void> store_token_map(const FileLockGuard&, const TokenMap& map) {
  VESK_TRY(base, credential_base_path(true));
  const std::filesystem::path path = base / kTokenMapFileName;
  auto text = render_token_map(map);
  if (!text) {
    VESK_LOG_WARN(kTokenStoreLogTarget, "Failed to store token map: {}", error_set::display_string(text.error()));
    return std::unexpected(token_file_failure(std::move(text.error()), kFailedToStore));
  }
  auto replaced = replace_file_content(path, *text, 0666);
  if (!replaced) {
    const base::IoError& error = replaced.error().error;
    if (replaced.error().step == ReplaceFileError::Step::Open) {
      VESK_LOG_DEBUG(kTokenStoreLogTarget, "Failed to store token map file: {}", error.text());
    } else {
      VESK_LOG_WARN(kTokenStoreLogTarget, "Failed to store token map: {}", error.text());
    }
    return std::unexpected(token_file_failure(io_error_source(error), kFailedToStore));
  }
  return {};
}

void reload_token_map(const FileLockGuard& lock, std::optional<TokenMap>& cache) {
  auto map = load_token_map(lock);
  // A failed load is not reported to the caller; `load_token_map` has already logged it.
  if (map) cache = std::move(*map);
}

asio::awaitable<TokenStoreResult<void>> clear_user_tokens() {
  TokenStoreState& store = token_store_mutex();
  // `held` is declared before `lock`, and locals are destroyed in reverse order, so the lock file
  // is released before the mutex on every return.
  auto held = co_await store.mutex.lock();
  auto lock = co_await lock_token_store_file();
  if (!lock) co_return std::unexpected(std::move(lock.error()));
  auto storing = [&lock] { return store_token_map(*lock, TokenMap{}); };
  auto stored = co_await base::run_blocking(std::move(storing));
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // Changed only after the file was written, so a failed store leaves the cached tokens as they
  // were. An unfilled cache stays unfilled.
  if (store.cache) store.cache = TokenMap{};
  co_return TokenStoreResult<void>{};
}

}  // namespace vesk::credential
