/* Layout of the storage records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

/* Holds the storage interface to a fixed layout at compile time. Most operations use three records
   that build on each other: an item describing one request, an array record with data and len, and
   an argument record that joins a store handle with such an array. Item sizes matter beyond the
   single record, because the size is also the distance between neighbouring elements in an array.
   Handle, open, close and flush records are checked first, then the items with their arrays, then
   the argument records. */
#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

/* A store handle is a record with one eight-byte field, the same size as VeskRevisionTree. */
CHECK_SIZE(VeskStore, 8);
CHECK_ALIGN(VeskStore, 8);
CHECK_OFFSET(VeskStore, handle_id, 0);

CHECK_SIZE(VeskStorageRemoteConfig, 16);
CHECK_ALIGN(VeskStorageRemoteConfig, 8);
CHECK_OFFSET(VeskStorageRemoteConfig, remote_url, 0);

/* remote_config has the 16 bytes from 24 to 40, which is the size of VeskStorageRemoteConfig.
   has_remote_config comes after it as a separate field, and the two cache targets take eight bytes
   each at the end. */
CHECK_SIZE(VeskStorageOpenArgs, 64);
CHECK_ALIGN(VeskStorageOpenArgs, 8);
CHECK_OFFSET(VeskStorageOpenArgs, repository_path, 0);
CHECK_OFFSET(VeskStorageOpenArgs, in_memory, 16);
CHECK_OFFSET(VeskStorageOpenArgs, remote_config, 24);
CHECK_OFFSET(VeskStorageOpenArgs, has_remote_config, 40);
CHECK_OFFSET(VeskStorageOpenArgs, cache_target_bytes, 48);
CHECK_OFFSET(VeskStorageOpenArgs, cache_target_fragments, 56);

CHECK_SIZE(VeskStorageCloseArgs, 8);
CHECK_ALIGN(VeskStorageCloseArgs, 8);
CHECK_OFFSET(VeskStorageCloseArgs, handle, 0);

CHECK_SIZE(VeskStorageFlushArgs, 8);
CHECK_ALIGN(VeskStorageFlushArgs, 8);
CHECK_OFFSET(VeskStorageFlushArgs, handle, 0);

/* id and partition take 8 and 16 bytes, so address starts at 24. It is 48 bytes wide and ends at
   72, where the two small fields begin. Many of the items below open with this same prefix. */
CHECK_SIZE(VeskStorageGetItem, 80);
CHECK_ALIGN(VeskStorageGetItem, 8);
CHECK_OFFSET(VeskStorageGetItem, id, 0);
CHECK_OFFSET(VeskStorageGetItem, partition, 8);
CHECK_OFFSET(VeskStorageGetItem, address, 24);
CHECK_OFFSET(VeskStorageGetItem, streaming, 72);
CHECK_OFFSET(VeskStorageGetItem, local_cache, 73);
/* The array record is 16 bytes whatever the item size is: data in the first eight, len in the last
   eight. */
CHECK_SIZE(VeskStorageGetItemArray, 16);
CHECK_OFFSET(VeskStorageGetItemArray, data, 0);
CHECK_OFFSET(VeskStorageGetItemArray, len, 8);

/* The path is placed at 72, straight after address, which pushes local_cache to 88 instead of 73
   as in VeskStorageGetItem. */
CHECK_SIZE(VeskStorageGetFileItem, 96);
CHECK_ALIGN(VeskStorageGetFileItem, 8);
CHECK_OFFSET(VeskStorageGetFileItem, id, 0);
CHECK_OFFSET(VeskStorageGetFileItem, partition, 8);
CHECK_OFFSET(VeskStorageGetFileItem, address, 24);
CHECK_OFFSET(VeskStorageGetFileItem, path, 72);
CHECK_OFFSET(VeskStorageGetFileItem, local_cache, 88);
CHECK_SIZE(VeskStorageGetFileItemArray, 16);
CHECK_OFFSET(VeskStorageGetFileItemArray, data, 0);
CHECK_OFFSET(VeskStorageGetFileItemArray, len, 8);

