// The operating system's secret store as the token store uses it: one entry per user (on Linux a
// "user" key of the kernel's key retention service, in the user's persistent keyring when the
// kernel has one, else in the user keyring), read and written whole. `VESK_AUTH_STORE=fallback`
// selects a plain key file instead (see key_material.h). The entry handle is made once per process
// and is safe to use from any thread.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "credential/token_store_error.h"
#include "error_set/error_object.h"

namespace vesk::credential {

// A failure of the secret store: the operation and the system's reason. Never holds a secret.
class SecretStoreError final : public error_set::ErrorObject {
 public:
  SecretStoreError(std::string_view operation, int error_number)
      : operation_(operation), error_number_(error_number) {}
  void write_debug(std::string& out) const override;
  void write_display(std::string& out) const override;
  error_set::ErrorTypeId type_id() const override { return error_set::type_id_of<SecretStoreError>(); }
  int error_number() const { return error_number_; }

 private:
  std::string_view operation_;
  int error_number_;
};

class SecretStoreEntry {
 public:
  SecretStoreEntry(int keyring, std::string description)
      : keyring_(keyring), description_(std::move(description)) {}
  // The stored secret; fails for a missing entry too.
  std::expected<std::string, SecretStoreError> read() const;
  std::expected<void, SecretStoreError> write(std::string_view secret) const;

 private:
  int keyring_;
  std::string description_;
};

// False only when `VESK_AUTH_STORE` is exactly "fallback" (read at every call).
bool use_secure_store();

// The process's entry for the token store's key ("com.vesk.token-store", account "identity");
// made on the first call. A failure to make it is logged once and stays for the process.
TokenStoreResult<std::shared_ptr<const SecretStoreEntry>> secure_store_entry();

}  // namespace vesk::credential
