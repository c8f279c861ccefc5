/* Storage handles: direct access to content stores and key-value stores.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_STORAGE_H
#define VESK_STORAGE_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Kind of a key-value entry (u32). */
typedef uint32_t VeskKeyType;
#define VESK_KEY_TYPE_UNTYPED 0u
#define VESK_KEY_TYPE_BRANCH_METADATA 1u
#define VESK_KEY_TYPE_BRANCH_ID 2u
#define VESK_KEY_TYPE_BRANCH_LATEST_POINTER 3u
#define VESK_KEY_TYPE_REPOSITORY_METADATA 4u
#define VESK_KEY_TYPE_REPOSITORY_ID 5u
#define VESK_KEY_TYPE_INSTANCE 6u

/** Status of one storage item, as the item's result event reports it (u32). */
typedef uint32_t VeskStorageItemStatus;
#define VESK_STORAGE_ITEM_OK 0u
#define VESK_STORAGE_ITEM_INVALID 1u
#define VESK_STORAGE_ITEM_MISSING 2u
#define VESK_STORAGE_ITEM_FAILED 3u
#define VESK_STORAGE_ITEM_SLOW_DOWN 4u

/** A storage handle, as `vesk_storage_open` reports it in its event. */
typedef struct VeskStore {
  uint64_t handle_id; /**< the handle's number, as `vesk_storage_open` reported it */
} VeskStore;

/** The remote that a storage handle may reach. */
typedef struct VeskStorageRemoteConfig {
  VeskStringView remote_url; /**< URL of the remote */
} VeskStorageRemoteConfig;

/** Arguments of `vesk_storage_open` and `vesk_storage_open_async`.
 *  A non-empty `repository_path` requires `in_memory` 0 and an empty one `in_memory` 1;
 *  `has_remote_config` requires a non-empty `remote_config.remote_url`. */
typedef struct VeskStorageOpenArgs {
  /** repository whose stores the handle opens; empty for a handle on in-memory stores */
  VeskStringView repository_path;
  uint8_t in_memory;                     /**< open in-memory stores instead of a repository's */
  uint8_t padding0[7];
  VeskStorageRemoteConfig remote_config; /**< the remote the handle may reach */
  uint8_t has_remote_config;             /**< `remote_config` is given */
  uint8_t padding1[7];
  uint64_t cache_target_bytes;           /**< capacity target of the handle's local cache */
  uint64_t cache_target_fragments;       /**< fragment-count target of the handle's local cache */
} VeskStorageOpenArgs;

/** Arguments of `vesk_storage_close` and `vesk_storage_close_async`. */
typedef struct VeskStorageCloseArgs {
  VeskStore handle; /**< the handle to close */
} VeskStorageCloseArgs;

/** Arguments of `vesk_storage_flush` and `vesk_storage_flush_async`. */
typedef struct VeskStorageFlushArgs {
  VeskStore handle; /**< the handle whose stores are flushed */
} VeskStorageFlushArgs;

/** One item of `vesk_storage_get`. */
typedef struct VeskStorageGetItem {
  uint64_t id;               /**< number chosen by the caller, echoed in every event about this item */
  VeskId partition;          /**< the repository's 16-byte id the content belongs to; never all zero */
  VeskAddressWithId address; /**< address of the content, with its id */
  uint8_t streaming;         /**< deliver the content in chunks */
  uint8_t local_cache;       /**< keep fragments fetched from the remote in the local store */
  uint8_t padding0[6];
} VeskStorageGetItem;

/** A list of VeskStorageGetItem; the layout of VeskArray. */
typedef struct VeskStorageGetItemArray {
  const VeskStorageGetItem* data; /**< first item; null: an empty list */
  size_t len; /**< number of items */
} VeskStorageGetItemArray;

/** One item of `vesk_storage_get_file`. */
typedef struct VeskStorageGetFileItem {
  uint64_t id;               /**< number chosen by the caller, echoed in every event about this item */
  VeskId partition;          /**< the repository's 16-byte id the content belongs to; never all zero */
  VeskAddressWithId address; /**< address of the content, with its id */
  VeskStringView path;       /**< the file to write the content to */
  uint8_t local_cache;       /**< keep fragments fetched from the remote in the local store */
  uint8_t padding0[7];
} VeskStorageGetFileItem;

