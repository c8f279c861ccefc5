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

/* The exports of this family: each blocking form returns the call's result code; each _async
 * form returns at once (see VeskCommonArgs for the calling convention). */

/** Adds a layer. */
VESK_EXPORT int32_t vesk_layer_add(const VeskCommonArgs* common, const VeskLayerAddArgs* args,
                                   void* context, VeskCallback callback);
/** The asynchronous form of vesk_layer_add. */
VESK_EXPORT void vesk_layer_add_async(const VeskCommonArgs* common, const VeskLayerAddArgs* args,
                                      void* context, VeskCallback callback);

/** Lists the layers. The record is not read: NULL may be passed. */
VESK_EXPORT int32_t vesk_layer_list(const VeskCommonArgs* common, const VeskLayerListArgs* args,
                                    void* context, VeskCallback callback);
/** The asynchronous form of vesk_layer_list. */
VESK_EXPORT void vesk_layer_list_async(const VeskCommonArgs* common, const VeskLayerListArgs* args,
                                       void* context, VeskCallback callback);

/** Removes a layer. */
VESK_EXPORT int32_t vesk_layer_remove(const VeskCommonArgs* common, const VeskLayerRemoveArgs* args,
                                      void* context, VeskCallback callback);
/** The asynchronous form of vesk_layer_remove. */
VESK_EXPORT void vesk_layer_remove_async(const VeskCommonArgs* common,
                                         const VeskLayerRemoveArgs* args, void* context,
                                         VeskCallback callback);

#ifdef __cplusplus
}
#endif

#endif /* VESK_LAYER_H */
