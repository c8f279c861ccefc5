/* Layout of the file records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

/* Holds the argument records of the file operations to a fixed binary layout while compiling.
   Size, alignment and offsets are asserted separately because each catches changes that the others
   miss: swapping two fields of equal width keeps the size but moves the offsets. A failed
   assertion prints the record name, and the field name for an offset, taken from the macro
   arguments. */
#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
/* The stringized pieces join into one message, for example "VeskFileDiffArgs.diff3 offset". The
   macro has no closing semicolon, so each use supplies it. */
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

/* The small fields share the last 16 bytes: diff3 and context_lines have four bytes each at 48 and
   52, then the two whitespace fields sit on neighbouring bytes at 56 and 57. The rest is rounding
   up to 64. */
CHECK_SIZE(VeskFileDiffArgs, 64);
CHECK_ALIGN(VeskFileDiffArgs, 8);
CHECK_OFFSET(VeskFileDiffArgs, paths, 0);
CHECK_OFFSET(VeskFileDiffArgs, source_revision, 16);
CHECK_OFFSET(VeskFileDiffArgs, target_revision, 32);
CHECK_OFFSET(VeskFileDiffArgs, diff3, 48);
CHECK_OFFSET(VeskFileDiffArgs, context_lines, 52);
CHECK_OFFSET(VeskFileDiffArgs, ignore_whitespace_eol, 56);
CHECK_OFFSET(VeskFileDiffArgs, ignore_whitespace_inline, 57);

CHECK_SIZE(VeskFileDirtyArgs, 16);
CHECK_ALIGN(VeskFileDirtyArgs, 8);
CHECK_OFFSET(VeskFileDirtyArgs, paths, 0);

/* Both paths take 16 bytes, so exchanging them would still give 32. Only the offset checks keep
   the source path ahead of the destination. */
CHECK_SIZE(VeskFileDirtyCopyArgs, 32);
CHECK_ALIGN(VeskFileDirtyCopyArgs, 8);
CHECK_OFFSET(VeskFileDirtyCopyArgs, from_path, 0);
CHECK_OFFSET(VeskFileDirtyCopyArgs, to_path, 16);

CHECK_SIZE(VeskFileDirtyMoveArgs, 32);
CHECK_ALIGN(VeskFileDirtyMoveArgs, 8);
CHECK_OFFSET(VeskFileDirtyMoveArgs, from_path, 0);
CHECK_OFFSET(VeskFileDirtyMoveArgs, to_path, 16);

CHECK_SIZE(VeskFileDumpArgs, 32);
CHECK_ALIGN(VeskFileDumpArgs, 8);
CHECK_OFFSET(VeskFileDumpArgs, address, 0);
CHECK_OFFSET(VeskFileDumpArgs, path, 16);

CHECK_SIZE(VeskFileHashArgs, 16);
CHECK_ALIGN(VeskFileHashArgs, 8);
CHECK_OFFSET(VeskFileHashArgs, paths, 0);

/* length and depth share one eight-byte slot, at 48 and 52, which brings the record to exactly 56. */
CHECK_SIZE(VeskFileHistoryArgs, 56);
CHECK_ALIGN(VeskFileHistoryArgs, 8);
CHECK_OFFSET(VeskFileHistoryArgs, path, 0);
CHECK_OFFSET(VeskFileHistoryArgs, revision, 16);
CHECK_OFFSET(VeskFileHistoryArgs, branch, 32);
CHECK_OFFSET(VeskFileHistoryArgs, length, 48);
CHECK_OFFSET(VeskFileHistoryArgs, depth, 52);

CHECK_SIZE(VeskFileInfoArgs, 40);
CHECK_ALIGN(VeskFileInfoArgs, 8);
CHECK_OFFSET(VeskFileInfoArgs, paths, 0);
CHECK_OFFSET(VeskFileInfoArgs, revision, 16);
CHECK_OFFSET(VeskFileInfoArgs, local, 32);
CHECK_OFFSET(VeskFileInfoArgs, filtered, 33);

CHECK_SIZE(VeskFileMetadataClearArgs, 16);
CHECK_ALIGN(VeskFileMetadataClearArgs, 8);
CHECK_OFFSET(VeskFileMetadataClearArgs, path, 0);

