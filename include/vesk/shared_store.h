/* Shared stores: a content store that several repositories on one machine use as a common cache.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_SHARED_STORE_H
#define VESK_SHARED_STORE_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Arguments of `vesk_shared_store_create` and `vesk_shared_store_create_async`. */
typedef struct VeskSharedStoreCreateArgs {
  VeskStringView remote_url; /**< remote the shared store serves */
  VeskStringView path;       /**< directory of the shared store */
  uint8_t make_default;      /**< make it the default shared store */
  uint8_t padding0[7];
} VeskSharedStoreCreateArgs;

/** `vesk_shared_store_info` and `vesk_shared_store_info_async` take no arguments of their own: the
 *  record is never read and NULL may be passed. In C the type is left incomplete; C++ sees an empty
 *  struct. */
#ifdef __cplusplus
struct VeskSharedStoreInfoArgs {};
#else
typedef struct VeskSharedStoreInfoArgs VeskSharedStoreInfoArgs;
#endif

/** Arguments of `vesk_shared_store_set_use_automatically` and `vesk_shared_store_set_use_automatically_async`. */
typedef struct VeskSharedStoreSetUseAutomaticallyArgs {
  uint8_t enabled;     /**< whether new repositories use the shared store */
  uint8_t padding0[7];
} VeskSharedStoreSetUseAutomaticallyArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_SHARED_STORE_H */
