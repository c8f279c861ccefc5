/*
 * Turns the persisted form of the token key (counter bytes, then key bytes) into a KeyMaterial and
 * back, and moves it to and from the selected store. Loading tries the secret store, then the key
 * file, and ends in a new key when neither holds a usable value. Sealing reserves a counter first:
 * the higher of the cached and the persisted one is taken, its successor is persisted, and only
 * then is the value handed out. Key file access runs through the blocking runner, and the file is
 * opened or replaced only while its store lock is held.
 */
#include "credential/key_material.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <utility>

#include "base/runtime/blocking.h"
#include "base/log/log.h"
#include "credential/credential_path.h"
#include "credential/secret_store.h"
#include "credential/store_file.h"
#include "credential/store_lock.h"
#include "credential/token_map_file.h"
#include "error_set/boundary/origin_positions.h"

namespace vesk::credential {
namespace {

// These two sizes fix the stored form: 4 + 32 = 36 bytes for a generated key. With a changed
// counter size, values already persisted would be split at the wrong byte.
constexpr size_t kKeySize = 32;
constexpr size_t kCounterSize = 4;
constexpr std::string_view kFailedToMakeFallbackPath = "Failed to make fallback path";
constexpr std::string_view kFailedToReadFallback = "Failed to read secret from fallback path";
constexpr std::string_view kFailedToWriteFallback = "Failed to write secret to fallback path";

template <class Source>
TokenStoreFailure failure(Source&& source, std::string_view message) {
  return error_set::trace_error_with_message<error_set::TokenStoreError>(std::forward<Source>(source), message,
                                                                         error_set::kTokenStoreErrorPosition);
}

// Logs a failure here, where it arises, and adds the context text; callers pass the error on
// without logging it again.
TokenStoreResult<std::filesystem::path> fallback_path_logged(std::string_view name, bool create) {
  auto path = fallback_secret_path(name, create);
  if (!path) {
    VESK_LOG_WARN(kTokenStoreLogTarget, "Failed to make fallback path: {}", error_set::traced_to_string(path.error()));
    return std::unexpected(error_set::add_context(std::move(path.error()), kFailedToMakeFallbackPath));
  }
  return path;
}

TokenStoreFailure fallback_read_failure(const base::IoError& error) {
  VESK_LOG_WARN(kTokenStoreLogTarget, "Failed to read secret from fallback path: {}", error.text());
  return failure(io_error_source(error), kFailedToReadFallback);
}

// The key file's content, or none when it does not exist; the caller holds its lock.
TokenStoreResult<std::optional<std::string>> read_fallback_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const base::IoError error = base::IoError::last_os_error();
    // A missing file is an answer, not a failure: it may have gone between the caller's probe and
    // this open.
    if (error.is_not_found()) return std::optional<std::string>();
    return std::unexpected(fallback_read_failure(error));
  }
  // The descriptor is closed before the result is examined, so the failure path does not leak it.
  auto content = read_whole_descriptor(fd);
  ::close(fd);
  if (!content) return std::unexpected(fallback_read_failure(content.error()));
  return std::optional<std::string>(std::move(*content));
}

// Writes the key file with mode 0600; the caller holds its lock.
TokenStoreResult<void> write_fallback_file(const std::filesystem::path& path, std::string_view stored) {
  auto replaced = replace_file_content(path, stored, 0600, 0600);
  if (!replaced) {
    VESK_LOG_WARN(kTokenStoreLogTarget, "Failed to write secret to fallback path: {}", replaced.error().error.text());
    return std::unexpected(failure(io_error_source(replaced.error().error), kFailedToWriteFallback));
  }
  return {};
}