/* Only the common prefix: the 48-byte address ends the item at 24 + 48 = 72. */
CHECK_SIZE(VeskStorageGetMetadataItem, 72);
CHECK_ALIGN(VeskStorageGetMetadataItem, 8);
CHECK_OFFSET(VeskStorageGetMetadataItem, id, 0);
CHECK_OFFSET(VeskStorageGetMetadataItem, partition, 8);
CHECK_OFFSET(VeskStorageGetMetadataItem, address, 24);
CHECK_SIZE(VeskStorageGetMetadataItemArray, 16);
CHECK_OFFSET(VeskStorageGetMetadataItemArray, data, 0);
CHECK_OFFSET(VeskStorageGetMetadataItemArray, len, 8);

/* A put item has a 16-byte context at 24 where the get items have a 48-byte address. remote_write
   and write_flag are neighbouring bytes at 56 and 57, and fixed_size_chunk starts at 64, after a
   gap. */
CHECK_SIZE(VeskStoragePutItem, 72);
CHECK_ALIGN(VeskStoragePutItem, 8);
CHECK_OFFSET(VeskStoragePutItem, id, 0);
CHECK_OFFSET(VeskStoragePutItem, partition, 8);
CHECK_OFFSET(VeskStoragePutItem, context, 24);
CHECK_OFFSET(VeskStoragePutItem, data, 40);
CHECK_OFFSET(VeskStoragePutItem, data_len, 48);
CHECK_OFFSET(VeskStoragePutItem, remote_write, 56);
CHECK_OFFSET(VeskStoragePutItem, write_flag, 57);
CHECK_OFFSET(VeskStoragePutItem, fixed_size_chunk, 64);
CHECK_SIZE(VeskStoragePutItemArray, 16);
CHECK_OFFSET(VeskStoragePutItemArray, data, 0);
CHECK_OFFSET(VeskStoragePutItemArray, len, 8);

/* path fills the 16 bytes from 40 to 56 that data and data_len share in VeskStoragePutItem, so the
   remaining fields and the total size agree between the two. */
CHECK_SIZE(VeskStoragePutFileItem, 72);
CHECK_ALIGN(VeskStoragePutFileItem, 8);
CHECK_OFFSET(VeskStoragePutFileItem, id, 0);
CHECK_OFFSET(VeskStoragePutFileItem, partition, 8);
CHECK_OFFSET(VeskStoragePutFileItem, context, 24);
CHECK_OFFSET(VeskStoragePutFileItem, path, 40);
CHECK_OFFSET(VeskStoragePutFileItem, remote_write, 56);
CHECK_OFFSET(VeskStoragePutFileItem, write_flag, 57);
CHECK_OFFSET(VeskStoragePutFileItem, fixed_size_chunk, 64);
CHECK_SIZE(VeskStoragePutFileItemArray, 16);
CHECK_OFFSET(VeskStoragePutFileItemArray, data, 0);
CHECK_OFFSET(VeskStoragePutFileItemArray, len, 8);

CHECK_SIZE(VeskStorageUploadItem, 72);
CHECK_ALIGN(VeskStorageUploadItem, 8);
CHECK_OFFSET(VeskStorageUploadItem, id, 0);
CHECK_OFFSET(VeskStorageUploadItem, partition, 8);
CHECK_OFFSET(VeskStorageUploadItem, address, 24);
CHECK_SIZE(VeskStorageUploadItemArray, 16);
CHECK_OFFSET(VeskStorageUploadItemArray, data, 0);
CHECK_OFFSET(VeskStorageUploadItemArray, len, 8);

/* Same layout as the metadata and upload items, yet checked separately because it is a distinct
   type. */
CHECK_SIZE(VeskStorageObliterateItem, 72);
CHECK_ALIGN(VeskStorageObliterateItem, 8);
CHECK_OFFSET(VeskStorageObliterateItem, id, 0);
CHECK_OFFSET(VeskStorageObliterateItem, partition, 8);
CHECK_OFFSET(VeskStorageObliterateItem, address, 24);
CHECK_SIZE(VeskStorageObliterateItemArray, 16);
CHECK_OFFSET(VeskStorageObliterateItemArray, data, 0);
CHECK_OFFSET(VeskStorageObliterateItemArray, len, 8);

