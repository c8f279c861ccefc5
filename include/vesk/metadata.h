/* Metadata of repositories, branches, revisions and files: the formats a caller gives with the values
 * it sets, and the entries the library reports (event type 3). Sizes and offsets are part of the
 * interface (checked in tests/abi). */
#ifndef VESK_METADATA_H
#define VESK_METADATA_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Format of a metadata value given as text (u32). Other values have no meaning. */
typedef uint32_t VeskMetadataFormat;
#define VESK_METADATA_FORMAT_BINARY 0u  /**< bytes: stored unchanged (for branches: the path of a file) */
#define VESK_METADATA_FORMAT_NUMERIC 1u /**< decimal text, stored as an unsigned 64-bit number */
#define VESK_METADATA_FORMAT_STRING 2u  /**< text, stored as text */

/** A list of metadata formats, one per value; the layout of VeskArray. */
typedef struct VeskMetadataFormatArray {
  const VeskMetadataFormat* data; /**< first element; null: an empty list */
  size_t len;                     /**< number of elements */
} VeskMetadataFormatArray;

/** Kind of the value of a reported metadata entry (u32). Kind 2 does not occur. */
typedef uint32_t VeskMetadataValueKind;
#define VESK_METADATA_VALUE_ADDRESS_WITH_ID 0u /**< `value.address_with_id` */
#define VESK_METADATA_VALUE_FLAG 1u            /**< `value.flag`: 1 or 0 */
#define VESK_METADATA_VALUE_ID 3u              /**< `value.id` */
#define VESK_METADATA_VALUE_ADDRESS 4u         /**< `value.address` */
#define VESK_METADATA_VALUE_NUMBER 5u          /**< `value.number` */
#define VESK_METADATA_VALUE_TEXT 6u            /**< `value.text`; absent when the stored text is not UTF-8 */

/** One metadata entry as the library reports it (72 bytes): the data of an event of type 3. The key
 *  and a text value belong to the library and live only during the callback. */
typedef struct VeskMetadataEntry {
  VeskCString key;            /**< the entry's key */
  VeskMetadataValueKind kind; /**< which member of `value` holds the value */
  uint32_t padding0;
  union {
    VeskAddressWithId address_with_id; /**< a content address with its id */
    uint8_t flag;                      /**< a yes/no value: 1 or 0 */
    VeskId id;                         /**< a 16-byte identifier */
    VeskAddress address;               /**< a content address */
    uint64_t number;                   /**< an unsigned number */
    VeskCString text;                  /**< a text */
    uint8_t bytes[48];                 /**< the value's bytes; those the kind does not use are undefined */
  } value;                             /**< the value, by `kind` */
} VeskMetadataEntry;

#ifdef __cplusplus
}
#endif

#endif /* VESK_METADATA_H */
