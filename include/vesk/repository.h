/* Repositories: create, clone, status, verification, configuration, metadata, instances and
 * maintenance.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_REPOSITORY_H
#define VESK_REPOSITORY_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"
#include "vesk/metadata.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Arguments of `vesk_repository_clone` and `vesk_repository_clone_async`. */
typedef struct VeskRepositoryCloneArgs {
  VeskStringView repository_url;       /**< URL of the repository to clone */
  VeskStringView revision;             /**< revision or branch to check out; empty: the default */
  VeskStringView view;                 /**< view to clone */
  uint8_t bare;                        /**< clone without writing the working tree */
  uint8_t virtually;                   /**< virtual clone; not supported on this platform */
  uint8_t direct_file_write;           /**< the repository's `direct_write` file option */
  uint8_t direct_file_io;              /**< the repository's `direct_io` file option */
  uint8_t padding0[4];
  VeskStringView layer;                /**< layer to clone */
  VeskStringView layer_metadata;       /**< layer metadata to match */
  VeskStringView prefetch;             /**< what to fetch ahead */
  uint8_t use_shared_store;            /**< use a shared store */
  uint8_t padding1[7];
  VeskStringView shared_store_path;    /**< shared store to use; empty: the configured default */
  uint8_t no_tracking;                 /**< do not track the clone as an instance */
  uint8_t padding2[7];
  VeskStringViewArray root_files;      /**< files to realize first */
  VeskStringViewArray dependency_tags; /**< dependency tags to follow for the root files */
  uint8_t dependency_recursive;        /**< follow dependencies recursively */
  uint8_t padding3[3];
  uint32_t dependency_depth_limit;     /**< depth limit of that walk */
} VeskRepositoryCloneArgs;

/** Arguments of `vesk_repository_config_get` and `vesk_repository_config_get_async`. */
typedef struct VeskRepositoryConfigGetArgs {
  VeskStringView key; /**< the configuration key to read */
} VeskRepositoryConfigGetArgs;

/** Arguments of `vesk_repository_create` and `vesk_repository_create_async`. */
typedef struct VeskRepositoryCreateArgs {
  VeskStringView repository_url;    /**< URL of the repository to create on the server */
  VeskStringView description;       /**< description of the new repository */
  VeskStringView id;                /**< id of the new repository */
  uint8_t use_shared_store;         /**< use a shared store */
  uint8_t padding0[7];
  VeskStringView shared_store_path; /**< shared store to use; empty: the configured default */
} VeskRepositoryCreateArgs;

/** Arguments of `vesk_repository_dump` and `vesk_repository_dump_async`. */
typedef struct VeskRepositoryDumpArgs {
  VeskStringView revision; /**< revision specifier whose state is dumped */
  VeskStringView path;     /**< path inside the state where the dump starts */
  uint64_t max_depth;      /**< depth limit of the dump */
} VeskRepositoryDumpArgs;

/** `vesk_repository_flush` and `vesk_repository_flush_async` take no arguments of their own: the
 *  record is never read and NULL may be passed. In C the type is left incomplete; C++ sees an empty
 *  struct. */
#ifdef __cplusplus
struct VeskRepositoryFlushArgs {};
#else
typedef struct VeskRepositoryFlushArgs VeskRepositoryFlushArgs;
#endif

/** `vesk_repository_gc` and `vesk_repository_gc_async` take no arguments of their own: the record
 *  is never read and NULL may be passed. In C the type is left incomplete; C++ sees an empty
 *  struct. */
#ifdef __cplusplus
struct VeskRepositoryGcArgs {};
#else
typedef struct VeskRepositoryGcArgs VeskRepositoryGcArgs;
#endif

/** Arguments of `vesk_repository_info` and `vesk_repository_info_async`. */
typedef struct VeskRepositoryInfoArgs {
  VeskStringView repository_url; /**< URL of the repository to report on */
} VeskRepositoryInfoArgs;

/** `vesk_repository_instance_list` and `vesk_repository_instance_list_async` take no arguments of
 *  their own: the record is never read and NULL may be passed. In C the type is left incomplete;
 *  C++ sees an empty struct. */
