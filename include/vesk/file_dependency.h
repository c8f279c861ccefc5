/* File dependencies: the graph of files that other files depend on, with tags.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_FILE_DEPENDENCY_H
#define VESK_FILE_DEPENDENCY_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Arguments of `vesk_file_dependency_add` and `vesk_file_dependency_add_async`.
 *  `dependencies` holds `dep_counts[i]` entries for path i in turn; `tags` holds `tag_counts[j]`
 *  entries for dependency j in turn. `tag_counts` may be empty, and must be when `dep_counts` is. */
typedef struct VeskFileDependencyAddArgs {
  VeskStringViewArray paths;        /**< paths that get dependencies */
  VeskStringViewArray dependencies; /**< the dependencies, grouped by path */
  VeskStringViewArray tags;         /**< the tags, grouped by dependency */
  VeskU32Array dep_counts;          /**< dependencies per path */
  VeskU32Array tag_counts;          /**< tags per dependency */
  uint8_t force;                    /**< force the addition */
  uint8_t padding0[7];
} VeskFileDependencyAddArgs;

/** Arguments of `vesk_file_dependency_list` and `vesk_file_dependency_list_async`. */
typedef struct VeskFileDependencyListArgs {
  VeskStringViewArray paths; /**< paths whose dependencies are listed */
  VeskStringView revision;   /**< revision specifier to list from */
  uint8_t recursive;         /**< follow dependencies recursively */
  uint8_t reverse;           /**< list dependents instead of dependencies */
  uint8_t padding0[6];
  VeskStringViewArray tags;  /**< tags to select */
  uint32_t depth_limit;      /**< limit of the recursion depth */
  uint8_t padding1[4];
} VeskFileDependencyListArgs;

/** Arguments of `vesk_file_dependency_remove` and `vesk_file_dependency_remove_async`.
 *  Laid out as the first five fields of VeskFileDependencyAddArgs; 80 bytes, nothing after
 *  `tag_counts` is read. */
typedef struct VeskFileDependencyRemoveArgs {
  VeskStringViewArray paths;        /**< paths that get dependencies */
  VeskStringViewArray dependencies; /**< the dependencies, grouped by path */
  VeskStringViewArray tags;         /**< the tags, grouped by dependency */
  VeskU32Array dep_counts;          /**< dependencies per path */
  VeskU32Array tag_counts;          /**< tags per dependency */
} VeskFileDependencyRemoveArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_FILE_DEPENDENCY_H */
