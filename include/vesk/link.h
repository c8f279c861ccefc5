/* Links: another repository mounted at a path of this one and pinned to a revision.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_LINK_H
#define VESK_LINK_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Arguments of `vesk_link_add` and `vesk_link_add_async`. */
typedef struct VeskLinkAddArgs {
  VeskStringView link;        /**< the repository to link */
  VeskStringView link_path;   /**< the link path */
  VeskStringView source_path; /**< the source path */
  /** what the link is pinned to; turned into a revision of the linked repository by the link-pin resolver */
  VeskStringView pin;
  uint8_t disable_branching;  /**< branching of the linked repository disabled */
  uint8_t padding0[7];
} VeskLinkAddArgs;

/** `vesk_link_list` and `vesk_link_list_async` take no arguments of their own: the record is never
 *  read and NULL may be passed. In C the type is left incomplete; C++ sees an empty struct. */
#ifdef __cplusplus
struct VeskLinkListArgs {};
#else
typedef struct VeskLinkListArgs VeskLinkListArgs;
#endif

/** Arguments of `vesk_link_remove` and `vesk_link_remove_async`. */
typedef struct VeskLinkRemoveArgs {
  VeskStringView link_path; /**< path of the link to remove */
} VeskLinkRemoveArgs;

/** Arguments of `vesk_link_update` and `vesk_link_update_async`. */
typedef struct VeskLinkUpdateArgs {
  VeskStringView link_path; /**< path of the link to update */
  VeskStringView pin;       /**< the new pin, resolved like `pin` of `VeskLinkAddArgs` */
} VeskLinkUpdateArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_LINK_H */