/* revision comes before path here, while VeskFileMetadataListArgs puts path first, so positional
   initializers cannot be carried from one to the other. */
CHECK_SIZE(VeskFileMetadataGetArgs, 48);
CHECK_ALIGN(VeskFileMetadataGetArgs, 8);
CHECK_OFFSET(VeskFileMetadataGetArgs, revision, 0);
CHECK_OFFSET(VeskFileMetadataGetArgs, path, 16);
CHECK_OFFSET(VeskFileMetadataGetArgs, key, 32);

CHECK_SIZE(VeskFileMetadataListArgs, 32);
CHECK_ALIGN(VeskFileMetadataListArgs, 8);
CHECK_OFFSET(VeskFileMetadataListArgs, path, 0);
CHECK_OFFSET(VeskFileMetadataListArgs, revision, 16);

/* Five fields of 16 bytes each fill the record without a gap: 5 * 16 = 80. */
CHECK_SIZE(VeskFileMetadataSetArgs, 80);
CHECK_ALIGN(VeskFileMetadataSetArgs, 8);
CHECK_OFFSET(VeskFileMetadataSetArgs, paths, 0);
CHECK_OFFSET(VeskFileMetadataSetArgs, keys, 16);
CHECK_OFFSET(VeskFileMetadataSetArgs, values, 32);
CHECK_OFFSET(VeskFileMetadataSetArgs, formats, 48);
CHECK_OFFSET(VeskFileMetadataSetArgs, entries, 64);

CHECK_SIZE(VeskFileObliterateArgs, 32);
CHECK_ALIGN(VeskFileObliterateArgs, 8);
CHECK_OFFSET(VeskFileObliterateArgs, address, 0);
CHECK_OFFSET(VeskFileObliterateArgs, path, 16);

CHECK_SIZE(VeskFileResetArgs, 40);
CHECK_ALIGN(VeskFileResetArgs, 8);
CHECK_OFFSET(VeskFileResetArgs, paths, 0);
CHECK_OFFSET(VeskFileResetArgs, revision, 16);
CHECK_OFFSET(VeskFileResetArgs, purge, 32);

/* Same shape as VeskFileResetArgs, with branch in the slot that holds revision there. */
CHECK_SIZE(VeskFileResetToLastMergedArgs, 40);
CHECK_ALIGN(VeskFileResetToLastMergedArgs, 8);
CHECK_OFFSET(VeskFileResetToLastMergedArgs, paths, 0);
CHECK_OFFSET(VeskFileResetToLastMergedArgs, branch, 16);
CHECK_OFFSET(VeskFileResetToLastMergedArgs, purge, 32);

CHECK_SIZE(VeskFileStageArgs, 24);
CHECK_ALIGN(VeskFileStageArgs, 8);
CHECK_OFFSET(VeskFileStageArgs, paths, 0);
CHECK_OFFSET(VeskFileStageArgs, case_change, 16);
CHECK_OFFSET(VeskFileStageArgs, scan, 20);

CHECK_SIZE(VeskFileStageMergeArgs, 16);
CHECK_ALIGN(VeskFileStageMergeArgs, 8);
CHECK_OFFSET(VeskFileStageMergeArgs, paths, 0);

CHECK_SIZE(VeskFileStageMoveArgs, 32);
CHECK_ALIGN(VeskFileStageMoveArgs, 8);
CHECK_OFFSET(VeskFileStageMoveArgs, from_path, 0);
CHECK_OFFSET(VeskFileStageMoveArgs, to_path, 16);

CHECK_SIZE(VeskFileUnstageArgs, 16);
CHECK_ALIGN(VeskFileUnstageArgs, 8);
CHECK_OFFSET(VeskFileUnstageArgs, paths, 0);

/* Begins with the same address and path offsets as VeskFileDumpArgs and adds two more 16-byte
   fields, giving 4 * 16 = 64. */
CHECK_SIZE(VeskFileWriteArgs, 64);
CHECK_ALIGN(VeskFileWriteArgs, 8);
CHECK_OFFSET(VeskFileWriteArgs, address, 0);
CHECK_OFFSET(VeskFileWriteArgs, path, 16);
CHECK_OFFSET(VeskFileWriteArgs, revision, 32);
CHECK_OFFSET(VeskFileWriteArgs, output, 48);