// Tells only whether stat succeeds. That needs no read permission on the file itself, so a file
// that exists but may not be read passes here and fails later in read_fallback_file, as an error
// rather than as an absent key.
bool file_metadata_readable(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The value of the secret store, or none (logged) when it cannot be read.
std::optional<std::string> read_secure_store() {
  auto entry = secure_store_entry();
  if (!entry) return std::nullopt;
  auto secret = (*entry)->read();
  if (!secret) {
    VESK_LOG_DEBUG(kTokenStoreLogTarget, "Failed to load secret from secure store {}: {}", kEncryptionKeyName,
                   error_set::display_string(secret.error()));
    return std::nullopt;
  }
  return std::move(*secret);
}

// The persisted value: the secret store's when it is selected and readable, else the key file's.
asio::awaitable<TokenStoreResult<std::optional<std::string>>> read_persisted_value() {
  // A selected secret store that yields nothing is no error here: control falls through to the key
  // file.
  if (use_secure_store()) {
    if (auto secret = read_secure_store()) co_return std::move(secret);
  }
  auto locating = [] { return fallback_path_logged(kEncryptionKeyName, false); };
  auto path = co_await base::run_blocking(std::move(locating));
  if (!path) co_return std::unexpected(std::move(path.error()));
  // The closure holds a reference to `path`, which stays valid because this coroutine is
  // suspended, with its locals alive, until the closure has run.
  auto probing = [&path] { return file_metadata_readable(*path); };
  const bool readable = co_await base::run_blocking(std::move(probing));
  // With no file there is nothing to guard, so the answer is given without taking the lock.
  if (!readable) co_return std::optional<std::string>();
  auto lock = co_await lock_store_file(*path);
  if (!lock) co_return std::unexpected(std::move(lock.error()));
  auto reading = [&path] { return read_fallback_file(*path); };
  co_return co_await base::run_blocking(std::move(reading));
}

// A new key, persisted after every token sealed with an earlier one is gone.
asio::awaitable<TokenStoreResult<KeyMaterial>> make_new_key() {
  VESK_LOG_DEBUG(kTokenStoreLogTarget,
                 "Encryption key not found in secure store or fallback, generate new key and reset tokens");
  // Generated before anything is cleared: when the random source fails, the stored tokens are
  // still there.
  auto stored = generate_key_material();
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  // Clearing comes before persisting. The other way round, a failed clear would leave the new key
  // in the store beside tokens sealed with the old one, and the next load would find that key
  // usable and never clear them.
  auto cleared = co_await clear_user_tokens();
  if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  // Parsed before `stored` is moved away on the next line. The dereference relies on
  // generate_key_material answering 36 bytes, above the parser's minimum of 5.
  KeyMaterial material = *parse_key_material(*stored);
  auto persisted = co_await store_key_material(std::move(*stored), kEncryptionKeyName);
  if (!persisted) co_return std::unexpected(std::move(persisted.error()));
  co_return material;
}

// A higher counter that another process sharing the same key has persisted, taken over.
void take_persisted_counter(KeyMaterial& material, const std::optional<std::string>& persisted) {
  if (!persisted) return;
  const auto other = parse_key_material(*persisted);
  // Counters are comparable only under the same key, so a value with another key is ignored. With
  // 5 cached, a persisted 9 raises it to 9, while a persisted 3 leaves 5: the counter never goes
  // back.
  if (other && other->key == material.key && other->counter > material.counter) material.counter = other->counter;
}

// The value to persist, one past the one about to be used: 7 gives 8. At 4294967295 the sum would
// wrap to 0 and start the sequence again, so the highest counter ever handed out is 4294967294.
TokenStoreResult<uint32_t> next_counter(const KeyMaterial& material) {
  // Sealing two tokens under one counter would reuse a nonce: an exhausted counter seals nothing.
  if (material.counter == std::numeric_limits<uint32_t>::max()) {
    return std::unexpected(error_set::internal_from_text<error_set::TokenStoreError>("encryption key counter exhausted"));
  }
  return material.counter + 1;
}

// The key file's way of reserving. With 5 cached and 9 in the file, 9 is taken over, 10 is
// written, 9 is returned and 10 stays cached.
asio::awaitable<TokenStoreResult<uint32_t>> reserve_in_fallback_file(KeyMaterial& material) {
  auto locating = [] { return fallback_path_logged(kEncryptionKeyName, true); };
  auto path = co_await base::run_blocking(std::move(locating));
  if (!path) co_return std::unexpected(std::move(path.error()));
  // Held until the coroutine ends, over both the read and the write; released in between, two
  // holders of the same key could read one counter and both seal with it.
  auto lock = co_await lock_store_file(*path);
  if (!lock) co_return std::unexpected(std::move(lock.error()));
  auto reading = [&path] { return read_fallback_file(*path); };
  auto persisted = co_await base::run_blocking(std::move(reading));
  if (persisted) take_persisted_counter(material, *persisted);
  auto next = next_counter(material);
  if (!next) co_return std::unexpected(std::move(next.error()));
  auto writing = [&path, stored = prefix_counter(material.key, *next)] { return write_fallback_file(*path, stored); };
  auto written = co_await base::run_blocking(std::move(writing));
  if (!written) co_return std::unexpected(std::move(written.error()));
  // Reached only after the write succeeded, so no counter is handed out that the file does not
  // already lie beyond. After a failed write the cached counter is not advanced and the next call
  // tries the same value.
  co_return std::exchange(material.counter, *next);
}

}  // namespace

