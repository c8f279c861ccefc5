/* Files: staging, dirty marking, diff, history, information, hash, dump, write, obliterate, reset
 * and file metadata.
 * Argument records of this family's operations. Strings are VeskStringView, flags are u8 (0 off,
 * anything else on). Both forms of an export copy the whole record before they return; the caller
 * may free or reuse it then. Sizes and offsets are part of the interface (checked in tests/abi). */
#ifndef VESK_FILE_H
#define VESK_FILE_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"
#include "vesk/metadata.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Values of VeskFileStageArgs.case_change; any other value makes such a path fail. */
#define VESK_CASE_CHANGE_KEEP 1u   /**< keep the repository's name and update the file system to match it */
#define VESK_CASE_CHANGE_RENAME 2u /**< rename the repository entry to match the file system */

/** Arguments of `vesk_file_diff` and `vesk_file_diff_async`. */
typedef struct VeskFileDiffArgs {
  VeskStringViewArray paths;        /**< paths to compare */
  VeskStringView source_revision;   /**< revision specifier of the source side */
  VeskStringView target_revision;   /**< revision specifier of the target side */
  uint8_t diff3;                    /**< diff3 form */
  uint8_t padding0[3];
  uint32_t context_lines;           /**< number of context lines of the text diff */
  uint8_t ignore_whitespace_eol;    /**< ignore whitespace at line ends */
  uint8_t ignore_whitespace_inline; /**< ignore whitespace inside lines */
  uint8_t padding1[6];
} VeskFileDiffArgs;

/** Arguments of `vesk_file_dirty` and `vesk_file_dirty_async`. */
typedef struct VeskFileDirtyArgs {
  VeskStringViewArray paths; /**< paths to mark dirty */
} VeskFileDirtyArgs;

/** Arguments of `vesk_file_dirty_copy` and `vesk_file_dirty_copy_async`. */
typedef struct VeskFileDirtyCopyArgs {
  VeskStringView from_path; /**< source path of the copy */
  VeskStringView to_path;   /**< destination path */
} VeskFileDirtyCopyArgs;

/** Arguments of `vesk_file_dirty_move` and `vesk_file_dirty_move_async`. */
typedef struct VeskFileDirtyMoveArgs {
  VeskStringView from_path; /**< source path of the move */
  VeskStringView to_path;   /**< destination path */
} VeskFileDirtyMoveArgs;

/** Arguments of `vesk_file_dump` and `vesk_file_dump_async`. */
typedef struct VeskFileDumpArgs {
  /** content address text of the data to dump: 64 hexadecimal digits, optionally "-" and a 32-digit id */
  VeskStringView address;
  VeskStringView path;    /**< path the operation applies to */
} VeskFileDumpArgs;

/** Arguments of `vesk_file_hash` and `vesk_file_hash_async`. */
typedef struct VeskFileHashArgs {
  VeskStringViewArray paths; /**< paths to hash */
} VeskFileHashArgs;

/** Arguments of `vesk_file_history` and `vesk_file_history_async`. */
typedef struct VeskFileHistoryArgs {
  VeskStringView path;     /**< the file whose history is walked */
  VeskStringView revision; /**< revision specifier to start from */
  VeskStringView branch;   /**< branch whose history is walked */
  uint32_t length;         /**< history length */
  uint32_t depth;          /**< history depth */
} VeskFileHistoryArgs;

/** Arguments of `vesk_file_info` and `vesk_file_info_async`. */
typedef struct VeskFileInfoArgs {
  VeskStringViewArray paths; /**< paths to report on */
  VeskStringView revision;   /**< revision specifier to report from */
  uint8_t local;             /**< report the local size */
  uint8_t filtered;          /**< report the filtered size */
  uint8_t padding0[6];
} VeskFileInfoArgs;

/** Arguments of `vesk_file_metadata_clear` and `vesk_file_metadata_clear_async`. */
typedef struct VeskFileMetadataClearArgs {
  VeskStringView path; /**< the file whose metadata is cleared */
} VeskFileMetadataClearArgs;

