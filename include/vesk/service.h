/* The service process that operations can be handed to.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_SERVICE_H
#define VESK_SERVICE_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** `vesk_service_start` and `vesk_service_start_async` take no arguments of their own: the record
 *  is never read and NULL may be passed. In C the type is left incomplete; C++ sees an empty
 *  struct. */
#ifdef __cplusplus
struct VeskServiceStartArgs {};
#else
typedef struct VeskServiceStartArgs VeskServiceStartArgs;
#endif

/** Arguments of `vesk_service_stop` and `vesk_service_stop_async`. */
typedef struct VeskServiceStopArgs {
  uint8_t stop_flag;   /**< handed to the service; not used on this platform */
  uint8_t padding0[7];
} VeskServiceStopArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_SERVICE_H */