// Allocated once and never destroyed, so the mutex and the key stay usable by code that still runs
// while the process's static objects are torn down.
KeyCache& encryption_key_mutex() {
  static KeyCache* const cache = new KeyCache();
  return *cache;
}

// Shifting, rather than copying the integer's memory, makes the byte order the same on every
// machine: 258 becomes the bytes 02 01 00 00.
std::string prefix_counter(std::string_view bytes, uint32_t value) {
  std::string out;
  out.reserve(kCounterSize + bytes.size());
  for (size_t i = 0; i < kCounterSize; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  out += bytes;
  return out;
}

std::optional<KeyMaterial> parse_key_material(std::string_view stored) {
  if (stored.size() < kCounterSize + 1) return std::nullopt;
  uint32_t counter = 0;
  // The cast to an unsigned byte comes first: where char is signed, a byte of 0x80 or more would
  // otherwise be negative and could not stand for its counter bits. The bytes 02 01 00 00 give 2 +
  // 256 = 258.
  for (size_t i = 0; i < kCounterSize; ++i) counter |= uint32_t{static_cast<uint8_t>(stored[i])} << (8 * i);
  return KeyMaterial{std::string(stored.substr(kCounterSize)), counter};
}

TokenStoreResult<std::string> generate_key_material() {
  std::string key(kKeySize, '\0');
  size_t filled = 0;
  // getrandom may deliver fewer bytes than asked for, so the loop requests the remainder until all
  // 32 are filled; a call interrupted by a signal is simply repeated.
  while (filled < key.size()) {
    const ssize_t n = ::getrandom(key.data() + filled, key.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return std::unexpected(error_set::trace_error<error_set::TokenStoreError>(io_error_source(base::IoError::last_os_error().code)));
    }
    filled += static_cast<size_t>(n);
  }
  VESK_LOG_DEBUG(kTokenStoreLogTarget, "Generated new encryption key");
  // The first reservation therefore persists 2 and returns 1.
  return prefix_counter(key, 1);
}

TokenStoreResult<std::filesystem::path> fallback_secret_path(std::string_view name, bool create) {
  VESK_TRY(base, credential_base_path(create));
  return base / ("sec-" + std::string(name));
}

// A failed read is returned as an error and does not lead to a new key, since making one clears
// the stored tokens. Only an absent value, or one too short to parse, goes that way.
asio::awaitable<TokenStoreResult<KeyMaterial>> load_key_material() {
  auto value = co_await read_persisted_value();
  if (!value) co_return std::unexpected(std::move(value.error()));
  if (*value) {
    if (auto material = parse_key_material(**value)) co_return std::move(*material);
  }
  co_return co_await make_new_key();
}

// `stored` is owned by the coroutine, so a temporary may be passed; `name` is only a view and its
// text must outlive the await. With the secret store selected `name` is not used, as that store
// has a single entry, and a failed write is returned without trying the key file, unlike reading.
asio::awaitable<TokenStoreResult<void>> store_key_material(std::string stored, std::string_view name) {
  if (use_secure_store()) {
    auto entry = secure_store_entry();
    if (!entry) co_return std::unexpected(std::move(entry.error()));
    auto written = (*entry)->write(stored);
    if (!written) {
      VESK_LOG_WARN(kTokenStoreLogTarget, "{}", error_set::display_string(written.error()));
      co_return std::unexpected(error_set::trace_error<error_set::TokenStoreError>(std::move(written.error())));
    }
    co_return TokenStoreResult<void>{};
  }
  auto locating = [name] { return fallback_path_logged(name, true); };
  auto path = co_await base::run_blocking(std::move(locating));
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto lock = co_await lock_store_file(*path);
  if (!lock) co_return std::unexpected(std::move(lock.error()));
  auto writing = [&path, &stored] { return write_fallback_file(*path, stored); };
  co_return co_await base::run_blocking(std::move(writing));
}

asio::awaitable<TokenStoreResult<uint32_t>> reserve_key_counter(KeyMaterial& material) {
  if (!use_secure_store()) co_return co_await reserve_in_fallback_file(material);
  // An unreadable secret store gives none here, and the cached counter is then used as it is.
  take_persisted_counter(material, read_secure_store());
  auto next = next_counter(material);
  if (!next) co_return std::unexpected(std::move(next.error()));
  // Persisted before the counter is handed out: a process that stops after this line skips one
  // value, whereas the reverse order could use one twice.
  auto stored = co_await store_key_material(prefix_counter(material.key, *next), kEncryptionKeyName);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  co_return std::exchange(material.counter, *next);
}

}  // namespace vesk::credential