/** A list of VeskStorageGetFileItem; the layout of VeskArray. */
typedef struct VeskStorageGetFileItemArray {
  const VeskStorageGetFileItem* data; /**< first item; null: an empty list */
  size_t len; /**< number of items */
} VeskStorageGetFileItemArray;

/** One item of `vesk_storage_get_metadata`. */
typedef struct VeskStorageGetMetadataItem {
  uint64_t id;               /**< number chosen by the caller, echoed in every event about this item */
  VeskId partition;          /**< the repository's 16-byte id the content belongs to; never all zero */
  VeskAddressWithId address; /**< address of the content, with its id */
} VeskStorageGetMetadataItem;

/** A list of VeskStorageGetMetadataItem; the layout of VeskArray. */
typedef struct VeskStorageGetMetadataItemArray {
  const VeskStorageGetMetadataItem* data; /**< first item; null: an empty list */
  size_t len; /**< number of items */
} VeskStorageGetMetadataItemArray;

/** One item of `vesk_storage_put`. */
typedef struct VeskStoragePutItem {
  uint64_t id;               /**< number chosen by the caller, echoed in every event about this item */
  VeskId partition;          /**< the repository's 16-byte id the content belongs to; never all zero */
  VeskId context;            /**< 16-byte id that the stored content's address carries */
  /** the bytes to store; not copied: keep them valid until the call has finished */
  const uint8_t* data;
  uint64_t data_len;         /**< number of bytes at `data` */
  uint8_t remote_write;      /**< the write also reaches the remote */
  uint8_t write_flag;        /**< second option flag of the content store's write options */
  uint8_t padding0[6];
  uint64_t fixed_size_chunk; /**< cut the content into chunks of this size; 0: content-defined chunking */
} VeskStoragePutItem;

/** A list of VeskStoragePutItem; the layout of VeskArray. */
typedef struct VeskStoragePutItemArray {
  const VeskStoragePutItem* data; /**< first item; null: an empty list */
  size_t len; /**< number of items */
} VeskStoragePutItemArray;

/** One item of `vesk_storage_put_file`. */
typedef struct VeskStoragePutFileItem {
  uint64_t id;               /**< number chosen by the caller, echoed in every event about this item */
  VeskId partition;          /**< the repository's 16-byte id the content belongs to; never all zero */
  VeskId context;            /**< 16-byte id that the stored content's address carries */
  VeskStringView path;       /**< the file to read */
  uint8_t remote_write;      /**< the write also reaches the remote */
  uint8_t write_flag;        /**< second option flag of the content store's write options */
  uint8_t padding0[6];
  uint64_t fixed_size_chunk; /**< cut the content into chunks of this size; 0: content-defined chunking */
} VeskStoragePutFileItem;

/** A list of VeskStoragePutFileItem; the layout of VeskArray. */
typedef struct VeskStoragePutFileItemArray {
  const VeskStoragePutFileItem* data; /**< first item; null: an empty list */
  size_t len; /**< number of items */
} VeskStoragePutFileItemArray;

/** One item of `vesk_storage_upload`. */
typedef struct VeskStorageUploadItem {
  uint64_t id;               /**< number chosen by the caller, echoed in every event about this item */
  VeskId partition;          /**< the repository's 16-byte id the content belongs to; never all zero */
  VeskAddressWithId address; /**< address of the content, with its id */
} VeskStorageUploadItem;

/** A list of VeskStorageUploadItem; the layout of VeskArray. */
typedef struct VeskStorageUploadItemArray {
  const VeskStorageUploadItem* data; /**< first item; null: an empty list */
  size_t len; /**< number of items */
} VeskStorageUploadItemArray;

/** One item of `vesk_storage_obliterate`. */
typedef struct VeskStorageObliterateItem {
  uint64_t id;               /**< number chosen by the caller, echoed in every event about this item */
  VeskId partition;          /**< the repository's 16-byte id the content belongs to; never all zero */
  VeskAddressWithId address; /**< address of the content, with its id */
} VeskStorageObliterateItem;