/* The source is given by partition and a full 48-byte address, the target by partition and a
   16-byte context only. With two partitions in front, source_address starts at 40 and ends at 88,
   and the context closes the record at 104. */
CHECK_SIZE(VeskStorageCopyItem, 104);
CHECK_ALIGN(VeskStorageCopyItem, 8);
CHECK_OFFSET(VeskStorageCopyItem, id, 0);
CHECK_OFFSET(VeskStorageCopyItem, source_partition, 8);
CHECK_OFFSET(VeskStorageCopyItem, target_partition, 24);
CHECK_OFFSET(VeskStorageCopyItem, source_address, 40);
CHECK_OFFSET(VeskStorageCopyItem, target_context, 88);
CHECK_SIZE(VeskStorageCopyItemArray, 16);
CHECK_OFFSET(VeskStorageCopyItemArray, data, 0);
CHECK_OFFSET(VeskStorageCopyItemArray, len, 8);

/* key_type is the last field in all four mutable items. It moves back by 32 bytes for each 32-byte
   field added before it: 24 here, then 56, 88 and 120. */
CHECK_SIZE(VeskStorageMutableListItem, 32);
CHECK_ALIGN(VeskStorageMutableListItem, 8);
CHECK_OFFSET(VeskStorageMutableListItem, id, 0);
CHECK_OFFSET(VeskStorageMutableListItem, partition, 8);
CHECK_OFFSET(VeskStorageMutableListItem, key_type, 24);
CHECK_SIZE(VeskStorageMutableListItemArray, 16);
CHECK_OFFSET(VeskStorageMutableListItemArray, data, 0);
CHECK_OFFSET(VeskStorageMutableListItemArray, len, 8);

CHECK_SIZE(VeskStorageMutableLoadItem, 64);
CHECK_ALIGN(VeskStorageMutableLoadItem, 8);
CHECK_OFFSET(VeskStorageMutableLoadItem, id, 0);
CHECK_OFFSET(VeskStorageMutableLoadItem, partition, 8);
CHECK_OFFSET(VeskStorageMutableLoadItem, key, 24);
CHECK_OFFSET(VeskStorageMutableLoadItem, key_type, 56);
CHECK_SIZE(VeskStorageMutableLoadItemArray, 16);
CHECK_OFFSET(VeskStorageMutableLoadItemArray, data, 0);
CHECK_OFFSET(VeskStorageMutableLoadItemArray, len, 8);

CHECK_SIZE(VeskStorageMutableStoreItem, 96);
CHECK_ALIGN(VeskStorageMutableStoreItem, 8);
CHECK_OFFSET(VeskStorageMutableStoreItem, id, 0);
CHECK_OFFSET(VeskStorageMutableStoreItem, partition, 8);
CHECK_OFFSET(VeskStorageMutableStoreItem, key, 24);
CHECK_OFFSET(VeskStorageMutableStoreItem, value, 56);
CHECK_OFFSET(VeskStorageMutableStoreItem, key_type, 88);
CHECK_SIZE(VeskStorageMutableStoreItemArray, 16);
CHECK_OFFSET(VeskStorageMutableStoreItemArray, data, 0);
CHECK_OFFSET(VeskStorageMutableStoreItemArray, len, 8);

/* expected stands before value, and both are 32 bytes wide. Exchanging them would keep the size at
   128 and reverse the meaning of the two, so the offset checks guard the order. value is at 88
   here, not at 56 as in VeskStorageMutableStoreItem. */
CHECK_SIZE(VeskStorageMutableCompareAndSwapItem, 128);
CHECK_ALIGN(VeskStorageMutableCompareAndSwapItem, 8);
CHECK_OFFSET(VeskStorageMutableCompareAndSwapItem, id, 0);
CHECK_OFFSET(VeskStorageMutableCompareAndSwapItem, partition, 8);
CHECK_OFFSET(VeskStorageMutableCompareAndSwapItem, key, 24);
CHECK_OFFSET(VeskStorageMutableCompareAndSwapItem, expected, 56);
CHECK_OFFSET(VeskStorageMutableCompareAndSwapItem, value, 88);
CHECK_OFFSET(VeskStorageMutableCompareAndSwapItem, key_type, 120);
CHECK_SIZE(VeskStorageMutableCompareAndSwapItemArray, 16);
CHECK_OFFSET(VeskStorageMutableCompareAndSwapItemArray, data, 0);
CHECK_OFFSET(VeskStorageMutableCompareAndSwapItemArray, len, 8);

