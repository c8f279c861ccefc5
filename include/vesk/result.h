/* The result of an operation as the library reports it: the result code, the message and the trace
 * of call sites an error passed through. Everything here belongs to the library and lives only during
 * the callback. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_RESULT_H
#define VESK_RESULT_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** One call site of an error's trace (40 bytes). */
typedef struct VeskTraceEntry {
  VeskCString file;    /**< the source file of the call site, relative to the source tree */
  uint32_t line;       /**< its line */
  uint32_t column;     /**< its column */
  VeskCString message; /**< the context message of that step; absent (null, 0) when it has none */
} VeskTraceEntry;

/** The trace of an error, oldest call site first; `data` is never null. */
typedef struct VeskTraceEntryArray {
  const VeskTraceEntry* data; /**< first entry; never null */
  size_t len;                 /**< number of entries */
} VeskTraceEntryArray;

/** The result of one operation (40 bytes), carried by its event of type 2. */
typedef struct VeskCallResult {
  int32_t code;              /**< 0 success, -1 internal error, 1 to 48 the error kind */
  uint32_t padding0;
  VeskCString message;       /**< the result's message */
  VeskTraceEntryArray trace; /**< the error's trace; empty on success */
} VeskCallResult;

#ifdef __cplusplus
}
#endif

#endif /* VESK_RESULT_H */