/** Arguments of `vesk_file_metadata_get` and `vesk_file_metadata_get_async`. */
typedef struct VeskFileMetadataGetArgs {
  VeskStringView revision; /**< revision specifier to read from */
  VeskStringView path;     /**< the file */
  VeskStringView key;      /**< the metadata key to read */
} VeskFileMetadataGetArgs;

/** Arguments of `vesk_file_metadata_list` and `vesk_file_metadata_list_async`. */
typedef struct VeskFileMetadataListArgs {
  VeskStringView path;     /**< the file */
  VeskStringView revision; /**< revision specifier to read from */
} VeskFileMetadataListArgs;

/** Arguments of `vesk_file_metadata_set` and `vesk_file_metadata_set_async`.
 *  `keys`, `values` and `formats` are parallel; their common length is the sum of `entries`, which
 *  has one count per path. */
typedef struct VeskFileMetadataSetArgs {
  VeskStringViewArray paths;       /**< paths whose metadata is set */
  VeskStringViewArray keys;        /**< all keys, grouped by path */
  VeskStringViewArray values;      /**< value of each key, as text */
  VeskMetadataFormatArray formats; /**< format of each value (VeskMetadataFormat) */
  /** one count per path: path i takes as many of the next key, value and format triples as the i-th count
   *  says, in order */
  VeskU32Array entries;
} VeskFileMetadataSetArgs;

/** Arguments of `vesk_file_obliterate` and `vesk_file_obliterate_async`. */
typedef struct VeskFileObliterateArgs {
  /** content address text of the data to obliterate: 64 hexadecimal digits, optionally "-" and a 32-digit
   *  id */
  VeskStringView address;
  VeskStringView path;    /**< path the operation applies to */
} VeskFileObliterateArgs;

/** Arguments of `vesk_file_reset` and `vesk_file_reset_async`. */
typedef struct VeskFileResetArgs {
  VeskStringViewArray paths; /**< paths to reset */
  VeskStringView revision;   /**< revision specifier to reset to */
  uint8_t purge;             /**< purge while resetting */
  uint8_t padding0[7];
} VeskFileResetArgs;

/** Arguments of `vesk_file_reset_to_last_merged` and `vesk_file_reset_to_last_merged_async`. */
typedef struct VeskFileResetToLastMergedArgs {
  VeskStringViewArray paths; /**< paths to reset */
  VeskStringView branch;     /**< branch whose last merge is the reset target */
  uint8_t purge;             /**< purge while resetting */
  uint8_t padding0[7];
} VeskFileResetToLastMergedArgs;

/** Arguments of `vesk_file_stage` and `vesk_file_stage_async`. */
typedef struct VeskFileStageArgs {
  VeskStringViewArray paths; /**< paths to stage */
  /** what to do with a working-tree name that differs from the repository's only in letter case:
   *  VESK_CASE_CHANGE_KEEP, VESK_CASE_CHANGE_RENAME, any other value fails */
  uint32_t case_change;
  uint8_t scan;              /**< scan while staging */
  uint8_t padding0[3];
} VeskFileStageArgs;

/** Arguments of `vesk_file_stage_merge` and `vesk_file_stage_merge_async`. */
typedef struct VeskFileStageMergeArgs {
  VeskStringViewArray paths; /**< paths to stage as merged */
} VeskFileStageMergeArgs;

/** Arguments of `vesk_file_stage_move` and `vesk_file_stage_move_async`. */
typedef struct VeskFileStageMoveArgs {
  VeskStringView from_path; /**< source path of the move */
  VeskStringView to_path;   /**< destination path */
} VeskFileStageMoveArgs;

/** Arguments of `vesk_file_unstage` and `vesk_file_unstage_async`. */
typedef struct VeskFileUnstageArgs {
  VeskStringViewArray paths; /**< paths to unstage */
} VeskFileUnstageArgs;

/** Arguments of `vesk_file_write` and `vesk_file_write_async`. */
typedef struct VeskFileWriteArgs {
  /** content address text of the data to write: 64 hexadecimal digits, optionally "-" and a 32-digit id */
  VeskStringView address;
  VeskStringView path;     /**< repository path to write */
  VeskStringView revision; /**< revision specifier to write from */
  VeskStringView output;   /**< output destination */
} VeskFileWriteArgs;

#ifdef __cplusplus
}
#endif

#endif /* VESK_FILE_H */