#ifdef __cplusplus
struct VeskRepositoryInstanceListArgs {};
#else
typedef struct VeskRepositoryInstanceListArgs VeskRepositoryInstanceListArgs;
#endif

/** `vesk_repository_instance_prune` and `vesk_repository_instance_prune_async` take no arguments of
 *  their own: the record is never read and NULL may be passed. In C the type is left incomplete;
 *  C++ sees an empty struct. */
#ifdef __cplusplus
struct VeskRepositoryInstancePruneArgs {};
#else
typedef struct VeskRepositoryInstancePruneArgs VeskRepositoryInstancePruneArgs;
#endif

/** Arguments of `vesk_repository_list` and `vesk_repository_list_async`. */
typedef struct VeskRepositoryListArgs {
  VeskStringView url; /**< the server whose repositories are listed */
} VeskRepositoryListArgs;

/** Arguments of `vesk_repository_metadata_clear` and `vesk_repository_metadata_clear_async`. */
typedef struct VeskRepositoryMetadataClearArgs {
  VeskStringViewArray keys; /**< the metadata keys to clear */
} VeskRepositoryMetadataClearArgs;

/** Arguments of `vesk_repository_metadata_get` and `vesk_repository_metadata_get_async`. */
typedef struct VeskRepositoryMetadataGetArgs {
  VeskStringView key; /**< the metadata key to read */
} VeskRepositoryMetadataGetArgs;

/** Arguments of `vesk_repository_metadata_set` and `vesk_repository_metadata_set_async`. */
typedef struct VeskRepositoryMetadataSetArgs {
  VeskStringViewArray keys;        /**< keys to set */
  VeskStringViewArray values;      /**< value of each key, as text */
  /** format of each value (VeskMetadataFormat); the three lists must be of equal length */
  VeskMetadataFormatArray formats;
} VeskRepositoryMetadataSetArgs;

/** `vesk_repository_release` and `vesk_repository_release_async` take no arguments of their own:
 *  the record is never read and NULL may be passed. In C the type is left incomplete; C++ sees an
 *  empty struct. */
#ifdef __cplusplus
struct VeskRepositoryReleaseArgs {};
#else
typedef struct VeskRepositoryReleaseArgs VeskRepositoryReleaseArgs;
#endif

/** Arguments of `vesk_repository_status` and `vesk_repository_status_async`. */
typedef struct VeskRepositoryStatusArgs {
  uint8_t staged;            /**< report staged changes */
  uint8_t scan;              /**< scan the working tree */
  uint8_t check_dirty;       /**< check the files marked dirty */
  uint8_t reset;             /**< reset while reporting */
  uint8_t sync_point;        /**< report the sync point */
  uint8_t revision_only;     /**< report the revision only */
  uint8_t count;             /**< report counts */
  uint8_t padding0[1];
  VeskStringViewArray paths; /**< paths to report on; empty: the whole working tree */
} VeskRepositoryStatusArgs;

/** Arguments of `vesk_repository_store_immutable_query` and `vesk_repository_store_immutable_query_async`. */
typedef struct VeskRepositoryStoreImmutableQueryArgs {
  VeskStringView address; /**< the address to query, in its text form */
  uint8_t recurse;        /**< query what the address refers to as well */
  uint8_t padding0[7];
} VeskRepositoryStoreImmutableQueryArgs;

/** `vesk_repository_update_path` and `vesk_repository_update_path_async` take no arguments of their
 *  own: the record is never read and NULL may be passed. In C the type is left incomplete; C++ sees
 *  an empty struct. */
#ifdef __cplusplus
struct VeskRepositoryUpdatePathArgs {};
#else
typedef struct VeskRepositoryUpdatePathArgs VeskRepositoryUpdatePathArgs;
#endif

/** Arguments of `vesk_repository_verify_state` and `vesk_repository_verify_state_async`. */
typedef struct VeskRepositoryVerifyStateArgs {
  VeskStringView path; /**< path whose stored state is verified */
  uint8_t heal;        /**< repair what the verification finds */
  uint8_t padding0[7];
} VeskRepositoryVerifyStateArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_REPOSITORY_H */
