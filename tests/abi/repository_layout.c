/* Layout of the repository records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

/* Compile-time assertions keep the repository argument records at known sizes, alignments and
   offsets. They generate no code, so a successful compile is the whole test. A deliberate change
   to a record needs its numbers here changed with it, including the offsets of the fields that
   follow the changed one. */
#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

CHECK_SIZE(VeskRepositoryCloneArgs, 176);
CHECK_ALIGN(VeskRepositoryCloneArgs, 8);
CHECK_OFFSET(VeskRepositoryCloneArgs, repository_url, 0);
CHECK_OFFSET(VeskRepositoryCloneArgs, revision, 16);
CHECK_OFFSET(VeskRepositoryCloneArgs, view, 32);
/* Four neighbouring fields start on consecutive bytes, 48 to 51. The next field, layer, starts at
   56, so the bytes between are a gap that callers building the record by hand must keep. */
CHECK_OFFSET(VeskRepositoryCloneArgs, bare, 48);
CHECK_OFFSET(VeskRepositoryCloneArgs, virtually, 49);
CHECK_OFFSET(VeskRepositoryCloneArgs, direct_file_write, 50);
CHECK_OFFSET(VeskRepositoryCloneArgs, direct_file_io, 51);
CHECK_OFFSET(VeskRepositoryCloneArgs, layer, 56);
CHECK_OFFSET(VeskRepositoryCloneArgs, layer_metadata, 72);
CHECK_OFFSET(VeskRepositoryCloneArgs, prefetch, 88);
/* The path that follows starts eight bytes later, at 112, although this field is followed by
   nothing else in that slot. no_tracking at 128 is spaced the same way before root_files at 136. */
CHECK_OFFSET(VeskRepositoryCloneArgs, use_shared_store, 104);
CHECK_OFFSET(VeskRepositoryCloneArgs, shared_store_path, 112);
CHECK_OFFSET(VeskRepositoryCloneArgs, no_tracking, 128);
CHECK_OFFSET(VeskRepositoryCloneArgs, root_files, 136);
CHECK_OFFSET(VeskRepositoryCloneArgs, dependency_tags, 152);
/* This field and the depth limit share the last eight bytes, at 168 and 172, so the record ends at
   172 + 4 = 176. */
CHECK_OFFSET(VeskRepositoryCloneArgs, dependency_recursive, 168);
CHECK_OFFSET(VeskRepositoryCloneArgs, dependency_depth_limit, 172);

CHECK_SIZE(VeskRepositoryConfigGetArgs, 16);
CHECK_ALIGN(VeskRepositoryConfigGetArgs, 8);
CHECK_OFFSET(VeskRepositoryConfigGetArgs, key, 0);

/* use_shared_store and shared_store_path are eight bytes apart, as in VeskRepositoryCloneArgs, but
   start at 48 instead of 104. */
CHECK_SIZE(VeskRepositoryCreateArgs, 72);
CHECK_ALIGN(VeskRepositoryCreateArgs, 8);
CHECK_OFFSET(VeskRepositoryCreateArgs, repository_url, 0);
CHECK_OFFSET(VeskRepositoryCreateArgs, description, 16);
CHECK_OFFSET(VeskRepositoryCreateArgs, id, 32);
CHECK_OFFSET(VeskRepositoryCreateArgs, use_shared_store, 48);
CHECK_OFFSET(VeskRepositoryCreateArgs, shared_store_path, 56);

CHECK_SIZE(VeskRepositoryDumpArgs, 40);
CHECK_ALIGN(VeskRepositoryDumpArgs, 8);
CHECK_OFFSET(VeskRepositoryDumpArgs, revision, 0);
CHECK_OFFSET(VeskRepositoryDumpArgs, path, 16);
CHECK_OFFSET(VeskRepositoryDumpArgs, max_depth, 32);

CHECK_SIZE(VeskRepositoryInfoArgs, 16);
CHECK_ALIGN(VeskRepositoryInfoArgs, 8);
CHECK_OFFSET(VeskRepositoryInfoArgs, repository_url, 0);

CHECK_SIZE(VeskRepositoryListArgs, 16);
CHECK_ALIGN(VeskRepositoryListArgs, 8);
CHECK_OFFSET(VeskRepositoryListArgs, url, 0);

CHECK_SIZE(VeskRepositoryMetadataClearArgs, 16);
CHECK_ALIGN(VeskRepositoryMetadataClearArgs, 8);
CHECK_OFFSET(VeskRepositoryMetadataClearArgs, keys, 0);

CHECK_SIZE(VeskRepositoryMetadataGetArgs, 16);
CHECK_ALIGN(VeskRepositoryMetadataGetArgs, 8);
CHECK_OFFSET(VeskRepositoryMetadataGetArgs, key, 0);

CHECK_SIZE(VeskRepositoryMetadataSetArgs, 48);
CHECK_ALIGN(VeskRepositoryMetadataSetArgs, 8);
CHECK_OFFSET(VeskRepositoryMetadataSetArgs, keys, 0);
CHECK_OFFSET(VeskRepositoryMetadataSetArgs, values, 16);
CHECK_OFFSET(VeskRepositoryMetadataSetArgs, formats, 32);

/* Seven small fields start on consecutive bytes from 0 to 6, and paths begins at 8. Reordering
   them would leave the size at 24, so the individual offsets are what protect their order. */
CHECK_SIZE(VeskRepositoryStatusArgs, 24);
CHECK_ALIGN(VeskRepositoryStatusArgs, 8);
CHECK_OFFSET(VeskRepositoryStatusArgs, staged, 0);
CHECK_OFFSET(VeskRepositoryStatusArgs, scan, 1);
CHECK_OFFSET(VeskRepositoryStatusArgs, check_dirty, 2);
CHECK_OFFSET(VeskRepositoryStatusArgs, reset, 3);
CHECK_OFFSET(VeskRepositoryStatusArgs, sync_point, 4);
CHECK_OFFSET(VeskRepositoryStatusArgs, revision_only, 5);
CHECK_OFFSET(VeskRepositoryStatusArgs, count, 6);
CHECK_OFFSET(VeskRepositoryStatusArgs, paths, 8);

CHECK_SIZE(VeskRepositoryStoreImmutableQueryArgs, 24);
CHECK_ALIGN(VeskRepositoryStoreImmutableQueryArgs, 8);
CHECK_OFFSET(VeskRepositoryStoreImmutableQueryArgs, address, 0);
CHECK_OFFSET(VeskRepositoryStoreImmutableQueryArgs, recurse, 16);

/* Same shape as VeskRepositoryStoreImmutableQueryArgs: a 16-byte field, then a small one at 16,
   rounded up from there to 24 by the alignment of 8. */
CHECK_SIZE(VeskRepositoryVerifyStateArgs, 24);
CHECK_ALIGN(VeskRepositoryVerifyStateArgs, 8);
CHECK_OFFSET(VeskRepositoryVerifyStateArgs, path, 0);
CHECK_OFFSET(VeskRepositoryVerifyStateArgs, heal, 16);