/** A list of VeskStorageObliterateItem; the layout of VeskArray. */
typedef struct VeskStorageObliterateItemArray {
  const VeskStorageObliterateItem* data; /**< first item; null: an empty list */
  size_t len; /**< number of items */
} VeskStorageObliterateItemArray;

/** One item of `vesk_storage_copy`. */
typedef struct VeskStorageCopyItem {
  uint64_t id;                      /**< number chosen by the caller, echoed in every event about this item */
  VeskId source_partition;          /**< the partition to copy from */
  VeskId target_partition;          /**< the partition to copy into */
  VeskAddressWithId source_address; /**< address of the content to copy, with its id */
  VeskId target_context;            /**< 16-byte id that the copy's address carries */
} VeskStorageCopyItem;

/** A list of VeskStorageCopyItem; the layout of VeskArray. */
typedef struct VeskStorageCopyItemArray {
  const VeskStorageCopyItem* data; /**< first item; null: an empty list */
  size_t len; /**< number of items */
} VeskStorageCopyItemArray;

/** One item of `vesk_storage_mutable_list`. */
typedef struct VeskStorageMutableListItem {
  uint64_t id;          /**< number chosen by the caller, echoed in every event about this item */
  VeskId partition;     /**< the repository's 16-byte id the content belongs to; never all zero */
  VeskKeyType key_type; /**< the kind of entry (VeskKeyType) */
  uint8_t padding0[4];
} VeskStorageMutableListItem;

/** A list of VeskStorageMutableListItem; the layout of VeskArray. */
typedef struct VeskStorageMutableListItemArray {
  const VeskStorageMutableListItem* data; /**< first item; null: an empty list */
  size_t len; /**< number of items */
} VeskStorageMutableListItemArray;

/** One item of `vesk_storage_mutable_load`. */
typedef struct VeskStorageMutableLoadItem {
  uint64_t id;          /**< number chosen by the caller, echoed in every event about this item */
  VeskId partition;     /**< the repository's 16-byte id the content belongs to; never all zero */
  VeskAddress key;      /**< the 32-byte key of the entry */
  VeskKeyType key_type; /**< the kind of entry (VeskKeyType) */
  uint8_t padding0[4];
} VeskStorageMutableLoadItem;

/** A list of VeskStorageMutableLoadItem; the layout of VeskArray. */
typedef struct VeskStorageMutableLoadItemArray {
  const VeskStorageMutableLoadItem* data; /**< first item; null: an empty list */
  size_t len; /**< number of items */
} VeskStorageMutableLoadItemArray;

/** One item of `vesk_storage_mutable_store`. */
typedef struct VeskStorageMutableStoreItem {
  uint64_t id;          /**< number chosen by the caller, echoed in every event about this item */
  VeskId partition;     /**< the repository's 16-byte id the content belongs to; never all zero */
  VeskAddress key;      /**< the 32-byte key of the entry */
  VeskAddress value;    /**< value to store */
  VeskKeyType key_type; /**< the kind of entry (VeskKeyType) */
  uint8_t padding0[4];
} VeskStorageMutableStoreItem;

/** A list of VeskStorageMutableStoreItem; the layout of VeskArray. */
typedef struct VeskStorageMutableStoreItemArray {
  const VeskStorageMutableStoreItem* data; /**< first item; null: an empty list */
  size_t len; /**< number of items */
} VeskStorageMutableStoreItemArray;

/** One item of `vesk_storage_mutable_compare_and_swap`. */
typedef struct VeskStorageMutableCompareAndSwapItem {
  uint64_t id;          /**< number chosen by the caller, echoed in every event about this item */
  VeskId partition;     /**< the repository's 16-byte id the content belongs to; never all zero */
  VeskAddress key;      /**< the 32-byte key of the entry */
  VeskAddress expected; /**< the value the entry must hold for the swap to happen */
  VeskAddress value;    /**< value to store when the current one equals `expected` */
  VeskKeyType key_type; /**< the kind of entry (VeskKeyType) */
  uint8_t padding0[4];
} VeskStorageMutableCompareAndSwapItem;

/** A list of VeskStorageMutableCompareAndSwapItem; the layout of VeskArray. */
typedef struct VeskStorageMutableCompareAndSwapItemArray {
  const VeskStorageMutableCompareAndSwapItem* data; /**< first item; null: an empty list */
  size_t len; /**< number of items */
} VeskStorageMutableCompareAndSwapItemArray;

