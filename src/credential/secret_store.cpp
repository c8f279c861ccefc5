/*
 * Keeps one secret in a kernel keyring and decides whether that store or the key file is in use.
 * The first request for the entry opens the library, picks a keyring and builds the entry; its
 * outcome, good or bad, is kept for the rest of the process. Reads and writes then go straight to
 * the kernel through the shared entry.
 */
#include "credential/secret_store.h"

#include <keyutils.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "base/log/log.h"
#include "credential/keyring_library.h"
#include "error_set/debug_record.h"
#include "error_set/debug_text.h"

namespace vesk::credential {
namespace {

constexpr const char* kKeyType = "user";
constexpr std::string_view kServiceIdentifier = "com.vesk.token-store";
constexpr std::string_view kAccount = "identity";

// Filled by make_entry under `made` and unchanged afterwards, which is why it is read without a
// lock.
struct EntrySlot {
  std::shared_ptr<const SecretStoreEntry> entry;
  // Why there is no entry when the keyring library could not be opened.
  std::string load_failure;
  std::once_flag made;
};

// Never destroyed, so the entry can still be reached during process exit.
EntrySlot& entry_slot() {
  static EntrySlot* const slot = new EntrySlot();
  return *slot;
}

// The keyring that holds the entry: the user's persistent keyring (kept across logins), else the
// user keyring.
std::expected<key_serial_t, SecretStoreError> entry_keyring() {
  // The -1 stands for the calling user. The persistent keyring is linked into the process keyring,
  // through which this process gains possession of it.
  const long persistent = keyctl_get_persistent(-1, KEY_SPEC_PROCESS_KEYRING);
  if (persistent >= 0) return static_cast<key_serial_t>(persistent);
  const key_serial_t user = keyctl_get_keyring_ID(KEY_SPEC_USER_KEYRING, 1);
  if (user < 0) return std::unexpected(SecretStoreError("open keyring", errno));
  return user;
}

// Must open the library before entry_keyring, whose calls are forwarded to it. On either failure
// `entry` stays null; only a failed opening leaves a text in `load_failure`.
void make_entry(EntrySlot& slot) {
  if (auto loaded = load_keyring_library(); !loaded) {
    VESK_LOG_WARN(kTokenStoreLogTarget, "{}", loaded.error());
    slot.load_failure = std::move(loaded.error());
    return;
  }
  auto keyring = entry_keyring();
  if (!keyring) {
    VESK_LOG_WARN(kTokenStoreLogTarget, "{}", error_set::display_string(keyring.error()));
    return;
  }
  std::string description(kServiceIdentifier);
  description += ':';
  description += kAccount;
  slot.entry = std::make_shared<const SecretStoreEntry>(*keyring, std::move(description));
}

}  // namespace

void SecretStoreError::write_debug(std::string& out) const {
  error_set::DebugRecord record(out, "SecretStoreError");
  error_set::append_debug_quoted(record.field("operation"), operation_);
  record.number("errno", static_cast<uint64_t>(error_number_));
  record.finish();
}

void SecretStoreError::write_display(std::string& out) const {
  out += "secret store: ";
  out += operation_;
  out += ": ";
  out += std::strerror(error_number_);
}

std::expected<std::string, SecretStoreError> SecretStoreEntry::read() const {
  // The final 0 means that the key found is not linked into a further keyring.
  const key_serial_t key = keyctl_search(keyring_, kKeyType, description_.c_str(), 0);
  if (key < 0) return std::unexpected(SecretStoreError("find entry", errno));
  void* buffer = nullptr;
  const long size = keyctl_read_alloc(key, &buffer);
  if (size < 0) return std::unexpected(SecretStoreError("read entry", errno));
  // Copied by length, not as a C string: the stored form holds zero bytes, as a counter of 1 is 01
  // 00 00 00.
  std::string secret(static_cast<const char*>(buffer), static_cast<size_t>(size));
  // Wiped before it is freed, so that the secret does not linger in released memory;
  // explicit_bzero is used because a plain memset there may be optimised away.
  explicit_bzero(buffer, static_cast<size_t>(size));
  std::free(buffer);
  return secret;
}

// Adding a "user" key whose description already exists in the keyring replaces its payload, so the
// first write and later ones are the same call.
std::expected<void, SecretStoreError> SecretStoreEntry::write(std::string_view secret) const {
  if (add_key(kKeyType, description_.c_str(), secret.data(), secret.size(), keyring_) < 0) {
    return std::unexpected(SecretStoreError("write entry", errno));
  }
  return {};
}

// Only the exact text "fallback" selects the key file; an unset, empty or different value keeps
// the secret store. The variable is read anew on each call.
bool use_secure_store() {
  const char* value = std::getenv("VESK_AUTH_STORE");
  return value == nullptr || std::string_view(value) != "fallback";
}

TokenStoreResult<std::shared_ptr<const SecretStoreEntry>> secure_store_entry() {
  EntrySlot& slot = entry_slot();
  std::call_once(slot.made, [&slot] { make_entry(slot); });
  if (!slot.entry) {
    // An empty `load_failure` means that the library opened but no keyring was available; that
    // cause was logged in make_entry and the caller gets the general text.
    const std::string_view reason =
        slot.load_failure.empty() ? std::string_view("no secret store entry") : std::string_view(slot.load_failure);
    return std::unexpected(error_set::internal_from_text<error_set::TokenStoreError>(reason));
  }
  return slot.entry;
}

}  // namespace vesk::credential
