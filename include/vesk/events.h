/* Events: the type numbers an operation sends to its callback, and the records of the event data
 * that every call shares (error report, result, metadata entry, log record, end) or whose layout is
 * fixed here. An event's data starts at offset 8 of the VeskEvent; read it through a pointer to its
 * record, e.g. `(const VeskLogEventData*)event->data.bytes`. Everything an event points to belongs
 * to the library and lives only during the callback: copy what you keep. Events of one call arrive
 * in the order they were sent; a type the caller does not know can be ignored. */
#ifndef VESK_EVENTS_H
#define VESK_EVENTS_H

#include <stddef.h>
#include <stdint.h>

#include "vesk/common.h"
#include "vesk/metadata.h"
#include "vesk/result.h"
#include "vesk/revision_tree.h"
#include "vesk/storage.h"

#ifdef __cplusplus
extern "C" {
#endif

/** Event types (the `type` of a VeskEvent). Where an operation sends a run of numbers, FIRST and LAST
 *  name the run's ends; the operation's own documentation gives the steps between. Numbers not listed
 *  are sent by no operation. */
typedef enum VeskEventType {
  VESK_EVENT_ERROR = 1,           /**< an error that is not the call's result: VeskErrorEventData */
  VESK_EVENT_RESULT = 2,          /**< the call's result, once per call: VeskResultEventData */
  VESK_EVENT_METADATA_ENTRY = 3,  /**< one metadata entry of a get or list: VeskMetadataEntry */
  VESK_EVENT_LOG = 4,             /**< a log record written during the call: VeskLogEventData */
  VESK_EVENT_END = 5,             /**< the call's last event, once per call: VeskEndEventData */
  VESK_EVENT_AUTH_LOGIN_ADDRESS = 7, /**< interactive login: the authentication address, a VeskCString */
  VESK_EVENT_AUTH_USER_INFO = 8,  /**< user information: VeskAuthUserInfoEventData */
  VESK_EVENT_AUTH_USER_TOKEN = 9, /**< a stored user token's claims: VeskAuthUserTokenEventData */
  VESK_EVENT_AUTH_IDENTITY = 10,  /**< one stored identity: VeskAuthIdentityEventData */
  VESK_EVENT_BRANCH_CREATE = 11,  /**< a branch was created, also when a push recreates it on the server */
  VESK_EVENT_INSTANCE = 12,       /**< one repository instance (revision sync, instance listing) */
  VESK_EVENT_BRANCH_ARCHIVE = 13, /**< a branch record was removed */
  VESK_EVENT_BRANCH_LIST_BEGIN = 14,  /**< branch list begins: VeskBranchListBeginEventData */
  VESK_EVENT_BRANCH_LIST_ENTRY = 15,  /**< one branch: VeskBranchListEntryEventData */
  VESK_EVENT_BRANCH_LIST_END = 16,    /**< branch list ends: VeskBranchListEndEventData */
  VESK_EVENT_BRANCH_INFO = 19,        /**< branch information */
  VESK_EVENT_BRANCH_DIFF_BEGIN = 20,  /**< branch diff begins: VeskZeroEventData */
  VESK_EVENT_BRANCH_DIFF_CHANGE_COUNT = 21,   /**< number of changes that follow: VeskCountEventData */
  VESK_EVENT_BRANCH_DIFF_CHANGE = 22,         /**< one change: VeskBranchDiffItem */
  VESK_EVENT_BRANCH_DIFF_CHANGE_END = 23,     /**< end of the changes: VeskZeroEventData */
  VESK_EVENT_BRANCH_DIFF_CONFLICT_COUNT = 24, /**< number of conflicting pairs that follow: VeskCountEventData */
  VESK_EVENT_BRANCH_DIFF_CONFLICT = 25,       /**< one conflicting pair of changes: VeskBranchDiffConflictEventData */
  VESK_EVENT_BRANCH_DIFF_CONFLICT_END = 26,   /**< end of the conflicting pairs: VeskZeroEventData */
  VESK_EVENT_BRANCH_DIFF_END = 27,            /**< branch diff ends: VeskZeroEventData */
  VESK_EVENT_LINK_MERGE_FIRST = 29,           /**< merge of linked repositories and merge start: link merge steps */
  VESK_EVENT_LINK_MERGE_LAST = 30,
  VESK_EVENT_BRANCH_MERGE_INTO_FIRST = 33,    /**< merge into: its steps and one event per merged file */
  VESK_EVENT_BRANCH_MERGE_INTO_LAST = 41,
  VESK_EVENT_BRANCH_MERGE_START_FIRST = 44,   /**< merge preparation: merge start steps */
  VESK_EVENT_BRANCH_MERGE_START_LAST = 45,
  VESK_EVENT_REVISION_REVERT_START_FIRST = 55, /**< revert start steps */
  VESK_EVENT_REVISION_REVERT_START_LAST = 56,
  VESK_EVENT_MERGE_ABORT_FIRST = 57,          /**< merge and revert abort steps */
  VESK_EVENT_MERGE_ABORT_LAST = 58,
  VESK_EVENT_MERGE_CONFLICT = 59,             /**< a merge conflict was marked */
  VESK_EVENT_MERGE_RESOLVED = 60,             /**< a conflicting path was resolved */
  VESK_EVENT_LINK_MERGE_STEP = 61,            /**< a linked repository's merge step */
  VESK_EVENT_UNRESOLVE_FIRST = 62,            /**< a merge or revert conflict path was unresolved */
  VESK_EVENT_UNRESOLVE_LAST = 63,
  VESK_EVENT_BRANCH_PUSH_FIRST = 65,          /**< push steps: states, fragments, branch head, recreation */
  VESK_EVENT_BRANCH_PUSH_LAST = 75,
  VESK_EVENT_BRANCH_RESET = 76,               /**< a branch reset is done */
  VESK_EVENT_BRANCH_SWITCH_FIRST = 77,        /**< switch steps: VeskBranchSwitchEventData */
  VESK_EVENT_BRANCH_SWITCH_LAST = 78,
  VESK_EVENT_BRANCH_PROTECTION = 79,          /**< a branch's protection changed */
  VESK_EVENT_FILE_INFO = 80,                  /**< file information */
  VESK_EVENT_FILE_DIFF = 81,                  /**< one file difference */
  VESK_EVENT_FILE_HASH = 82,                  /**< one file hash */
  VESK_EVENT_FILE_HISTORY = 83,               /**< one file history entry */
  VESK_EVENT_FILE_WRITE = 84,                 /**< one file written */
  VESK_EVENT_FILE_OBLITERATE = 85,            /**< one address obliterated */
  VESK_EVENT_FILE_DUMP = 86,                  /**< dump output */
  VESK_EVENT_FILE_DEPENDENCY_ADD_FIRST = 87,  /**< dependency add steps */
  VESK_EVENT_FILE_DEPENDENCY_ADD_LAST = 89,
  VESK_EVENT_FILE_DEPENDENCY_REMOVE_FIRST = 90, /**< dependency remove steps */
  VESK_EVENT_FILE_DEPENDENCY_REMOVE_LAST = 92,
  VESK_EVENT_FILE_DEPENDENCY_LIST_FIRST = 93, /**< dependency list: begin, entries, end */
  VESK_EVENT_FILE_DEPENDENCY_LIST_LAST = 97,
  VESK_EVENT_FILE_RESET_FIRST = 98,           /**< file reset steps and summary */
  VESK_EVENT_FILE_RESET_LAST = 100,
  VESK_EVENT_FILE_RESET_PATH = 101,           /**< one path reset to a state */
  VESK_EVENT_PATH_FILTERED = 102,             /**< a path matched a filter: VeskPathFilteredEventData */
  VESK_EVENT_FILE_STAGE_FIRST = 103,          /**< staging: begin, entries, end */
  VESK_EVENT_FILE_STAGE_LAST = 106,
  VESK_EVENT_FILE_STAGE_NODE = 107,           /**< one file staged: VeskStageNodeEventData */
  VESK_EVENT_FILE_UNSTAGE_FIRST = 108,        /**< unstaging: begin, revision, progress, end */
  VESK_EVENT_FILE_UNSTAGE_LAST = 111,
  VESK_EVENT_FILE_UNSTAGE_PATH = 112,         /**< one path unstaged */
  VESK_EVENT_UPLOAD_FINISHED = 113,           /**< one upload of a commit finished: VeskUploadFinishedEventData */
  VESK_EVENT_LAYER_ADD = 114,                 /**< a layer was added */
  VESK_EVENT_LAYER_LIST_ENTRY = 115,          /**< one layer */
  VESK_EVENT_LAYER_REMOVE = 116,              /**< a layer was removed */
  VESK_EVENT_LINK_CHANGE = 118,               /**< a link was added, updated or removed */
  VESK_EVENT_LINK_LIST_ENTRY = 119,           /**< one link */
  VESK_EVENT_LOCK_FILE_ACQUIRE_FIRST = 120,   /**< locks acquired */
  VESK_EVENT_LOCK_FILE_ACQUIRE_LAST = 121,
  VESK_EVENT_LOCK_FILE_STATUS_BEGIN = 122,    /**< lock status begins */
  VESK_EVENT_LOCK_FILE_STATUS_ENTRY = 123,    /**< one lock status entry */
  VESK_EVENT_LOCK_FILE_QUERY_BEGIN = 124,     /**< lock query begins */
  VESK_EVENT_LOCK_FILE_QUERY_ENTRY = 125,     /**< one lock query entry */
  VESK_EVENT_LOCK_FILE_RELEASE_FIRST = 126,   /**< locks released */
  VESK_EVENT_LOCK_FILE_RELEASE_LAST = 127,
  VESK_EVENT_FILE_METADATA_CLEAR = 128,       /**< file metadata cleared */
  VESK_EVENT_REVISION_METADATA_CLEAR = 129,   /**< revision metadata cleared */
  VESK_EVENT_PATH_CHANGED = 130,              /**< a path asked about is not there: VeskPathEventData */
  VESK_EVENT_REPOSITORY_CREATE = 131,         /**< a repository was created: VeskRepositoryCreateEventData */
  VESK_EVENT_CLONE_BEGIN = 132,               /**< clone begins (clone, link add): VeskCloneBeginEventData */
  VESK_EVENT_CLONE_PROGRESS = 133,            /**< clone progress: VeskCloneProgressEventData */
  VESK_EVENT_CLONE_END = 134,                 /**< clone ends (clone, link add): VeskCloneEndEventData */
  VESK_EVENT_CLONE_DEPENDENCY_FIRST = 135,    /**< clone dependency and root-file steps */
  VESK_EVENT_CLONE_DEPENDENCY_FOUND = 136,    /**< a clone follows one dependency: VeskCloneDependencyEventData */
  VESK_EVENT_CLONE_DEPENDENCY_LAST = 137,
  VESK_EVENT_REPOSITORY_INFO = 138,           /**< repository information */
  VESK_EVENT_REPOSITORY_CONFIG_GET = 139,     /**< one configuration entry: VeskRepositoryConfigGetEventData */
  VESK_EVENT_REPOSITORY_DUMP_BEGIN = 140,     /**< repository dump begins: VeskRepositoryDumpBeginEventData */
  VESK_EVENT_REPOSITORY_DUMP_END = 141,       /**< repository dump ends, also after a failed walk:
                                                   VeskRepositoryDumpEndEventData */
  VESK_EVENT_REPOSITORY_LIST_ENTRY = 142,     /**< one repository of a server: VeskRepositoryListEntryEventData */
  VESK_EVENT_REPOSITORY_INSTANCE = 143,       /**< one instance (instance list and prune) */
  VESK_EVENT_REPOSITORY_VERIFY_FIRST = 144,   /**< state verification begins: no data */
  VESK_EVENT_REPOSITORY_VERIFY_LAST = 145,    /**< state verification ends: VeskVerifyFinishedEventData */
  VESK_EVENT_REPOSITORY_DUMP_START_NODE = 149, /**< repository dump: locating the start node in a state:
                                                    VeskRepositoryDumpRevisionEventData */
  VESK_EVENT_STATE_DUMP_NODE = 150,           /**< one dumped node: VeskRepositoryStateDumpEventData */
  VESK_EVENT_REPOSITORY_STATUS_REVISION = 151, /**< the status's revision: VeskRepositoryStatusRevisionEventData */
  VESK_EVENT_REPOSITORY_STATUS_CHANGES = 152, /**< one changed path: VeskRepositoryStatusChangeEventData */
  VESK_EVENT_REPOSITORY_STATUS_SIZE = 153,    /**< the tree's size: VeskRepositoryStatusSizeEventData */
  VESK_EVENT_REPOSITORY_STATUS_SUMMARY = 154, /**< status summary: VeskRepositoryStatusSummaryEventData */
  VESK_EVENT_STORE_IMMUTABLE_QUERY = 155,     /**< one immutable-store query result:
                                                   VeskRepositoryStoreImmutableQueryEventData */
  VESK_EVENT_COMMIT_BEGIN = 156,              /**< commit fragmenting begins */
  VESK_EVENT_COMMIT_PROGRESS = 157,           /**< commit progress */
  VESK_EVENT_COMMIT_REHASH = 158,             /**< commit tree rehash */
  VESK_EVENT_REVISION_COMMITTED = 159,        /**< a revision was committed (with dry_run: would be) */
  VESK_EVENT_REVISION_INFO = 160,             /**< revision information: VeskRevisionInfoEventData */
  VESK_EVENT_REVISION_INFO_CHANGE = 161,      /**< one changed path of the revision: VeskRevisionInfoNodeEventData */
  VESK_EVENT_REVISION_DIFF = 162,             /**< one revision difference: VeskRevisionDiffChangeEventData */
  VESK_EVENT_REVISION_FIND = 163,             /**< one found revision: VeskRevisionFindEventData */
  VESK_EVENT_REVISION_HISTORY_BEGIN = 164,    /**< revision history begins: VeskRevisionHistoryBranchEventData */
  VESK_EVENT_REVISION_HISTORY_ENTRY = 165,    /**< one revision of the history: VeskRevisionHistoryEntryEventData */
  VESK_EVENT_REVISION_RESTORE_FIRST = 166,    /**< restore steps and one event per restored file */
  VESK_EVENT_REVISION_RESTORE_LAST = 174,
  VESK_EVENT_REVISION_RESOLVED = 175,         /**< a revision is looked up: VeskRevisionLookupEventData */
  VESK_EVENT_REVISION_SYNC_TARGET = 176,      /**< sync target: VeskRevisionSyncBeginEventData */
  VESK_EVENT_REALIZE_FIRST = 177,             /**< working-tree realization steps */
  VESK_EVENT_REALIZE_LAST = 178,
  VESK_EVENT_REVISION_SYNC_RESULT = 179,      /**< sync result: VeskRevisionSyncEndEventData */
  VESK_EVENT_NOTIFY_BRANCH_CREATED = 181,     /**< server notification: a branch was created:
                                                   VeskNotificationBranchCreatedEventData */
  VESK_EVENT_NOTIFY_BRANCH_DELETED = 182,     /**< server notification: a branch was deleted:
                                                   VeskNotificationBranchDeletedEventData */
  VESK_EVENT_NOTIFY_BRANCH_PUSHED = 183,      /**< server notification: a branch was pushed:
                                                   VeskNotificationBranchPushedEventData */
  VESK_EVENT_NOTIFY_LOCKED = 184,             /**< server notification: resources were locked:
                                                   VeskNotificationLockedEventData */
  VESK_EVENT_NOTIFY_UNLOCKED = 185,           /**< server notification: resources were unlocked:
                                                   VeskNotificationUnlockedEventData */
  VESK_EVENT_NOTIFICATION_LOOP_STARTED = 186, /**< a subscription's event loop started: VeskNotificationLoopEventData */
  VESK_EVENT_NOTIFICATION_LOOP_ENDED = 187,   /**< a subscription's event loop ended: VeskNotificationLoopEventData */
  VESK_EVENT_SHARED_STORE_SAVED = 188,        /**< shared-store configuration saved */
  VESK_EVENT_SHARED_STORE_INFO = 189,         /**< shared-store information: VeskSharedStoreInfoEventData */
  VESK_EVENT_STORAGE_OPEN = 191,              /**< a storage handle was opened: VeskStorageOpenEventData */
  VESK_EVENT_STORAGE_PUT = 192,               /**< put, put file: one item's result */
  VESK_EVENT_STORAGE_GET_BEGIN = 193,         /**< get, get file: one item begins */
  VESK_EVENT_STORAGE_GET_DATA = 194,          /**< get: a chunk of one item's content */
  VESK_EVENT_STORAGE_GET_RESULT = 195,        /**< get, get file: one item's result */
  VESK_EVENT_STORAGE_GET_METADATA = 196,      /**< get metadata: one item's result */
  VESK_EVENT_STORAGE_COPY = 197,              /**< copy: one item's result */
  VESK_EVENT_STORAGE_OBLITERATE = 198,        /**< obliterate: one item's result */
  VESK_EVENT_STORAGE_UPLOAD = 199,            /**< upload: one item's result */
  VESK_EVENT_REVISION_TREE_LOAD = 200,        /**< a revision tree was loaded: VeskRevisionTreeLoadEventData */
  VESK_EVENT_REVISION_TREE_RESOLVE_PATH = 201, /**< the node a path resolved to: VeskRevisionTreeResolvePathEventData */
  VESK_EVENT_REVISION_TREE_CHILD = 202,       /**< one child of a listed node: VeskRevisionTreeChildEventData */
  VESK_EVENT_REVISION_TREE_NODE_INFO = 203,   /**< node information: VeskRevisionTreeNodeInfoEventData */
  VESK_EVENT_REVISION_TREE_NODE_PATH = 204,   /**< a node's path: VeskRevisionTreeNodePathEventData */
  VESK_EVENT_REVISION_TREE_CLOSE = 212,       /**< a revision-tree close: VeskRevisionTreeCloseEventData */
  VESK_EVENT_REVISION_TREE_CHILDREN_BEGIN = 213, /**< a child listing begins, before its children:
                                                      VeskRevisionTreeListChildrenEventData */
  VESK_EVENT_REVISION_TREE_INFO = 214,        /**< revision-tree information: VeskRevisionTreeInfoEventData */
  VESK_EVENT_STORAGE_MUTABLE_LOAD = 215,      /**< mutable load: one item's value */
  VESK_EVENT_STORAGE_MUTABLE_STORE = 216,     /**< mutable store: one item's result */
  VESK_EVENT_STORAGE_MUTABLE_COMPARE_AND_SWAP = 217, /**< compare-and-swap: one item's result */
  VESK_EVENT_STORAGE_MUTABLE_LIST_ENTRY = 218, /**< mutable list: one entry */
  VESK_EVENT_STORAGE_MUTABLE_LIST_END = 219,  /**< mutable list: end of one item */
  VESK_EVENT_EVICTION_STARTED = 220,          /**< store maintenance: eviction started: VeskCountEventData */
  VESK_EVENT_EVICTION_PROGRESS = 221,         /**< eviction progress: VeskCountEventData */
  VESK_EVENT_EVICTION_FINISHED = 222,         /**< eviction finished: VeskCountEventData */
  VESK_EVENT_COMPACTION_STARTED = 223,        /**< compaction started: VeskCountEventData */
  VESK_EVENT_COMPACTION_PROGRESS = 224,       /**< compaction progress: VeskCountEventData */
  VESK_EVENT_COMPACTION_FINISHED = 225        /**< compaction finished: VeskCountEventData */
} VeskEventType;

/** Data of an error report (type 1): an error that is not the call's result. */
typedef struct VeskErrorEventData {
  int32_t code;        /**< -1, or the error kind's result code */
  uint32_t padding0;
  VeskCString message; /**< the error with its chain of causes, as text */
} VeskErrorEventData;

/** Data of type 8: one user, from the server or from the locally stored user token. */
typedef struct VeskAuthUserInfoEventData {
  VeskCString user_id;      /**< the user's id */
  VeskCString display_name; /**< the user's display name */
} VeskAuthUserInfoEventData;

/** Data of type 9: the claims of a stored user token (local user info with `detailed` set). */
typedef struct VeskAuthUserTokenEventData {
  VeskCString user_id;            /**< the token's user id */
  VeskCString name;               /**< the user's name */
  VeskCString token;              /**< the decrypted token text */
  VeskCString preferred_username; /**< the user's preferred user name */
  uint8_t is_service_account;     /**< 1 for a service account */
  uint8_t padding0[7];
  uint64_t expires_at;            /**< expiry in milliseconds since the Unix epoch */
} VeskAuthUserTokenEventData;

/** Data of type 10: one stored token of `vesk_auth_list`. */
typedef struct VeskAuthIdentityEventData {
  VeskCString remote;                  /**< the remote part of the token's key */
  VeskCString repository;              /**< the repository part; empty for a plain remote key */
  VeskCString user_id;                 /**< the stored user id */
  VeskCString acceptable_root_domains; /**< the stored domains, joined with ", " */
  uint64_t expires_at;                 /**< expiry in milliseconds; 0 when the token cannot be decrypted or decoded */
  VeskCString token;                   /**< the decrypted token text when asked for, else empty */
} VeskAuthIdentityEventData;

/** Data of one repository instance (type 143), sent by the instance list and prune operations. */
typedef struct VeskRepositoryInstanceEventData {
  VeskId instance_id;      /**< the instance's id */
  VeskCString path;        /**< the working copy's path as registered */
  VeskCString branch_name; /**< the branch it is on; empty when on none or when its name cannot be read */
  VeskId branch_id;        /**< the branch it is on; all zero when not set */
  VeskAddress current;     /**< the state it was last realized from; all zero when not set */
  uint8_t stale;           /**< 1 when the registered path no longer exists */
  uint8_t padding0[7];
} VeskRepositoryInstanceEventData;

/** Data of the other instances on a branch (type 12), sent after an operation moved the working copy
 *  onto a branch that other working copies of the repository stand on too. */
typedef struct VeskBranchInstancesEventData {
  VeskId branch_id;       /**< the branch */
  VeskIdArray ids;        /**< the other instances' ids */
  VeskCStringArray paths; /**< their paths, in the order of `ids` */
} VeskBranchInstancesEventData;

/** Data of the call's result (type 2). */
typedef struct VeskResultEventData {
  int32_t code;          /**< the result code, the same as `result.code` */
  uint32_t padding0;
  VeskCallResult result; /**< code, message and trace */
} VeskResultEventData;

/** Log levels of VeskLogEventData.level. */
#define VESK_LOG_LEVEL_TRACE 1u
#define VESK_LOG_LEVEL_DEBUG 2u
#define VESK_LOG_LEVEL_INFO 3u
#define VESK_LOG_LEVEL_WARN 4u
#define VESK_LOG_LEVEL_ERROR 5u

/** Data of a log record written during the call (type 4). */
typedef struct VeskLogEventData {
  uint32_t level;     /**< the record's level, VESK_LOG_LEVEL_DEBUG to VESK_LOG_LEVEL_ERROR */
  uint32_t reserved;  /**< always 0 */
  int64_t time;       /**< wall-clock time in milliseconds since the Unix epoch */
  VeskCString target; /**< the module that wrote the record; absent in the service-mode failure report */
  VeskCString message; /**< the formatted message */
} VeskLogEventData;

/** Data of the call's last event (type 5). */
typedef struct VeskEndEventData {
  uint32_t reserved; /**< always 0 */
} VeskEndEventData;

/** Data of the events that only mark a boundary (types 20, 23, 26 and 27). */
typedef struct VeskZeroEventData {
  uint32_t reserved; /**< always 0 */
} VeskZeroEventData;

/** Data of the events that carry one number: a count (types 21 and 24) or the progress value of
 *  store maintenance (types 220 to 225). */
typedef struct VeskCountEventData {
  uint64_t value; /**< the number */
} VeskCountEventData;

/** Where the branches of a listing come from. */
#define VESK_BRANCH_LIST_LOCAL 0u
#define VESK_BRANCH_LIST_REMOTE 1u

/** Data of type 14. */
typedef struct VeskBranchListBeginEventData {
  uint32_t source; /**< VESK_BRANCH_LIST_LOCAL or VESK_BRANCH_LIST_REMOTE */
} VeskBranchListBeginEventData;

/** One step of a branch's ancestry in VeskBranchListEntryEventData.stack, the direct parent first. */
typedef struct VeskBranchStackEntry {
  uint8_t parent[16];       /**< the parent branch's id */
  uint8_t branch_point[32]; /**< the parent's revision where the branch started */
} VeskBranchStackEntry;

/** Data of type 15: one branch of a listing. */
typedef struct VeskBranchListEntryEventData {
  uint32_t source;     /**< VESK_BRANCH_LIST_LOCAL or VESK_BRANCH_LIST_REMOTE */
  uint8_t id[16];      /**< the branch id */
  uint8_t padding0[4];
  VeskCString name;
  VeskCString category;
  uint8_t latest[32];  /**< the branch's head revision; all zero for an archived branch */
  VeskArray stack;     /**< VeskBranchStackEntry records */
  VeskCString creator;
  uint64_t created;    /**< creation time as the branch's creator recorded it */
  uint8_t current;     /**< 1 for the working copy's branch */
  uint8_t archived;    /**< 1 for an archived branch */
  uint8_t padding1[6];
} VeskBranchListEntryEventData;

/** Data of type 16. */
typedef struct VeskBranchListEndEventData {
  uint32_t source;     /**< VESK_BRANCH_LIST_LOCAL or VESK_BRANCH_LIST_REMOTE */
  uint8_t padding0[4];
  uint64_t count;      /**< the number of entry events sent */
} VeskBranchListEndEventData;

/** Actions of VeskBranchDiffItem.action. */
#define VESK_BRANCH_DIFF_KEEP 0u
#define VESK_BRANCH_DIFF_ADD 1u
#define VESK_BRANCH_DIFF_DELETE 2u
#define VESK_BRANCH_DIFF_MOVE 3u
#define VESK_BRANCH_DIFF_COPY 4u

/** One change of a branch diff: the data of type 22, and each half of type 25. */
typedef struct VeskBranchDiffItem {
  uint32_t action;     /**< what happens to the path, VESK_BRANCH_DIFF_KEEP to VESK_BRANCH_DIFF_COPY */
  uint32_t reserved0;
  VeskCString path;    /**< the path (for a move its destination), ending in "/" when it is not a file */
  uint8_t automerged;  /**< 1 for a conflict that the diff merged by itself, else 0 */
  uint8_t reserved1[7];
} VeskBranchDiffItem;

/** Data of type 25: the two changes of a conflict. */
typedef struct VeskBranchDiffConflictEventData {
  VeskBranchDiffItem first;  /**< the change on the source branch */
  VeskBranchDiffItem second; /**< the change on the target branch */
} VeskBranchDiffConflictEventData;

/** Data of type 102: a path matched one of the repository's two filters and was skipped. */
typedef struct VeskPathFilteredEventData {
  uint8_t second_filter; /**< 1 when the second filter (the view) matched, 0 for the ignore rules */
  uint8_t padding0[7];
  VeskCString path;      /**< the path */
} VeskPathFilteredEventData;

/** Data of type 107: one file whose staged state changed. */
typedef struct VeskStageNodeEventData {
  VeskCString source; /**< the path the file moved from; null for anything but a move */
  VeskCString path;   /**< the file's repository path */
  uint32_t action;    /**< 0 modify, 1 add, 2 delete, 3 move, 4 copy */
  uint8_t padding0[4];
} VeskStageNodeEventData;

/** Data of type 145: a state verification ended. */
typedef struct VeskVerifyFinishedEventData {
  uint8_t staged[32]; /**< the address of the repaired state stored as staged; all zero when none */
} VeskVerifyFinishedEventData;

/** Data of type 130: a path the status was asked about that is neither in the state nor on disk. */
typedef struct VeskPathEventData {
  VeskCString path; /**< the path as given */
} VeskPathEventData;

/** Data of type 151: where the working copy's branch stands. */
typedef struct VeskRepositoryStatusRevisionEventData {
  VeskId repository;                         /**< the repository id */
  VeskId branch;                             /**< the current branch's id */
  VeskCString branch_name;                   /**< the current branch's name */
  VeskAddress revision;                      /**< the current revision */
  uint64_t revision_number;                  /**< its revision number */
  VeskAddress revision_staged;               /**< the staged revision; all zero without staged changes */
  VeskAddress revision_merged;               /**< the staged revision's merge parent; all zero when none */
  VeskAddress revision_merged_parent_branch; /**< the parent branch's revision last merged in; all zero when unknown or not asked */
  VeskAddress revision_local;                /**< the branch's latest revision held locally */
  uint64_t revision_local_number;            /**< its revision number */
  VeskAddress revision_remote;               /**< the branch's latest revision on the server; all zero when unknown */
  uint64_t revision_remote_number;           /**< its revision number; 0 when unknown */
  uint8_t is_local_ahead;                    /**< 1 when the local branch has revisions the server lacks */
  uint8_t is_remote_ahead;                   /**< 1 when the server has revisions the local branch lacks */
  uint8_t remote_available;                  /**< 1 when the server could be reached */
  uint8_t remote_authorized;                 /**< 1 when the server answered the branch lookup */
  uint8_t remote_branch_exist;               /**< 1 when the server knows the branch */
  uint8_t padding0[3];
} VeskRepositoryStatusRevisionEventData;

/** Kinds of VeskRepositoryStatusChangeEventData.kind. */
#define VESK_STATUS_KIND_DIRECTORY 0u
#define VESK_STATUS_KIND_FILE 1u
#define VESK_STATUS_KIND_LINK 2u

/** Data of type 152: one changed path. */
typedef struct VeskRepositoryStatusChangeEventData {
  VeskCString path;      /**< the path, as spelled in the state */
  uint64_t size;         /**< the file's size; 0 for a deletion and for layer changes */
  uint32_t action;       /**< 0 modify, 1 add, 2 delete, 3 move, 4 copy */
  uint32_t kind;         /**< VESK_STATUS_KIND_DIRECTORY, _FILE or _LINK */
  uint8_t staged;        /**< 1 when the change is staged */
  uint8_t merge;         /**< 1 when the change comes from a merge */
  uint8_t conflict;      /**< 1 for a merge conflict */
  uint8_t unresolved;    /**< 1 for a conflict not yet resolved */
  uint8_t automerged;    /**< 1 for a conflict merged automatically */
  uint8_t mine;          /**< 1 for a conflict resolved with this side */
  uint8_t theirs;        /**< 1 for a conflict resolved with the other side */
  uint8_t dirty;         /**< 1 when the working-tree file differs from the staged state */
  VeskCString from_path; /**< the path a move came from; null when none */
} VeskRepositoryStatusChangeEventData;

/** Data of type 153: the size of the tree below the paths asked about. */
typedef struct VeskRepositoryStatusSizeEventData {
  uint64_t directories; /**< directories and links */
  uint64_t files;       /**< files */
} VeskRepositoryStatusSizeEventData;

/** Data of type 154: how many of the reported changes were of each action. */
typedef struct VeskRepositoryStatusSummaryEventData {
  uint64_t added;
  uint64_t deleted;
  uint64_t modified;
  uint64_t moved;
  uint64_t copied;
} VeskRepositoryStatusSummaryEventData;

/** Data of type 113: one fragment stored through a commit's uploads. */
typedef struct VeskUploadFinishedEventData {
  uint8_t fragment[16]; /**< the fragment header: u32 flags, u32 payload size, u64 content size */
  uint8_t existed;      /**< 1 when the fragment was already stored */
} VeskUploadFinishedEventData;

/** Data of type 139: one configuration entry. */
typedef struct VeskRepositoryConfigGetEventData {
  VeskCString key;   /**< the key as given */
  VeskCString value; /**< its value; empty when unset */
} VeskRepositoryConfigGetEventData;

/** Data of type 131: the repository `vesk_repository_create` made. */
typedef struct VeskRepositoryCreateEventData {
  VeskId id;        /**< the new repository's id */
  VeskCString name; /**< its name */
  VeskCString root; /**< the working-tree directory it was created in */
} VeskRepositoryCreateEventData;

/** Progress of a clone, as sent in events 133 and 134: the counters of its file pass. */
typedef struct VeskCloneProgressEventData {
  uint64_t files_done;               /**< files handled so far, written or found unchanged */
  uint64_t files_unchanged;          /**< existing files that already held the revision's content */
  uint64_t files_replaced;           /**< existing different files that were replaced */
  uint64_t files_found;              /**< files selected for writing so far */
  uint64_t files_in_flight;          /**< files being written at this moment */
  uint64_t fragment_reads_in_flight; /**< content reads of the process under way */
  uint64_t bytes_written;            /**< content bytes written so far */
  uint64_t bytes_found;              /**< content bytes of the files selected so far */
  uint8_t finished;                  /**< 1 once every file has been handed to the writers */
  uint8_t padding0[7];
} VeskCloneProgressEventData;

/** Data of type 132: the checkout a clone chose, before its working tree is written. */
typedef struct VeskCloneBeginEventData {
  VeskId repository_id;   /**< the cloned repository */
  VeskCString branch;     /**< the branch name; empty when the branch has no readable name */
  VeskAddress revision;   /**< the revision written; all zero for an empty repository */
  VeskCString root;       /**< the working-tree directory */
} VeskCloneBeginEventData;

/** Data of type 134: a clone ended, successfully or not. */
typedef struct VeskCloneEndEventData {
  VeskCString branch;                  /**< the branch name, as in event 132 */
  VeskCloneProgressEventData progress; /**< the final counters */
} VeskCloneEndEventData;

/** Data of types 135 and 137: the root files of a clone, and the entries selected from them. */
typedef struct VeskCloneCountEventData {
  uint64_t count;
} VeskCloneCountEventData;

/** Data of type 136: a dependency followed from a file while the root files are selected. The texts
 *  live as long as the event. */
typedef struct VeskCloneDependencyEventData {
  VeskCString file;       /**< repository path of the file that has the dependency */
  VeskCString dependency; /**< repository path of the dependency */
  VeskCStringArray tags;  /**< the dependency's tags */
} VeskCloneDependencyEventData;

/** Data of type 142: one repository of a server, in the order the server lists them. */
typedef struct VeskRepositoryListEntryEventData {
  VeskId id;        /**< the repository's id */
  VeskCString name; /**< its name */
} VeskRepositoryListEntryEventData;

/** Data of type 140: a repository dump begins, once the state to dump has been loaded. */
typedef struct VeskRepositoryDumpBeginEventData {
  VeskId repository_id; /**< the repository whose state is dumped */
  VeskAddress revision; /**< the address of the dumped state */
} VeskRepositoryDumpBeginEventData;

/** Data of type 149: the dump begins to locate its start node in a state. */
typedef struct VeskRepositoryDumpRevisionEventData {
  uint64_t revision_number; /**< the state's revision number */
  VeskAddress revision;     /**< the state's address */
  VeskAddress tree;         /**< the address of the state's tree as its header records it */
  uint64_t tree_value;      /**< the number of node blocks of that tree */
} VeskRepositoryDumpRevisionEventData;

/** Data of type 141: the dump's walk has ended, whether it succeeded or failed. */
typedef struct VeskRepositoryDumpEndEventData {
  uint32_t reserved; /**< always 0 */
} VeskRepositoryDumpEndEventData;

/** Data of type 150: one node of a dumped state, in depth-first pre-order from the start node. */
typedef struct VeskRepositoryStateDumpEventData {
  VeskCString path;   /**< the node's repository path as written; a directory's ends with "/" */
  uint32_t node;      /**< the node's id */
  uint32_t parent;    /**< the id of its parent */
  uint32_t sibling;   /**< the id of its next sibling */
  uint16_t mode;      /**< the node's mode */
  uint8_t padding0[2];
  uint64_t size;      /**< the node's size */
  uint16_t flags;     /**< the node's flags: 0x1 file, 0x2 link */
  uint8_t padding1[6];
  VeskCString detail; /**< what the node points to: "child {node id}" for a directory, "addr {address}"
                           for a file, "link {repository id} rev {revision} node {node id}" for a link */
} VeskRepositoryStateDumpEventData;

/** Data of type 155: what one store knows about one address. The local store answers first, then
 *  the server (unless the call is offline or local only); with recursion the entries of a fragment
 *  list follow, each with `nested` 1. */
typedef struct VeskRepositoryStoreImmutableQueryEventData {
  VeskAddressWithId address; /**< the address asked about */
  uint8_t remote;            /**< 0: the local content store's answer; 1: the server's */
  uint8_t padding0[3];
  uint32_t status;           /**< local: 0 the address, partition and id match, 1 the address and partition,
                                  2 the address only, 3 not held; server: its answer code 0 or 1, 3 for any other */
  uint8_t has_payload;       /**< local: the payload is held in this store; server: `size_payload` is not 0 */
  uint8_t nested;            /**< 1 for an address reached through a fragment list */
  uint8_t padding1[2];
  uint32_t flags;            /**< the fragment's flags as reported; 0 in a server answer without a header */
  uint32_t size_payload;     /**< stored bytes; 0 when unknown */
  uint8_t padding2[4];
  uint64_t size_content;     /**< content bytes; 0 when unknown */
} VeskRepositoryStoreImmutableQueryEventData;

/** Data of type 160: the revision `vesk_revision_info` describes. */
typedef struct VeskRevisionInfoEventData {
  VeskId repository;        /**< the repository id */
  VeskAddress revision;     /**< the revision's state address (its signature) */
  uint64_t revision_number; /**< its revision number */
  VeskAddress parent;       /**< the parent's state address; all zero for a first revision */
  VeskAddress merge_parent; /**< the merge parent's state address; all zero when the revision is no merge */
} VeskRevisionInfoEventData;

/** Data of type 161: one path the revision changed. */
typedef struct VeskRevisionInfoNodeEventData {
  VeskCString path; /**< the node's repository path */
  uint64_t size;    /**< the node's size (bytes of a file's content) */
  uint32_t action;  /**< 1 add, 2 delete, 3 move, 4 copy; 0 for anything else */
  uint8_t modified; /**< 1 when the content was modified */
  uint8_t merged;   /**< 1 when the node was merged */
  uint8_t is_file;  /**< 1 for a file */
  uint8_t padding0;
} VeskRevisionInfoNodeEventData;

/** Data of type 162: one difference between two revisions, in path order. The fields follow each
 *  other without gaps: the addresses are not aligned. A side without a node has `is_file` 0. */
typedef struct VeskRevisionDiffChangeEventData {
  VeskCString path;           /**< the change's repository path */
  uint32_t action;            /**< 0 keep (other content or flags), 1 add, 2 delete, 3 move, 4 copy */
  uint8_t source_is_file;     /**< 1 when the source node is a file */
  uint8_t target_is_file;     /**< 1 when the target node is a file */
  VeskAddress source_address; /**< content address of the source side */
  VeskId source_id;           /**< id of the source side */
  VeskAddress target_address; /**< content address of the target side */
  VeskId target_id;           /**< id of the target side */
  uint8_t padding0[2];
} VeskRevisionDiffChangeEventData;

/** Data of type 163: the revision `vesk_revision_find` found. */
typedef struct VeskRevisionFindEventData {
  VeskAddress revision; /**< the revision's state address; all zero when the search failed */
} VeskRevisionFindEventData;

/** Data of type 164: the branch of a revision history, once before its first revision. */
typedef struct VeskRevisionHistoryBranchEventData {
  VeskId repository; /**< the repository id */
  VeskId branch;     /**< the branch whose history follows */
} VeskRevisionHistoryBranchEventData;

/** Data of type 165: one revision of a history; its metadata entries (type 3) follow it. */
typedef struct VeskRevisionHistoryEntryEventData {
  VeskAddress revision;     /**< the revision's state address */
  uint64_t revision_number; /**< its revision number */
  VeskAddress parent;       /**< the parent's state address */
  VeskAddress merge_parent; /**< the merge parent's state address; all zero when none */
} VeskRevisionHistoryEntryEventData;

/** Data of type 175: a revision is looked up by number or by signature prefix. */
typedef struct VeskRevisionLookupEventData {
  VeskId repository;         /**< the repository id */
  VeskId branch;             /**< the branch searched */
  VeskCString signature;     /**< the prefix searched; absent for a number */
  uint64_t revision_number;  /**< the number searched; 0 for a prefix */
  uint8_t remote;            /**< 1 when the server's branch heads may be consulted */
  uint8_t local;             /**< 1 when the local branch heads may be consulted */
  uint8_t padding0[6];
} VeskRevisionLookupEventData;

/** Data of type 167: one path a revision restore changes, in list order. */
typedef struct VeskRevisionRestoreFileEventData {
  VeskCString path;     /**< the change's repository path */
  uint32_t action;      /**< 0 keep, 1 add, 2 delete, 3 move, 4 copy */
  uint8_t padding0[4];
  uint64_t size;        /**< size of the node (a deletion's old node, else the new one) */
  uint8_t is_file;      /**< 1 for a file */
  uint8_t is_directory; /**< 1 for a directory */
  uint8_t is_link;      /**< 1 for a link */
  uint8_t padding1[5];
} VeskRevisionRestoreFileEventData;

/** Data of type 176: a revision sync has chosen its target. */
typedef struct VeskRevisionSyncBeginEventData {
  VeskCString remote;               /**< URL of the repository's remote; empty when not connected */
  VeskId repository;                /**< the repository id */
  VeskId branch;                    /**< the branch synced */
  VeskCString branch_name;          /**< its name; the id in hex when its metadata cannot be read */
  VeskAddress current_revision;     /**< the working copy's revision before the sync */
  uint64_t current_revision_number; /**< its number */
  VeskAddress target_revision;      /**< the revision the sync goes to */
  uint64_t target_revision_number;  /**< its number */
  uint8_t target_is_branch_latest;  /**< 1 when the target is the branch's local or remote latest */
  uint8_t target_is_local;          /**< 1 when the target was not taken from the server's latest */
  uint8_t padding0[6];
} VeskRevisionSyncBeginEventData;

/** Data of type 179: a revision sync has brought the working copy to a revision. */
typedef struct VeskRevisionSyncEndEventData {
  VeskId branch;            /**< the branch synced */
  VeskAddress revision;     /**< the revision the working copy is now at */
  uint64_t revision_number; /**< its number */
  uint8_t merge_pending;    /**< after a merge: a merge, cherry-pick or revert is pending */
  uint8_t has_conflicts;    /**< after a merge: unresolved conflicts remain */
  uint8_t padding0[6];
} VeskRevisionSyncEndEventData;

/** Data of type 189: the shared-store settings. The three lists have one element per default shared
 *  store, in ascending order of the remotes. */
typedef struct VeskSharedStoreInfoEventData {
  uint8_t use_automatically; /**< 1 when new repositories use a shared store automatically */
  uint8_t padding0[7];
  VeskCStringArray remotes;  /**< the remotes, each without its scheme and trailing "/" */
  VeskCStringArray paths;    /**< each remote's store directory, or where it was expected when not found */
  VeskArray found;           /**< uint8_t elements: 1 when the remote's store directory was found */
} VeskSharedStoreInfoEventData;

/** Data of types 181 and 182: a branch was created or deleted on the server. */
typedef struct VeskNotificationBranchEventData {
  uint8_t branch[16]; /**< the branch id */
} VeskNotificationBranchEventData;

/** Data of type 181. */
typedef VeskNotificationBranchEventData VeskNotificationBranchCreatedEventData;
/** Data of type 182. */
typedef VeskNotificationBranchEventData VeskNotificationBranchDeletedEventData;

/** Data of type 183: a branch received a new revision on the server. */
typedef struct VeskNotificationBranchPushedEventData {
  uint8_t revision[32];     /**< the new revision's address */
  uint64_t revision_number; /**< its revision number */
  uint8_t branch[16];       /**< the branch id */
  VeskCString user_id;      /**< the user who pushed */
} VeskNotificationBranchPushedEventData;

/** Data of types 184 and 185: resources were locked or unlocked on the server. */
typedef struct VeskNotificationResourceEventData {
  VeskCString user_id;        /**< the user who locked or unlocked them */
  uint8_t branch[16];         /**< the first resource's branch id; all zero when there is none */
  VeskCStringArray resources; /**< each resource's description, in order */
} VeskNotificationResourceEventData;

/** Data of type 184. */
typedef VeskNotificationResourceEventData VeskNotificationLockedEventData;
/** Data of type 185. */
typedef VeskNotificationResourceEventData VeskNotificationUnlockedEventData;

/** Data of types 186 and 187: a subscription's event loop started or ended. */
typedef struct VeskNotificationLoopEventData {
  VeskId subscription; /**< the id of the repository the subscription is for */
} VeskNotificationLoopEventData;

/** Data of type 191: the storage handle `vesk_storage_open` opened. */
typedef struct VeskStorageOpenEventData {
  VeskStore handle; /**< the new handle */
} VeskStorageOpenEventData;

/* The storage item events: each names its item by the caller's `id` and ends with the item's
 * outcome, a VESK_STORAGE_ITEM_* value (0 ok, 1 invalid, 2 missing, 3 failed, 4 slow down).
 * Addresses and values are all zero unless the outcome is 0. */

/** Data of type 192: the result of one put or put-file item. */
typedef struct VeskStoragePutResultEventData {
  uint64_t id;               /**< the item's id */
  VeskAddressWithId address; /**< the stored content's address; all-zero hash for empty content */
  int32_t status;            /**< the item's outcome */
  uint32_t padding0;
} VeskStoragePutResultEventData;

/** Data of type 193: the content size of one get item, before its data. */
typedef struct VeskStorageGetHeaderEventData {
  uint64_t id;               /**< the item's id */
  VeskAddressWithId address; /**< the item's address */
  uint64_t size;             /**< the content size in bytes */
} VeskStorageGetHeaderEventData;

/** Data of type 194: one piece of one get item's content. The bytes belong to the library and are
 *  valid only during the callback. */
typedef struct VeskStorageGetDataEventData {
  uint64_t id;               /**< the item's id */
  VeskAddressWithId address; /**< the item's address */
  uint64_t offset;           /**< position of the piece's first byte in the content */
  const uint8_t* data;       /**< the piece; never null, not to be read when `length` is 0 */
  uint64_t length;           /**< number of bytes in the piece */
} VeskStorageGetDataEventData;

/** Data of type 195: the result of one get or get-file item, after all its other events. */
typedef struct VeskStorageGetResultEventData {
  uint64_t id;               /**< the item's id */
  VeskAddressWithId address; /**< the item's address */
  int32_t code;              /**< the item's outcome */
  uint32_t padding0;
} VeskStorageGetResultEventData;

/** Data of type 196: the fragment header of one get-metadata item. */
typedef struct VeskStorageGetMetadataEventData {
  uint64_t id;               /**< the item's id */
  VeskAddressWithId address; /**< the item's address */
  uint32_t flags;            /**< the fragment's flags; a local answer may carry the store's state bits */
  uint32_t size_payload;     /**< stored size of the root fragment in bytes */
  uint64_t size_content;     /**< content size in bytes */
  int32_t code;              /**< the item's outcome */
  uint32_t padding0;
} VeskStorageGetMetadataEventData;

/** Data of type 197: the result of one copy item. */
typedef struct VeskStorageCopyEventData {
  uint64_t id;                      /**< the item's id */
  VeskId source_partition;          /**< the item's source partition */
  VeskId target_partition;          /**< the item's target partition */
  VeskAddressWithId source_address; /**< the item's source address */
  VeskId target_context;            /**< the item's target context */
  int32_t code;                     /**< the item's outcome */
  uint32_t padding0;
} VeskStorageCopyEventData;

/** Data of type 198: the result of one obliterate item. */
typedef struct VeskStorageObliterateResultEventData {
  uint64_t id;               /**< the item's id */
  VeskAddressWithId address; /**< the item's address */
  uint8_t local_done;        /**< 1: gone from the local store (removed, or it was not there) */
  uint8_t remote_done;       /**< 1: gone from the remote */
  uint8_t local_skipped;     /**< 1: the local store was not attempted */
  uint8_t remote_skipped;    /**< 1: the remote was not attempted */
  int32_t status;            /**< the item's outcome */
} VeskStorageObliterateResultEventData;

/** Data of type 199: the result of one upload item. */
typedef struct VeskStorageUploadResultEventData {
  uint64_t id;               /**< the item's id */
  VeskAddressWithId address; /**< the item's address */
  uint8_t skipped;           /**< 1: nothing had to be sent */
  uint8_t padding0[3];
  int32_t status;            /**< the item's outcome */
} VeskStorageUploadResultEventData;

/** Data of types 215 and 217: the value a mutable load read, or the value a compare-and-swap found
 *  (the swap happened exactly when it equals the item's `expected`). */
typedef struct VeskStorageMutableValueEventData {
  uint64_t id;       /**< the item's id */
  VeskAddress value; /**< the value */
  int32_t code;      /**< the item's outcome */
  uint32_t padding0;
} VeskStorageMutableValueEventData;

/** Data of types 216 and 219: the outcome of a mutable store item, or the end of a list item. */
typedef struct VeskStorageMutableCodeEventData {
  uint64_t id;  /**< the item's id */
  int32_t code; /**< the item's outcome */
  uint32_t padding0;
} VeskStorageMutableCodeEventData;

/** Data of type 218: one entry of a mutable list item. */
typedef struct VeskStorageMutableListEntryEventData {
  uint64_t id;       /**< the item's id */
  VeskAddress key;   /**< the stored key */
  VeskAddress value; /**< its value */
} VeskStorageMutableListEntryEventData;

/** Data of type 200: the revision-tree handle `vesk_revision_tree_load` made. */
typedef struct VeskRevisionTreeLoadEventData {
  VeskRevisionTree handle; /**< the new handle */
} VeskRevisionTreeLoadEventData;

/** The `status` of the revision-tree query events: 0 success (the other fields are filled); 1 invalid
 *  input (unknown or closed handle, invalid or unknown node, a path or node that does not resolve),
 *  the call ends with code 1; 3 the revision could not be read, the call ends with code -1. On
 *  status 1 or 3 every field but `id`, `status` and the node ids documented otherwise is zero. */
typedef enum VeskRevisionTreeQueryStatus {
  VESK_REVISION_TREE_QUERY_OK = 0,
  VESK_REVISION_TREE_QUERY_INVALID = 1,
  VESK_REVISION_TREE_QUERY_FAILED = 3,
} VeskRevisionTreeQueryStatus;

/** The `kind` of a revision-tree node: a file, else a link, else a directory. */
typedef enum VeskRevisionTreeNodeKind {
  VESK_REVISION_TREE_NODE_DIRECTORY = 0,
  VESK_REVISION_TREE_NODE_FILE = 1,
  VESK_REVISION_TREE_NODE_LINK = 2,
} VeskRevisionTreeNodeKind;

/** Data of type 212: the outcome of `vesk_revision_tree_close`. */
typedef struct VeskRevisionTreeCloseEventData {
  uint64_t id;     /**< the `id` of the close arguments */
  uint32_t status; /**< 0 closed; 1 the handle was unknown or already closed */
  uint32_t padding0;
} VeskRevisionTreeCloseEventData;

/** Data of type 214: the revision a tree shows. `created_by` belongs to the library and lives only
 *  during the callback. */
typedef struct VeskRevisionTreeInfoEventData {
  uint64_t id;                 /**< the `id` argument */
  VeskId repository;           /**< the tree's repository */
  VeskAddress revision;        /**< the address of the revision's state */
  VeskAddress parent;          /**< the parent's address; all zero when none */
  VeskAddress merge_parent;    /**< the merge parent's address; all zero when none */
  uint64_t timestamp;          /**< the metadata "timestamp"; 0 when absent or not 8 bytes */
  const char* created_by;      /**< the metadata "created-by", NUL-terminated; null when absent or not UTF-8 */
  uint64_t created_by_length;  /**< its length without the NUL; 0 when null */
  uint32_t metadata_key_count; /**< number of entries of the revision's metadata */
  uint32_t status;             /**< a VeskRevisionTreeQueryStatus */
} VeskRevisionTreeInfoEventData;

/** Data of type 203: one node of a tree. `name` belongs to the library and lives only during the
 *  callback. */
typedef struct VeskRevisionTreeNodeInfoEventData {
  uint64_t id;                /**< the `id` argument */
  uint32_t node_id;           /**< the node; 0xFFFFFFFF on failure */
  VeskId repository;          /**< the tree's repository */
  VeskAddress revision;       /**< the address of the tree's state */
  uint8_t padding0[4];
  const char* name;           /**< the node's name, NUL-terminated; empty for the root */
  uint64_t name_length;       /**< its length without the NUL */
  uint32_t parent_node_id;    /**< the node's parent; 0xFFFFFFFF on failure */
  uint32_t kind;              /**< a VeskRevisionTreeNodeKind */
  uint16_t mode;              /**< the node's mode */
  uint8_t padding1[6];
  uint64_t size;              /**< the node's size */
  VeskAddressWithId address;  /**< the node's address */
  VeskId file_id;             /**< the id part of `address` */
  uint32_t status;            /**< a VeskRevisionTreeQueryStatus */
  uint32_t padding2;
} VeskRevisionTreeNodeInfoEventData;

/** Data of type 204: the repository path of a node. `path` belongs to the library and lives only
 *  during the callback. */
typedef struct VeskRevisionTreeNodePathEventData {
  uint64_t id;          /**< the `id` argument */
  VeskId repository;    /**< the tree's repository */
  VeskAddress revision; /**< the address of the tree's state */
  const char* path;     /**< the node's path, NUL-terminated; empty for the root */
  uint64_t path_length; /**< its length without the NUL */
  uint32_t status;      /**< a VeskRevisionTreeQueryStatus */
  uint32_t padding0;
} VeskRevisionTreeNodePathEventData;

/** Data of type 201: the node a path leads to, in the state that holds it (after following links,
 *  a linked repository's state). */
typedef struct VeskRevisionTreeResolvePathEventData {
  uint64_t id;          /**< the `id` argument */
  uint32_t node_id;     /**< the node found; 0xFFFFFFFF on failure */
  VeskId repository;    /**< the repository of the state that holds the node */
  VeskAddress revision; /**< the address of that state */
  uint32_t status;      /**< a VeskRevisionTreeQueryStatus */
} VeskRevisionTreeResolvePathEventData;

/** Data of type 213: sent once per child listing, before its children (on failure, the only event). */
typedef struct VeskRevisionTreeListChildrenEventData {
  uint64_t id;          /**< the `id` argument */
  VeskId repository;    /**< the repository of the listed state (a linked one after following links) */
  VeskAddress revision; /**< the address of that state */
  uint32_t status;      /**< a VeskRevisionTreeQueryStatus */
  uint32_t padding0;
} VeskRevisionTreeListChildrenEventData;

/** Data of type 202: one child of a listed directory; node ids belong to the state of the type 213
 *  event. `name` belongs to the library and lives only during the callback. */
typedef struct VeskRevisionTreeChildEventData {
  uint64_t id;               /**< the `id` argument */
  uint32_t node_id;          /**< the child */
  uint8_t padding0[4];
  const char* name;          /**< the child's name, NUL-terminated */
  uint64_t name_length;      /**< its length without the NUL */
  uint32_t parent_node_id;   /**< the directory listed */
  uint32_t kind;             /**< a VeskRevisionTreeNodeKind */
  uint16_t mode;             /**< the child's mode */
  uint8_t padding1[6];
  uint64_t size;             /**< the child's size */
  VeskAddressWithId address; /**< the child's address */
  uint32_t status;           /**< always 0 */
  uint32_t padding2;
} VeskRevisionTreeChildEventData;

/** Data of types 120 and 126: the paths that a lock acquisition or release reports follow. */
typedef struct VeskLockFilePathListEventData {
  uint64_t count;      /**< number of path events (121 or 127) that follow */
  uint8_t unaffected;  /**< 0: the paths were (in a dry run: would be) locked or released; 1: they were left alone */
  uint8_t padding0[7];
} VeskLockFilePathListEventData;

/** Data of type 120. */
typedef VeskLockFilePathListEventData VeskLockFileAcquireBeginEventData;
/** Data of type 126. */
typedef VeskLockFilePathListEventData VeskLockFileReleaseBeginEventData;

/** Data of types 121 and 127: one path of a lock acquisition or release. */
typedef struct VeskLockFilePathEventData {
  VeskCString path; /**< the path */
} VeskLockFilePathEventData;

/** Data of type 121. */
typedef VeskLockFilePathEventData VeskLockFileAcquirePathEventData;
/** Data of type 127. */
typedef VeskLockFilePathEventData VeskLockFileReleasePathEventData;

/** Data of types 122 and 124: the number of lock entries that follow. */
typedef struct VeskLockFileListBeginEventData {
  uint64_t count; /**< number of entry events (123 or 125) that follow */
} VeskLockFileListBeginEventData;

/** Data of type 122. */
typedef VeskLockFileListBeginEventData VeskLockFileStatusBeginEventData;
/** Data of type 124. */
typedef VeskLockFileListBeginEventData VeskLockFileQueryBeginEventData;

/** Data of type 123: one lock of the lock status. */
typedef struct VeskLockFileStatusEntryEventData {
  VeskCString path;   /**< the lock's path as the service reports it */
  VeskCString owner;  /**< the lock holder */
  uint64_t locked_at; /**< milliseconds since the Unix epoch; 0 when the service gave no time */
} VeskLockFileStatusEntryEventData;

/** Data of type 125: one lock of the lock query. */
typedef struct VeskLockFileQueryEntryEventData {
  uint8_t branch[16]; /**< the lock's branch id */
  VeskCString path;   /**< the lock's path */
  VeskCString owner;  /**< the lock holder */
  uint64_t locked_at; /**< milliseconds since the Unix epoch; 0 when the service gave no time */
} VeskLockFileQueryEntryEventData;

/** Data of type 19: what is known of one branch locally and on the server. */
typedef struct VeskBranchInfoEventData {
  uint8_t id[16];            /**< the branch id */
  VeskCString name;          /**< its name; the id in hexadecimal when the metadata has no readable name */
  VeskCString category;      /**< its category; empty when absent */
  uint8_t local_latest[32];  /**< latest revision of the local record; zero without one */
  uint8_t remote_latest[32]; /**< latest revision of the server's record; zero without one */
  uint8_t parent[16];        /**< parent of the first stack entry; zero for an empty stack */
  uint8_t branch_point[32];  /**< branch point of the first stack entry; zero for an empty stack */
  VeskCString creator;       /**< the creator; empty when absent */
  uint64_t created;          /**< creation time; 0 when absent */
  VeskArray stack;           /**< the ancestry stack: VeskBranchStackEntry records */
  uint8_t branch_flag;       /**< the flag byte of the local record, else of the server's */
  uint8_t padding0[7];
} VeskBranchInfoEventData;

/** Data of type 138: a repository's information. */
typedef struct VeskRepositoryInfoEventData {
  VeskCString location;            /**< the normalised URL when the server was asked, else the working tree */
  VeskId repository_id;            /**< the repository id */
  VeskCString name;                /**< its name */
  VeskCString description;         /**< its description */
  VeskId default_branch;           /**< the default branch id */
  VeskCString default_branch_name; /**< the default branch's name */
  VeskCString creator;             /**< who created it */
  uint64_t created;                /**< creation time, milliseconds since the Unix epoch */
} VeskRepositoryInfoEventData;

/** Event types of a pending merge, cherry-pick or revert and its resolve cycle. */
enum {
  VESK_EVENT_BRANCH_MERGE_ABORT_BEGIN = 17,       /**< merge abort begins: VeskMergeAbortBeginEventData */
  VESK_EVENT_BRANCH_MERGE_ABORT_END = 18,         /**< merge abort ends: VeskMergeAbortEndEventData */
  VESK_EVENT_BRANCH_MERGE_CONFLICT = 29,          /**< merge start: a conflicting path: VeskMergePathEventData */
  VESK_EVENT_BRANCH_MERGE_UNRESOLVE_FILE = 31,    /**< a merge path returned to conflict: VeskMergePathEventData */
  VESK_EVENT_BRANCH_MERGE_UNRESOLVE_END = 32,     /**< merge unresolve ends: VeskMergeStagedEventData */
  VESK_EVENT_BRANCH_MERGE_START_BEGIN = 44,       /**< a merge computation begins: VeskBranchMergeStartBeginEventData */
  VESK_EVENT_BRANCH_MERGE_START_END = 45,         /**< a merge was applied: VeskBranchMergeStartEndEventData */
  VESK_EVENT_CHERRY_PICK_ABORT_BEGIN = 48,        /**< cherry-pick abort begins: VeskMergeAbortBeginEventData */
  VESK_EVENT_CHERRY_PICK_ABORT_END = 49,          /**< cherry-pick abort ends: VeskMergeAbortEndEventData */
  VESK_EVENT_BRANCH_MERGE_RESOLVE_FILE = 42,      /**< a merge path was resolved: VeskMergePathEventData */
  VESK_EVENT_BRANCH_MERGE_RESOLVE_END = 43,       /**< merge resolve ends: VeskMergeStagedEventData */
  VESK_EVENT_CHERRY_PICK_CONFLICT = 50,           /**< a cherry-pick conflicting path: VeskMergePathEventData */
  VESK_EVENT_CHERRY_PICK_UNRESOLVE_FILE = 51,     /**< a cherry-pick path returned to conflict: VeskMergePathEventData */
  VESK_EVENT_CHERRY_PICK_UNRESOLVE_END = 52,      /**< cherry-pick unresolve ends: VeskMergeStagedEventData */
  VESK_EVENT_CHERRY_PICK_RESOLVE_FILE = 53,       /**< a cherry-pick path was resolved: VeskMergePathEventData */
  VESK_EVENT_CHERRY_PICK_RESOLVE_END = 54,        /**< cherry-pick resolve ends: VeskMergeStagedEventData */
  VESK_EVENT_REVERT_RESOLVE_FILE = 59,            /**< a revert path was resolved: VeskMergePathEventData */
  VESK_EVENT_REVERT_RESOLVE_END = 60,             /**< revert resolve ends: VeskMergeStagedEventData */
  VESK_EVENT_REVERT_CONFLICT = 61,                /**< a revert conflicting path: VeskMergePathEventData */
  VESK_EVENT_REVERT_UNRESOLVE_FILE = 62,          /**< a revert path returned to conflict: VeskMergePathEventData */
  VESK_EVENT_REVERT_UNRESOLVE_END = 63,           /**< revert unresolve ends: VeskMergeStagedEventData */
  VESK_EVENT_REVISION_REVERT_BEGIN = 55,          /**< a revert computation begins: VeskRevisionRevertBeginEventData */
  VESK_EVENT_REVISION_REVERT_APPLIED = 56         /**< a revert was applied: VeskRevisionRevertAppliedEventData */
};

/** Data of the per-path events of a merge, cherry-pick or revert (29, 31, 42, 50, 51, 53, 59, 61, 62):
 *  the path relative to the working-tree root. */
typedef struct VeskMergePathEventData {
  VeskCString path; /**< the path */
} VeskMergePathEventData;

/** Data of type 42. */
typedef VeskMergePathEventData VeskBranchMergeResolveFileEventData;
/** Data of type 31. */
typedef VeskMergePathEventData VeskBranchMergeUnresolveFileEventData;

/** Data of the end events of resolve and unresolve (32, 43, 52, 54, 60, 63): the staged state stored. */
typedef struct VeskMergeStagedEventData {
  VeskId repository_id;     /**< the repository id */
  VeskAddress staged_state; /**< the address of the new staged state */
} VeskMergeStagedEventData;

/** Data of type 43. */
typedef VeskMergeStagedEventData VeskBranchMergeResolveEndEventData;

/** Data of type 44: the revision of the source branch a merge takes. */
typedef struct VeskBranchMergeStartBeginEventData {
  VeskId source_branch;          /**< the source branch id */
  VeskAddress source_revision;   /**< the revision merged */
  uint64_t source_revision_number; /**< its revision number */
} VeskBranchMergeStartBeginEventData;

/** Data of the abort begin events (17, 48, 57). */
typedef struct VeskMergeAbortBeginEventData {
  VeskAddress staged_state;  /**< the staged state given up */
  VeskAddress current_state; /**< the current state the working tree returns to */
} VeskMergeAbortBeginEventData;

/** Data of the abort end events (18, 49, 58). */
typedef struct VeskMergeAbortEndEventData {
  uint32_t status; /**< always 0 */
} VeskMergeAbortEndEventData;

/** Data of type 18. */
typedef VeskMergeAbortEndEventData VeskBranchMergeAbortEndEventData;
/** Data of type 32. */
typedef VeskMergeStagedEventData VeskBranchMergeUnresolveEndEventData;
/** Data of type 103: staging begins. */
typedef struct VeskFileStageBeginEventData {
  uint64_t count; /**< number of paths the caller gave, before they were resolved */
} VeskFileStageBeginEventData;

/** Data of types 104 (progress, every 500 ms) and 105 (staging of every path finished): nodes
 *  staged so far by kind and action, and their sum. */
typedef struct VeskFileStageProgressEventData {
  uint64_t directories_modified; /**< directories staged as modified */
  uint64_t directories_added;    /**< directories staged as added */
  uint64_t directories_deleted;  /**< directories staged as deleted */
  uint64_t directories_moved;    /**< directories staged as moved */
  uint64_t files_modified;       /**< files (and links) staged as modified */
  uint64_t files_added;          /**< files (and links) staged as added */
  uint64_t files_deleted;        /**< files staged as deleted */
  uint64_t files_moved;          /**< files staged as moved */
  uint64_t total;                /**< the sum of the eight counts */
} VeskFileStageProgressEventData;

/** Data of type 106: a staged state was stored. */
typedef struct VeskFileStageEndEventData {
  VeskId repository_id;     /**< the repository whose staged state it is */
  VeskAddress staged_state; /**< the address of the stored staged state */
} VeskFileStageEndEventData;

/** Data of type 108: unstaging begins. */
typedef struct VeskFileUnstageBeginEventData {
  uint64_t path_count; /**< number of paths the caller gave */
} VeskFileUnstageBeginEventData;

/** Data of types 109 (progress, every second) and 110 (every path unstaged). */
typedef struct VeskFileUnstageProgressEventData {
  uint64_t directories; /**< directories whose staged marks were cleared */
  uint64_t reserved;    /**< always 0 */
  uint64_t files;       /**< files and links whose staged marks were cleared */
  uint64_t links;       /**< staged link additions discarded */
  uint64_t total;       /**< the sum of the four counts */
} VeskFileUnstageProgressEventData;

/** Data of type 111: the unstaged state was stored as the staged state. */
typedef struct VeskFileUnstageRevisionEventData {
  VeskId repository_id;     /**< the repository whose staged state it is */
  VeskAddress staged_state; /**< the address of the stored staged state */
} VeskFileUnstageRevisionEventData;

/** Data of type 112: one node unstaged. */
typedef struct VeskFileUnstageNodeEventData {
  VeskCString path; /**< the node's repository path */
  uint32_t kind;    /**< 0 a file, 2 a link whose staged addition was undone */
  uint8_t padding0[4];
} VeskFileUnstageNodeEventData;
/** Data of type 177: one path a realization writes, moves, creates or removes. */
typedef struct VeskRealizeEntryEventData {
  const char* path;     /**< the path in its stored letter case, NUL-terminated; owned by the event */
  uint64_t path_length; /**< bytes of `path`, without the NUL */
  uint64_t size;        /**< the node's size; 0 for a removed path */
  uint32_t action;      /**< 0 keep, 1 add, 2 delete, 3 move, 4 copy */
  uint8_t is_file;      /**< 1 for a file */
  uint8_t padding0[3];
} VeskRealizeEntryEventData;

/** Data of type 178: the progress of a realization pass; counters may come from slightly
    different moments. */
typedef struct VeskRealizeProgressEventData {
  uint64_t files_done;          /**< files written so far */
  uint64_t files_total;         /**< files to write, as far as counted */
  uint64_t deletes_done;        /**< paths removed so far */
  uint64_t deletes_total;       /**< paths to remove */
  uint64_t conflicts_merged;    /**< conflicts realized without an unresolved conflict */
  uint64_t conflicts_unresolved; /**< conflicts left unresolved */
  uint64_t bytes_done;          /**< bytes written so far */
  uint64_t bytes_total;         /**< bytes to write, as far as counted */
  uint8_t totals_complete;      /**< 1 once `files_total` and `bytes_total` are final */
  uint8_t padding0[7];
} VeskRealizeProgressEventData;

/** Data of type 84: a file the file write wrote. */
typedef struct VeskFileWriteEventData {
  VeskCString path; /**< the absolute path written, NUL-terminated; owned by the event */
} VeskFileWriteEventData;

/** Data of type 98: a file reset begins. */
typedef struct VeskFileResetBeginEventData {
  uint64_t path_count; /**< number of paths the caller gave */
} VeskFileResetBeginEventData;

/** Data of types 99 (progress, every second) and 100 (the reset ended, also after a failure). */
typedef struct VeskFileResetProgressEventData {
  uint64_t reset_directories;   /**< directories reset */
  uint64_t deleted_directories; /**< entries a purge removed */
  uint64_t reset_files;         /**< files restored or renamed */
  uint64_t deleted_files;       /**< paths removed */
} VeskFileResetProgressEventData;

typedef VeskFileResetProgressEventData VeskFileResetEndEventData;

/** Data of type 101: one path a reset changed. */
typedef struct VeskFileResetFileEventData {
  VeskCString path;      /**< the path, NUL-terminated; owned by the event */
  uint32_t action;       /**< 0 restored from the target, 2 deleted, 3 renamed from `from_path` */
  uint8_t padding0[4];
  VeskCString from_path; /**< the old path of a rename; null pointer and length 0 otherwise */
} VeskFileResetFileEventData;
/** Values of VeskFileDiffEventData.action: how the file changed. */
#define VESK_FILE_DIFF_MODIFIED 0u
#define VESK_FILE_DIFF_ADDED 1u
#define VESK_FILE_DIFF_DELETED 2u
#define VESK_FILE_DIFF_MOVED 3u

/** Data of type 81: the difference of one file. The texts belong to the library and live only during
 *  the callback. */
typedef struct VeskFileDiffEventData {
  VeskCString path;    /**< the file's repository path (for a move, its new path) */
  VeskCString diff;    /**< a unified diff, "Binary files differ\n", a move header, or a merged text */
  uint32_t action;     /**< VESK_FILE_DIFF_MODIFIED to VESK_FILE_DIFF_MOVED */
  uint32_t padding0;
} VeskFileDiffEventData;

/** Data of type 83: one revision in a file's history, newest first. */
typedef struct VeskFileHistoryEventData {
  VeskCString path;          /**< the file's repository path in that revision; empty without a node */
  VeskId repository;         /**< the repository id */
  VeskAddress revision;      /**< the revision */
  uint64_t number;           /**< its revision number */
  VeskAddress parent;        /**< its parent; all zero for a first revision */
  VeskAddress merge_parent;  /**< its merge parent; all zero when it has none */
  VeskAddressWithId address; /**< the file's content address there; all zero without a node */
  uint64_t size;             /**< the file's size there; 0 without a node */
  uint32_t action;           /**< 1 added, 2 deleted, 3 moved, 4 copied, 0 any other change */
  uint32_t padding0;
} VeskFileHistoryEventData;

/** Data of type 80: what a revision holds at one path and how the working tree compares. */
typedef struct VeskFileInfoEventData {
  VeskCString path;          /**< the path as the revision names it, or as given for a working-tree-only path */
  VeskId id;                 /**< the id of a file's content address; zero otherwise */
  VeskAddress address;       /**< the content address in the revision; zero for a working-tree-only path */
  uint8_t is_file;           /**< 1 for a file */
  uint8_t is_directory;      /**< 1 for a directory or a link */
  uint8_t modified;          /**< 1 when the working-tree file differs from the revision */
  uint8_t missing;           /**< 1 when the revision's entry cannot be read in the working tree */
  uint16_t untracked;        /**< 1 for a path found only in the working tree */
  uint16_t mode;             /**< the node's mode; 0 for a working-tree-only path */
  uint64_t size;             /**< the size in the revision (the root: the tree's size) */
  uint64_t local_size;       /**< bytes in the working tree */
  VeskAddress local_address; /**< the working-tree file's content address when it was hashed, else zero */
  uint64_t filtered_size;    /**< bytes in the revision after the filters, when asked for */
} VeskFileInfoEventData;

/** Data of type 82: one hashed file. The path belongs to the library and lives only during the callback. */
typedef struct VeskFileHashEventData {
  VeskCString path;    /**< the path as the caller gave it */
  uint64_t size;       /**< the file's size in bytes */
  VeskAddress address; /**< its content address; all zero for an empty file */
} VeskFileHashEventData;

/** Data of type 86: the content store's entry of one address. */
typedef struct VeskFileDumpEventData {
  VeskAddressWithId address; /**< the address looked up */
  uint32_t flags;            /**< the entry's flags, with the store's own bits (0x100000: payload held locally) */
  uint32_t size_payload;     /**< stored bytes */
  uint64_t size_content;     /**< content bytes */
  uint8_t query_match;       /**< 0 none, 1 hash, 2 partition, 3 full */
  uint8_t padding0[7];
} VeskFileDumpEventData;

/** Data of type 85: one address obliterated. */
typedef struct VeskFileObliterateEventData {
  VeskAddressWithId address;      /**< the obliterated address */
  uint64_t payloads_removed;      /**< index records the local store turned into tombstones */
  uint64_t payloads_unreferenced; /**< payloads the local store overwrote because nothing else referred to them */
} VeskFileObliterateEventData;
/** Data of types 157 and 158: the counters of a commit's fragmenting and rehashing, as far as they
 *  have got (157 while it runs, 158 once when it ends). */
typedef struct VeskCommitProgressEventData {
  uint64_t directories_done;    /**< directories handled */
  uint64_t directories_counted; /**< directories found to handle */
  uint64_t files_done;          /**< files handled */
  uint64_t files_counted;       /**< files found to handle */
  uint64_t directories_deleted; /**< directories and links removed */
  uint64_t files_changed;       /**< files whose content or mode changed */
  uint64_t files_deleted;       /**< files removed */
  uint64_t bytes_stored;        /**< content bytes stored */
  uint64_t bytes_queued;        /**< content bytes queued for storing */
  uint8_t walk_finished;        /**< 1 once every staged node was found */
  uint8_t padding0[7];
} VeskCommitProgressEventData;

/** Data of type 159: a revision was committed (or amended). */
typedef struct VeskRevisionCommitEventData {
  VeskId repository;        /**< the repository the revision belongs to */
  VeskId branch;            /**< the revision's branch; zero when none is known */
  VeskAddress revision;     /**< the new revision */
  uint64_t revision_number; /**< its revision number */
  VeskAddress parent;       /**< its parent; zero when none */
  VeskAddress merge_parent; /**< its merge parent; zero when none */
} VeskRevisionCommitEventData;
/* File metadata, revision metadata and file dependencies. */

/** Data of type 128: the metadata of one path was cleared. */
typedef struct VeskFileMetadataClearEventData {
  VeskCString path; /**< the path as the caller gave it */
} VeskFileMetadataClearEventData;

/** Data of type 129: the staged revision's metadata was cleared. */
typedef struct VeskRevisionMetadataClearEventData {
  uint8_t revision[32]; /**< address of the stored staged state */
} VeskRevisionMetadataClearEventData;

/** The event types of the dependency operations, one by one. */
#define VESK_EVENT_FILE_DEPENDENCY_ADD_BEGIN 87u
#define VESK_EVENT_FILE_DEPENDENCY_ADD_ENTRY 88u
#define VESK_EVENT_FILE_DEPENDENCY_ADD_END 89u
#define VESK_EVENT_FILE_DEPENDENCY_REMOVE_BEGIN 90u
#define VESK_EVENT_FILE_DEPENDENCY_REMOVE_ENTRY 91u
#define VESK_EVENT_FILE_DEPENDENCY_REMOVE_END 92u
#define VESK_EVENT_FILE_DEPENDENCY_LIST_BEGIN 93u
#define VESK_EVENT_FILE_DEPENDENCY_LIST_PATH_BEGIN 94u
#define VESK_EVENT_FILE_DEPENDENCY_LIST_ENTRY 95u
#define VESK_EVENT_FILE_DEPENDENCY_LIST_PATH_END 96u
#define VESK_EVENT_FILE_DEPENDENCY_LIST_END 97u

/** Data of types 87 (add) and 90 (remove): the request, before anything changes. */
typedef struct VeskFileDependencyBeginEventData {
  uint64_t path_count;       /**< number of paths */
  uint64_t dependency_count; /**< number of (path, dependency) pairs */
} VeskFileDependencyBeginEventData;
typedef VeskFileDependencyBeginEventData VeskFileDependencyAddBeginEventData;
typedef VeskFileDependencyBeginEventData VeskFileDependencyRemoveBeginEventData;

/** Data of types 88 (add) and 91 (remove): one (path, dependency) pair of the request. */
typedef struct VeskFileDependencyEntryEventData {
  VeskCString path;       /**< the depending path, as given */
  VeskCString dependency; /**< the dependency's path, as given */
  VeskCStringArray tags;  /**< its tags, as given; empty when none */
} VeskFileDependencyEntryEventData;
typedef VeskFileDependencyEntryEventData VeskFileDependencyAddEntryEventData;
typedef VeskFileDependencyEntryEventData VeskFileDependencyRemoveEntryEventData;

/** Data of type 89: the add succeeded. */
typedef struct VeskFileDependencyAddEndEventData {
  uint64_t added_count; /**< pairs whose dependency was not yet recorded for the path */
} VeskFileDependencyAddEndEventData;

/** Data of type 92: the remove succeeded. */
typedef struct VeskFileDependencyRemoveEndEventData {
  uint64_t removed_count; /**< pairs whose entry was removed whole */
} VeskFileDependencyRemoveEndEventData;

/** Data of type 93: a dependency listing begins. */
typedef struct VeskFileDependencyListBeginEventData {
  uint64_t path_count; /**< number of listed paths */
} VeskFileDependencyListBeginEventData;

/** Data of type 94: one listed path begins. */
typedef struct VeskFileDependencyListPathBeginEventData {
  VeskCString path;     /**< the path as the caller gave it */
  uint64_t entry_count; /**< number of its entries */
} VeskFileDependencyListPathBeginEventData;

/** Data of type 95: one entry of a listed path. */
typedef struct VeskFileDependencyListEntryEventData {
  VeskCString path;      /**< the repository path of the entry's file */
  VeskCStringArray tags; /**< all its stored tags for a direct entry; empty for a transitive one */
  uint32_t transitive;   /**< 0 direct, 1 reached through other entries */
  uint32_t padding0;
} VeskFileDependencyListEntryEventData;

/** Data of type 96: one listed path ends. */
typedef struct VeskFileDependencyListPathEndEventData {
  VeskCString path; /**< the path as the caller gave it */
} VeskFileDependencyListPathEndEventData;

/** Data of type 97: a dependency listing ends. */
typedef struct VeskFileDependencyListEndEventData {
  uint64_t entry_count; /**< number of entry events sent */
} VeskFileDependencyListEndEventData;
/** Data of type 11: a branch was created. */
typedef struct VeskBranchCreateEventData {
  VeskCString branch_name; /**< the new branch's name */
  uint8_t latest[32];      /**< its latest revision: the branch point, or the revision that moved its links */
  uint8_t latest_changed;  /**< 1 when creating the branch in linked repositories made a new latest revision */
  uint8_t padding0[7];
} VeskBranchCreateEventData;

/** Data of type 65: a branch push has reconciled its history with the server's. */
typedef struct VeskBranchPushBeginEventData {
  VeskCString url;               /**< the URL under which the server connection was opened */
  uint8_t repository_id[16];     /**< the pushed repository */
  uint8_t branch_id[16];         /**< the pushed branch */
  VeskCString branch_name;       /**< its name */
  uint8_t found_latest[32];      /**< the server's latest revision the history walk stopped at; zero: none */
  uint8_t revision[32];          /**< the local revision being pushed */
  uint64_t remote_changes;       /**< revisions the server has and the local history lacks */
  uint64_t revisions_to_push;    /**< revisions to publish */
  uint8_t up_to_date;            /**< 1 when the server's latest revision is the pushed one */
  uint8_t is_default;            /**< 1 for the repository's default branch */
  uint8_t linked;                /**< 1 for a linked repository pushed along */
  uint8_t layer;                 /**< 1 for a layer repository pushed along */
  uint8_t padding0[4];
} VeskBranchPushBeginEventData;

/** Data of type 66: a revision is given a new parent before it is published. */
typedef struct VeskBranchPushReparentEventData {
  uint8_t revision[32];   /**< the revision */
  uint8_t old_parent[32]; /**< its parent so far */
  uint8_t new_parent[32]; /**< the revision the server accepted before it */
} VeskBranchPushReparentEventData;

/** Data of types 67, 71 and 72: one revision (the re-parented revision's new address; the revision a
 *  branch is created at on the server; the server's latest revision after that creation). */
typedef struct VeskBranchPushRevisionEventData {
  uint8_t revision[32];
} VeskBranchPushRevisionEventData;

/** Data of type 68: the fragments of one revision about to be uploaded. */
typedef struct VeskBranchPushUploadBeginEventData {
  uint64_t fragments; /**< fragments the server lacks */
  uint64_t reserved;  /**< 0 */
} VeskBranchPushUploadBeginEventData;

/** Data of type 69: progress of one revision's upload. */
typedef struct VeskBranchPushUploadProgressEventData {
  uint64_t fragments_uploaded;
  uint64_t fragments_total;
  uint64_t bytes_uploaded; /**< stored (payload) bytes put to the server */
  uint64_t bytes_read;     /**< stored (payload) bytes read from the local store */
} VeskBranchPushUploadProgressEventData;

/** Data of type 70: one revision's upload has ended. */
typedef struct VeskBranchPushUploadEndEventData {
  uint64_t fragments_uploaded;
  uint64_t bytes_uploaded;
} VeskBranchPushUploadEndEventData;

/** Data of type 73: one revision is about to be published. */
typedef struct VeskBranchPushRevisionBeginEventData {
  uint8_t remote_latest[32]; /**< the server's latest revision before it */
  uint8_t revision[32];      /**< the revision */
} VeskBranchPushRevisionBeginEventData;

/** Data of type 74: the server recorded a revision under another signature. */
typedef struct VeskBranchPushRevisionRenamedEventData {
  uint8_t revision[32];         /**< the pushed revision */
  uint8_t signature[32];        /**< the revision the server recorded */
  uint64_t revision_number;     /**< its number */
} VeskBranchPushRevisionRenamedEventData;

/** Data of type 75: one revision is published. */
typedef struct VeskBranchPushRevisionEndEventData {
  uint8_t previous_latest[32]; /**< the server's latest revision before it */
  uint8_t latest[32];          /**< the branch's new latest revision */
  uint64_t revision_number;    /**< its number */
  VeskCString message;         /**< the server's message; empty when it sent none */
  uint8_t fast_forward_merged; /**< 1 when the server merged the revision onto its latest */
  uint8_t padding0[7];
} VeskBranchPushRevisionEndEventData;

/** Data of type 76: a branch's head was reset. */
typedef struct VeskBranchResetEventData {
  uint8_t branch[16];      /**< the branch that was reset */
  VeskCString branch_name; /**< its name from its metadata; empty when it cannot be read */
  uint8_t revision[32];    /**< its new latest revision */
} VeskBranchResetEventData;

/** Data of types 77 (the target is chosen) and 78 (the switch is done) of a branch switch. */
typedef struct VeskBranchSwitchEventData {
  uint8_t branch[16];        /**< the branch switched to */
  VeskCString branch_name;   /**< its name */
  uint8_t latest[32];        /**< the latest revision the switch settled on: local or the server's */
  uint8_t remote_latest[32]; /**< the server's latest; all zero when not asked or none */
  uint8_t revision[32];      /**< the revision switched to */
  uint32_t from_remote;      /**< 1 when the settled latest is the server's */
  uint8_t padding0[4];
} VeskBranchSwitchEventData;
/** Data of type 118: a link was added, updated or removed. */
typedef struct VeskLinkChangeEventData {
  VeskCString path;      /**< the link's repository path ('/'-separated); "/" for the root */
  uint8_t repository[16]; /**< id of the linked repository */
  uint8_t branch[16];    /**< the link's branch in the linked repository; zero when not reported */
  uint8_t revision[32];  /**< the linked revision the link points at; zero when not reported */
  uint32_t action;       /**< VESK_LINK_CHANGE_UPDATED, _ADDED or _REMOVED */
  uint8_t padding0[4];
} VeskLinkChangeEventData;

#define VESK_LINK_CHANGE_UPDATED 0u
#define VESK_LINK_CHANGE_ADDED 1u
#define VESK_LINK_CHANGE_REMOVED 2u

/** Data of type 119: one link of the link list. */
typedef struct VeskLinkListEntryEventData {
  uint8_t repository[16];     /**< id of the linked repository */
  uint32_t node;              /**< the link node in this repository's state */
  uint8_t padding0[4];
  VeskCString path;           /**< the link's repository path in this repository */
  uint32_t target_node;       /**< the mounted directory's node in the linked revision's state */
  uint8_t padding1[4];
  VeskCString source_path;    /**< the mounted directory's path in the linked repository; "/" for its root */
  uint8_t branch[16];         /**< the link's branch; this repository's current branch when the link has none */
  VeskCString branch_name;    /**< that branch's name in the linked repository; empty when unreadable */
  uint8_t revision[32];       /**< the linked revision */
  uint32_t disable_branching; /**< 1: the link keeps its own branch; 0: it follows this repository's branch */
  uint8_t padding2[4];
} VeskLinkListEntryEventData;

/** Data of types 114 and 115: a layer set up by layer add, or one layer of the layer list. */
typedef struct VeskLayerEventData {
  VeskCString target_path; /**< the layer's directory as a repository path of this repository */
  uint8_t repository[16];  /**< id of the layer's source repository */
  VeskCString source_path; /**< the directory it shows, as a repository path of the source repository */
  VeskCString metadata;    /**< the revision metadata key linking the histories; absent (null) when none */
  uint8_t current[32];     /**< the source revision the layer's files are at */
} VeskLayerEventData;

/** Data of type 116: a layer was removed. */
typedef struct VeskLayerRemoveEventData {
  VeskCString target_path;  /**< the layer's directory as a repository path */
  uint8_t repository[16];   /**< id of the removed layer's source repository */
  VeskCString source_path;  /**< the directory of the source repository it showed */
  uint8_t current[32];      /**< the source revision the layer's files were at */
  uint8_t discarded;        /**< 1 when locally modified files were discarded under the force switch */
  uint8_t purge;            /**< 1 when the layer's whole directory was deleted */
  uint8_t padding0[6];
  uint64_t file_count;      /**< the layer's files found in the working tree, each deleted */
  uint64_t directory_count; /**< the layer's directories found, each removed when empty */
  uint64_t discarded_count; /**< the locally modified files that were discarded */
} VeskLayerRemoveEventData;
/** Data of type 45: a merge was applied to the working tree and the staged state. */
typedef struct VeskBranchMergeStartEndEventData {
  VeskRealizeProgressEventData realization; /**< the working-tree realization, as event 178 carries it */
  VeskAddress staged_state;                 /**< the staged state the merge stored */
  uint8_t conflicts;                        /**< 1 when conflicts remain */
  uint8_t padding0[7];
} VeskBranchMergeStartEndEventData;
/** Data of types 33, 35, 36, 38, 40 and 41 of a merge into another branch: a count (of changes, of
 *  fragments collected for the upload, or of fragments uploaded). */
typedef struct VeskBranchMergeIntoCountEventData {
  uint64_t count;
} VeskBranchMergeIntoCountEventData;
/** Data of type 34: one change merged into the target branch. */
typedef struct VeskBranchMergeIntoFileEventData {
  VeskStringView path; /**< the change's path, NUL-terminated */
  uint32_t action;     /**< 0 keep, 1 add, 2 delete, 3 move, 4 copy */
  uint8_t padding0[4];
  uint64_t size;        /**< the node's size */
  uint8_t is_file;      /**< 1 for a file */
  uint8_t is_directory; /**< 1 for a directory (neither file nor link) */
  uint8_t is_link;      /**< 1 for a link */
  uint8_t padding1[5];
} VeskBranchMergeIntoFileEventData;
/** Data of type 37: the fragment upload of a merge into another branch goes on. */
typedef struct VeskBranchMergeIntoUploadEventData {
  uint64_t fragments_uploaded;
  uint64_t fragments_total;
} VeskBranchMergeIntoUploadEventData;
/** Data of type 39: the target branch's new latest revision. */
typedef struct VeskBranchMergeIntoEndEventData {
  VeskAddress revision;
  uint64_t revision_number;
} VeskBranchMergeIntoEndEventData;

/** Data of type 55: the revision a revert takes back, on the current branch. */
typedef struct VeskRevisionRevertBeginEventData {
  VeskId branch;            /**< the current branch id */
  VeskAddress revision;     /**< the revision reverted */
  uint64_t revision_number; /**< its revision number */
} VeskRevisionRevertBeginEventData;

/** Data of type 56: a revert was applied to the working tree and the staged state, laid out as the
 *  merge's event 45. */
typedef VeskBranchMergeStartEndEventData VeskRevisionRevertAppliedEventData;

/** Data of type 62. */
typedef VeskMergePathEventData VeskRevertUnresolveFileEventData;

#ifdef __cplusplus
}
#endif

#endif /* VESK_EVENTS_H */
