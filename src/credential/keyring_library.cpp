/*
 * Defines the libkeyutils functions that the secret store calls, each passing its arguments
 * unchanged to the function of the same name in the library opened at run time. Callers use the
 * ordinary names from keyutils.h, but load_keyring_library must have succeeded first.
 */
#include "credential/keyring_library.h"

#include <keyutils.h>

#include "base/shared_library.h"
#include "library_sonames.h"

namespace vesk::credential {
namespace {

// The functions the secret store calls.
#define VESK_KEYRING_FUNCTIONS(X) \
  X(add_key)                      \
  X(keyctl_get_keyring_ID)        \
  X(keyctl_get_persistent)        \
  X(keyctl_read_alloc)            \
  X(keyctl_search)

// Each forwarding function below names a member of KeyringFunctions, so a new one needs its entry
// in the list as well.
VESK_LIBRARY_OPENED_WHEN_NEEDED(KeyringFunctions, VESK_KEYRING_FUNCTIONS, loaded_keyring_functions,
                                call_keyring_library, "libkeyutils", sonames::kLibkeyutils)

}  // namespace

std::expected<void, std::string> load_keyring_library() { return base::load_outcome(loaded_keyring_functions()); }

}  // namespace vesk::credential

// The forwarding functions, one per function of the list above. The secret store opens the library
// before it calls any of them.
using vesk::credential::call_keyring_library;
using vesk::credential::KeyringFunctions;

// Defined outside the namespace with exactly the prototype of keyutils.h, whose C linkage it takes
// on; a differing parameter list would declare another function and leave the callers' one
// undefined.
key_serial_t add_key(const char* type, const char* description, const void* payload, size_t plen,
                     key_serial_t ringid) {
  return call_keyring_library<&KeyringFunctions::add_key>(type, description, payload, plen, ringid);
}

key_serial_t keyctl_get_keyring_ID(key_serial_t id, int create) {
  return call_keyring_library<&KeyringFunctions::keyctl_get_keyring_ID>(id, create);
}

long keyctl_get_persistent(uid_t uid, key_serial_t id) {
  return call_keyring_library<&KeyringFunctions::keyctl_get_persistent>(uid, id);
}

// The buffer is allocated by the library and becomes the caller's to free.
int keyctl_read_alloc(key_serial_t id, void** buffer) {
  return call_keyring_library<&KeyringFunctions::keyctl_read_alloc>(id, buffer);
}

long keyctl_search(key_serial_t ringid, const char* type, const char* description, key_serial_t destringid) {
  return call_keyring_library<&KeyringFunctions::keyctl_search>(ringid, type, description, destringid);
}
