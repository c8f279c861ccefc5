/* Layers: another repository's content placed at a path of this one.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_LAYER_H
#define VESK_LAYER_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Arguments of `vesk_layer_add` and `vesk_layer_add_async`. */
typedef struct VeskLayerAddArgs {
  VeskStringView target_path;       /**< where the layer is placed */
  /** the layer's source repository: its 16-byte id as 32 hexadecimal digits, or its name */
  VeskStringView source_repository;
  VeskStringView source_path;       /**< path inside the source repository */
  /** the metadata key by which source revisions are matched to revisions of this repository */
  VeskStringView metadata;
} VeskLayerAddArgs;

/** `vesk_layer_list` and `vesk_layer_list_async` take no arguments of their own: the record is
 *  never read and NULL may be passed. In C the type is left incomplete; C++ sees an empty struct. */
#ifdef __cplusplus
struct VeskLayerListArgs {};
#else
typedef struct VeskLayerListArgs VeskLayerListArgs;
#endif

/** Arguments of `vesk_layer_remove` and `vesk_layer_remove_async`. */
typedef struct VeskLayerRemoveArgs {
  VeskStringView target_path;       /**< the layer's place */
  VeskStringView source_repository; /**< the layer's source repository, as in `VeskLayerAddArgs` */
  uint8_t purge;                    /**< purge while removing */
  uint8_t padding0[7];
} VeskLayerRemoveArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_LAYER_H */