/* This and the argument records after it share one shape: an eight-byte handle, then items from 8
   to 24, which is the 16 bytes of an array record. A change to the array layout would therefore
   show up in these records too. */
CHECK_SIZE(VeskStorageGetArgs, 24);
CHECK_ALIGN(VeskStorageGetArgs, 8);
CHECK_OFFSET(VeskStorageGetArgs, handle, 0);
CHECK_OFFSET(VeskStorageGetArgs, items, 8);

CHECK_SIZE(VeskStorageGetFileArgs, 24);
CHECK_ALIGN(VeskStorageGetFileArgs, 8);
CHECK_OFFSET(VeskStorageGetFileArgs, handle, 0);
CHECK_OFFSET(VeskStorageGetFileArgs, items, 8);

CHECK_SIZE(VeskStorageGetMetadataArgs, 24);
CHECK_ALIGN(VeskStorageGetMetadataArgs, 8);
CHECK_OFFSET(VeskStorageGetMetadataArgs, handle, 0);
CHECK_OFFSET(VeskStorageGetMetadataArgs, items, 8);

CHECK_SIZE(VeskStoragePutArgs, 24);
CHECK_ALIGN(VeskStoragePutArgs, 8);
CHECK_OFFSET(VeskStoragePutArgs, handle, 0);
CHECK_OFFSET(VeskStoragePutArgs, items, 8);

CHECK_SIZE(VeskStoragePutFileArgs, 24);
CHECK_ALIGN(VeskStoragePutFileArgs, 8);
CHECK_OFFSET(VeskStoragePutFileArgs, handle, 0);
CHECK_OFFSET(VeskStoragePutFileArgs, items, 8);

CHECK_SIZE(VeskStorageUploadArgs, 24);
CHECK_ALIGN(VeskStorageUploadArgs, 8);
CHECK_OFFSET(VeskStorageUploadArgs, handle, 0);
CHECK_OFFSET(VeskStorageUploadArgs, items, 8);

CHECK_SIZE(VeskStorageObliterateArgs, 24);
CHECK_ALIGN(VeskStorageObliterateArgs, 8);
CHECK_OFFSET(VeskStorageObliterateArgs, handle, 0);
CHECK_OFFSET(VeskStorageObliterateArgs, items, 8);

CHECK_SIZE(VeskStorageCopyArgs, 24);
CHECK_ALIGN(VeskStorageCopyArgs, 8);
CHECK_OFFSET(VeskStorageCopyArgs, handle, 0);
CHECK_OFFSET(VeskStorageCopyArgs, items, 8);

CHECK_SIZE(VeskStorageMutableListArgs, 24);
CHECK_ALIGN(VeskStorageMutableListArgs, 8);
CHECK_OFFSET(VeskStorageMutableListArgs, handle, 0);
CHECK_OFFSET(VeskStorageMutableListArgs, items, 8);

CHECK_SIZE(VeskStorageMutableLoadArgs, 24);
CHECK_ALIGN(VeskStorageMutableLoadArgs, 8);
CHECK_OFFSET(VeskStorageMutableLoadArgs, handle, 0);
CHECK_OFFSET(VeskStorageMutableLoadArgs, items, 8);

CHECK_SIZE(VeskStorageMutableStoreArgs, 24);
CHECK_ALIGN(VeskStorageMutableStoreArgs, 8);
CHECK_OFFSET(VeskStorageMutableStoreArgs, handle, 0);
CHECK_OFFSET(VeskStorageMutableStoreArgs, items, 8);

/* The item is 128 bytes, the largest here, but the argument record stays at 24 because the items
   are reached through data and len. */
CHECK_SIZE(VeskStorageMutableCompareAndSwapArgs, 24);
CHECK_ALIGN(VeskStorageMutableCompareAndSwapArgs, 8);
CHECK_OFFSET(VeskStorageMutableCompareAndSwapArgs, handle, 0);
CHECK_OFFSET(VeskStorageMutableCompareAndSwapArgs, items, 8);