/** Arguments of `vesk_storage_get` and `vesk_storage_get_async`. */
typedef struct VeskStorageGetArgs {
  VeskStore handle;              /**< the open storage handle */
  VeskStorageGetItemArray items; /**< the items; a null `data` is an empty list */
} VeskStorageGetArgs;

/** Arguments of `vesk_storage_get_file` and `vesk_storage_get_file_async`. */
typedef struct VeskStorageGetFileArgs {
  VeskStore handle;                  /**< the open storage handle */
  VeskStorageGetFileItemArray items; /**< the items; a null `data` is an empty list */
} VeskStorageGetFileArgs;

/** Arguments of `vesk_storage_get_metadata` and `vesk_storage_get_metadata_async`. */
typedef struct VeskStorageGetMetadataArgs {
  VeskStore handle;                      /**< the open storage handle */
  VeskStorageGetMetadataItemArray items; /**< the items; a null `data` is an empty list */
} VeskStorageGetMetadataArgs;

/** Arguments of `vesk_storage_put` and `vesk_storage_put_async`.
 *  The bytes each item points to are not copied: they must stay valid until the call has finished. */
typedef struct VeskStoragePutArgs {
  VeskStore handle;              /**< the open storage handle */
  VeskStoragePutItemArray items; /**< the items; a null `data` is an empty list */
} VeskStoragePutArgs;

/** Arguments of `vesk_storage_put_file` and `vesk_storage_put_file_async`. */
typedef struct VeskStoragePutFileArgs {
  VeskStore handle;                  /**< the open storage handle */
  VeskStoragePutFileItemArray items; /**< the items; a null `data` is an empty list */
} VeskStoragePutFileArgs;

/** Arguments of `vesk_storage_upload` and `vesk_storage_upload_async`. */
typedef struct VeskStorageUploadArgs {
  VeskStore handle;                 /**< the open storage handle */
  VeskStorageUploadItemArray items; /**< the items; a null `data` is an empty list */
} VeskStorageUploadArgs;

/** Arguments of `vesk_storage_obliterate` and `vesk_storage_obliterate_async`. */
typedef struct VeskStorageObliterateArgs {
  VeskStore handle;                     /**< the open storage handle */
  VeskStorageObliterateItemArray items; /**< the items; a null `data` is an empty list */
} VeskStorageObliterateArgs;

/** Arguments of `vesk_storage_copy` and `vesk_storage_copy_async`. */
typedef struct VeskStorageCopyArgs {
  VeskStore handle;               /**< the open storage handle */
  VeskStorageCopyItemArray items; /**< the items; a null `data` is an empty list */
} VeskStorageCopyArgs;

/** Arguments of `vesk_storage_mutable_list` and `vesk_storage_mutable_list_async`. */
typedef struct VeskStorageMutableListArgs {
  VeskStore handle;                      /**< the open storage handle */
  VeskStorageMutableListItemArray items; /**< the items; a null `data` is an empty list */
} VeskStorageMutableListArgs;

/** Arguments of `vesk_storage_mutable_load` and `vesk_storage_mutable_load_async`. */
typedef struct VeskStorageMutableLoadArgs {
  VeskStore handle;                      /**< the open storage handle */
  VeskStorageMutableLoadItemArray items; /**< the items; a null `data` is an empty list */
} VeskStorageMutableLoadArgs;

/** Arguments of `vesk_storage_mutable_store` and `vesk_storage_mutable_store_async`. */
typedef struct VeskStorageMutableStoreArgs {
  VeskStore handle;                       /**< the open storage handle */
  VeskStorageMutableStoreItemArray items; /**< the items; a null `data` is an empty list */
} VeskStorageMutableStoreArgs;

/** Arguments of `vesk_storage_mutable_compare_and_swap` and `vesk_storage_mutable_compare_and_swap_async`. */
typedef struct VeskStorageMutableCompareAndSwapArgs {
  VeskStore handle;                                /**< the open storage handle */
  VeskStorageMutableCompareAndSwapItemArray items; /**< the items; a null `data` is an empty list */
} VeskStorageMutableCompareAndSwapArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_STORAGE_H */
