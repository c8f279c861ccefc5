// Context messages attached at the call sites of the engine, the content store, the transport and
// the C interface, grouped by the module that attaches them (the module path is its log target).
// Each comment names the conversion the call makes; "{}" marks a value the caller formats in.
// Generated as one table: the texts are the library's own and stay exactly as written. Constants
// only, so thread-safe.
#pragma once

#include <string_view>

namespace vesk::error_set::msg {

// vesk_revision::branch
namespace branch {
// forward LocalStoreError -> BranchError
inline constexpr std::string_view kFailedToStoreDataInMutableStore =
    "Failed to store data in mutable store";
// forward LocalStoreError -> BranchError
inline constexpr std::string_view kFailedToStoreNameToIdMapping =
    "Failed to store name-to-id mapping";
// forward TransportError -> BranchError
inline constexpr std::string_view kFailedToConnectToRemoteRevisionService =
    "Failed to connect to remote revision service";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToDeserializeBranchMetadata =
    "Failed to deserialize branch metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToPopulateBranchIdMetadata =
    "Failed to populate branch ID metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToPopulateBranchNameMetadata =
    "Failed to populate branch name metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToPopulateBranchCategoryMetadata =
    "Failed to populate branch category metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToPopulateBranchCreatorMetadata =
    "Failed to populate branch creator metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToPopulateBranchCreatedMetadata =
    "Failed to populate branch created metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToPopulateBranchProtectMetadata =
    "Failed to populate branch protect metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToPopulateBranchStackMetadata =
    "Failed to populate branch stack metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToPatchCategoryMetadata =
    "Failed to patch CATEGORY metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToPatchCreatorMetadata =
    "Failed to patch CREATOR metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToPatchCreatedMetadata =
    "Failed to patch CREATED metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kReadingBranchNameFromMetadata =
    "reading branch name from metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kReadingBranchCategoryFromMetadata =
    "reading branch category from metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kReadingBranchCreatorFromMetadata =
    "reading branch creator from metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToWalkBranchMetadata = "Failed to walk branch metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToUpdateBranchNameMetadata =
    "Failed to update branch name metadata";
// forward CallError -> BranchError
inline constexpr std::string_view kFailedToLoadRepositoryMetadataForParentValidation =
    "Failed to load repository metadata for parent validation";
// forward LinkError -> BranchError; {} = the linked repository's id, 32 lowercase hex digits
inline constexpr std::string_view kFailedToCreateBranchForLinkRepository =
    "Failed to create branch for link repository {}";
// forward StateError -> BranchError; {} = the linked repository's id, 32 lowercase hex digits
inline constexpr std::string_view kFailedToUpdateLinkReferenceForLinkRepository =
    "Failed to update link reference for link repository {}";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToDeserializeRevisionMetadata =
    "Failed to deserialize revision metadata";
// forward ImmutableError -> BranchError
inline constexpr std::string_view kFailedToWriteBranchLatestHistory =
    "Failed to write branch latest history";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToSerializeBranchMetadata =
    "Failed to serialize branch metadata";
// forward MetadataError -> BranchError
inline constexpr std::string_view kFailedToWriteRevisionMetadata =
    "Failed to write revision metadata";
}  // namespace branch

// vesk_revision::branch::merge
namespace branch_merge {
// forward StateError -> MergeError
inline constexpr std::string_view kGettingNextChild = "getting next child";
// forward StateError -> MergeError
inline constexpr std::string_view kDeserializingBlock = "deserializing block";
// forward StateError -> MergeError
inline constexpr std::string_view kIteratingBlockChildren = "iterating block children";
}  // namespace branch_merge

// vesk_revision::branch::push
namespace branch_push {
// first context over a task join error, becomes Internal
inline constexpr std::string_view kFragmentTaskPanicked = "fragment task panicked";
// forward BranchError -> PushError
inline constexpr std::string_view kLoadingBranchMetadata = "loading branch metadata";
// forward BranchError -> PushError
inline constexpr std::string_view kSettingNewLatestRevisionForBranch =
    "setting new latest revision for branch";
// forward ImmutableError -> PushError
inline constexpr std::string_view kLoadingFragmentPayload = "loading fragment payload";
// forward TransportError -> PushError
inline constexpr std::string_view kAcquiringRevisionProtocol = "acquiring revision protocol";
// forward TransportError -> PushError
inline constexpr std::string_view kOpeningStorageSession = "opening storage session";
// forward CallError -> PushError
inline constexpr std::string_view kLoadingRepositoryMetadataHash =
    "loading repository metadata hash";
// forward CallError -> PushError
inline constexpr std::string_view kLoadingRepositoryMetadata = "loading repository metadata";
// forward StateError -> PushError
inline constexpr std::string_view kDeserializingBranchPointState =
    "deserializing branch point state";
// forward StateError -> PushError
inline constexpr std::string_view kDeserializingRevisionState = "deserializing revision state";
// forward TransportError -> PushError
inline constexpr std::string_view kCreatingBranchOnRemote = "creating branch on remote";
// forward StateError -> PushError
inline constexpr std::string_view kDeserializingLinkState = "deserializing link state";
// forward StateError -> PushError
inline constexpr std::string_view kDeserializingParentState = "deserializing parent state";
// forward TransportError -> PushError
inline constexpr std::string_view kPushingBranchToRemote = "pushing branch to remote";
// forward StateError -> PushError
inline constexpr std::string_view kDeserializingCurrentLatestState =
    "deserializing current latest state";
}  // namespace branch_push

// vesk_revision::commit
namespace commit {
// forward StateError -> CommitError
inline constexpr std::string_view kFailedDeserializingStateBlock =
    "Failed deserializing state block";
// forward StateError -> CommitError
inline constexpr std::string_view kFailedDiscardingNodeStagedForDelete =
    "Failed discarding node staged for delete";
// forward ImmutableError -> CommitError; {} = the file's repository-relative path
inline constexpr std::string_view kFailedWritingFileToImmutableStore =
    "Failed writing file {} to immutable store";
// forward StateError -> CommitError
inline constexpr std::string_view kFailedToDeserializeLinkState =
    "Failed to deserialize link state";
// forward MetadataError -> CommitError
inline constexpr std::string_view kFailedToSetMetadata = "Failed to set metadata";
// forward MetadataError -> CommitError
inline constexpr std::string_view kFailedToWriteCommitMetadata = "Failed to write commit metadata";
// forward StateError -> CommitError
inline constexpr std::string_view kFailedToSerializeRevisionState =
    "Failed to serialize revision state";
// forward StateError -> CommitError
inline constexpr std::string_view kFailedToFindLinkNode = "Failed to find link node";
// forward StateError -> CommitError; {} = the state's address, 64 lowercase hex digits
inline constexpr std::string_view kFailedDeserializingParentStateWhenWeavingHistory =
    "Failed deserializing parent state {} when weaving history";
// forward StateError -> CommitError
inline constexpr std::string_view kFailedDeserializingParentStateDeltaBlockWhenWeavingHistory =
    "Failed deserializing parent state delta block when weaving history";
// forward StateError -> CommitError
inline constexpr std::string_view kFailedDeserializingFileMetadataBlock =
    "Failed deserializing file metadata block";
// forward MetadataError -> CommitError
inline constexpr std::string_view kFailedSettingRevisionMetadata =
    "Failed setting revision metadata";
// forward StateError -> CommitError
inline constexpr std::string_view kFailedPatchDiscardingDirtyNode =
    "Failed patch-discarding dirty node";
// forward StateError -> CommitError
inline constexpr std::string_view kCommitOfLinkNodeFailed = "Commit of link node failed";
// forward StateError -> CommitError
inline constexpr std::string_view kFailedToGetLinkNodePath = "Failed to get link node path";
// forward StateError -> CommitError
inline constexpr std::string_view kFailedToUpdateTreeRootHash = "Failed to update tree root hash";
// forward BranchError -> CommitError
inline constexpr std::string_view kFailedToStoreCurrentBranchLatest =
    "Failed to store current branch latest";
// forward StorageError -> CommitError
inline constexpr std::string_view kBackgroundFragmentUploadTaskFailedDuringCommit =
    "Background fragment upload task failed during commit";
// forward ImmutableError -> CommitError
inline constexpr std::string_view kFailedWritingDeltaBlockToImmutableStore =
    "Failed writing delta block to immutable store";
// forward StateError -> CommitError
inline constexpr std::string_view kFailedSettingDeltaBlockInState =
    "Failed setting delta block in state";
// forward StateError -> CommitError
inline constexpr std::string_view kFailedConstructingNodePathWhenWeavingHistory =
    "Failed constructing node path when weaving history";
// first context over an I/O error; {} = the file's repository-relative path
inline constexpr std::string_view kFailedReadingFile = "Failed reading file {}";
}  // namespace commit

// vesk_revision::file::dirty
namespace file_dirty {
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToMarkNodeAsDirty = "Failed to mark node as dirty";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToMarkNodeAsDirtyDelete =
    "Failed to mark node as dirty delete";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToGetChildName = "Failed to get child name";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kInvalidNodeHierarchyInDirtyDeleteWalk =
    "Invalid node hierarchy in dirty delete walk";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToAddDirtyNode = "Failed to add dirty node";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToMarkDirtyAddAndPropagateToParents =
    "Failed to mark dirty add and propagate to parents";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToAddDirtyDirectoryNode =
    "Failed to add dirty directory node";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToMarkDirtyAddDirectoryAndPropagateToParents =
    "Failed to mark dirty add directory and propagate to parents";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToCreateParentDirectoryForDirtyAdd =
    "Failed to create parent directory for dirty add";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToMarkCreatedParentDirectoryDirty =
    "Failed to mark created parent directory dirty";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToGetDirectoryChildren =
    "Failed to get directory children";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToGetStagedNode = "Failed to get staged node";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToGetBlock = "Failed to get block";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToDiscardRevertedDirtyAddNode =
    "Failed to discard reverted dirty add node";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToCheckDirtyChildren = "Failed to check dirty children";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedToGetParentBlock = "Failed to get parent block";
// forward StateError -> FileDirtyError
inline constexpr std::string_view kFailedDeserializingStateNodeBlock =
    "Failed deserializing state node block";
}  // namespace file_dirty

// vesk_revision::file::info
namespace file_info {
// forward StateError -> FileInfoError
inline constexpr std::string_view kFailedToCalculateFilteredSizeInvalidNodeHierarchy =
    "Failed to calculate filtered size, invalid node hierarchy";
// forward StateError -> FileInfoError
inline constexpr std::string_view kFailedToCalculateFilteredSizeEncounteredAnInvalidNode =
    "Failed to calculate filtered size, encountered an invalid node";
}  // namespace file_info

// vesk_revision::file::reset
namespace file_reset {
// forward StateError -> FileResetError
inline constexpr std::string_view kFailedToCheckDirtyChildren = "Failed to check dirty children";
// forward StateError -> FileResetError
inline constexpr std::string_view kFailedToGetParentBlock = "Failed to get parent block";
// forward StateError -> FileResetError
inline constexpr std::string_view kFailedToDeserializeRevisionState =
    "Failed to deserialize revision state";
// forward StateError -> FileResetError
inline constexpr std::string_view kFailedToGetNodeName = "Failed to get node name";
// forward StateError -> FileResetError
inline constexpr std::string_view kInvalidNodeHierarchyInResetWalk =
    "Invalid node hierarchy in reset walk";
}  // namespace file_reset

// vesk_revision::file::unstage
namespace file_unstage {
// forward StateError -> UnstageError
inline constexpr std::string_view kFailedToListDirectoryNodeChildren =
    "Failed to list directory node children";
// forward StateError -> UnstageError
inline constexpr std::string_view kFailedToGetNodeName = "Failed to get node name";
// forward PathError -> UnstageError
inline constexpr std::string_view kInvalidPath = "Invalid path";
// forward StateError -> UnstageError
inline constexpr std::string_view kFailedToCheckIfFileWasModified =
    "Failed to check if file was modified";
// forward PathError -> UnstageError; forward StateError -> UnstageError
inline constexpr std::string_view kFailedToFindSubnode = "Failed to find subnode";
// forward StateError -> UnstageError
inline constexpr std::string_view kInvalidNodeHierarchyInUnstageWalk =
    "Invalid node hierarchy in unstage walk";
// forward StateError -> UnstageError
inline constexpr std::string_view kFailedToCheckNodeChildren = "Failed to check node children";
// forward StateError -> UnstageError
inline constexpr std::string_view kFailedDeserializingStateNodeBlock =
    "Failed deserializing state node block";
// forward StateError -> UnstageError; {} = state address in hex, formatted before the call
inline constexpr std::string_view kFailedToDeserializeRevisionState =
    "Failed to deserialize revision state {}";
// forward LinkError -> UnstageError
inline constexpr std::string_view kFailedToResetStagedAddLink = "Failed to reset staged-add link";
// forward LinkError -> UnstageError
inline constexpr std::string_view kFailedToCheckLinkStagedPinChange =
    "Failed to check link staged pin change";
// forward LinkError -> UnstageError
inline constexpr std::string_view kFailedToResetStagedUpdateLink =
    "Failed to reset staged-update link";
// forward StateError -> UnstageError
inline constexpr std::string_view kFailedToUnstageLinkNodes = "Failed to unstage link nodes";
// forward LinkError -> UnstageError
inline constexpr std::string_view kFailedToResetStagedRemoveLink =
    "Failed to reset staged-remove link";
}  // namespace file_unstage

// vesk_revision::fs::realize
namespace fs_realize {
// forward StageError -> RealizeError; forward StateError -> RealizeError
inline constexpr std::string_view kFailedToStageChange = "Failed to stage change";
// forward InternalOnlyError -> RealizeError; {} = the file's repository-relative path
inline constexpr std::string_view kFailedToSyncFile = "Failed to sync file {}";
// forward StateError -> RealizeError
inline constexpr std::string_view kFailedDeserializingStateNodeBlock =
    "Failed deserializing state node block";
// forward InternalOnlyError -> RealizeError
inline constexpr std::string_view kFailedToRealizeMoveRename = "Failed to realize move/rename";
// forward TransportError -> RealizeError
inline constexpr std::string_view kFailedToConnectToLinkRemote = "Failed to connect to link remote";
// forward StateError -> RealizeError; {} = the state's address, 64 lowercase hex digits
inline constexpr std::string_view kFailedToDeserializeState = "Failed to deserialize state {}";
// forward CloneError -> RealizeError
inline constexpr std::string_view kFailedToSyncLink = "Failed to sync link";
// forward SizeError -> RealizeError
inline constexpr std::string_view kFailedToStoreNodeName = "Failed to store node name";
// forward StateError -> RealizeError
inline constexpr std::string_view kFailedLoadingNode = "Failed loading node";
// forward StateError -> RealizeError; forward PathError -> RealizeError
inline constexpr std::string_view kFailedToFindLinkedNodePath = "Failed to find linked node path";
// forward StateError -> RealizeError
inline constexpr std::string_view kInvalidNodeHierarchyInRevisionState =
    "Invalid node hierarchy in revision state";
}  // namespace fs_realize

// vesk_revision::immutable
namespace immutable {
// forward StorageError -> ImmutableError
inline constexpr std::string_view kLoadingRawFragmentFromStore = "loading raw fragment from store";
// forward StorageError -> ImmutableError
inline constexpr std::string_view kLoadingFragment = "loading fragment";
// forward StorageError -> ImmutableError
inline constexpr std::string_view kReadingImmutableData = "reading immutable data";
// forward StorageError -> ImmutableError
inline constexpr std::string_view kWritingImmutableContent = "writing immutable content";
// forward StorageError -> ImmutableError
inline constexpr std::string_view kWritingImmutableContentFromFile =
    "writing immutable content from file";
// forward StorageError -> ImmutableError
inline constexpr std::string_view kHashingFile = "hashing file";
}  // namespace immutable

// vesk_revision::link
namespace link {
// forward TransportError -> LinkError
inline constexpr std::string_view kNotConnected = "Not connected";
// forward StateError -> LinkError
inline constexpr std::string_view kFailedDeserializingLinkedState =
    "Failed deserializing linked state";
// forward StateError -> LinkError
inline constexpr std::string_view kFailedCheckingLinkedNodeChildren =
    "Failed checking linked node children";
// forward StateError -> LinkError
inline constexpr std::string_view kFailedDeserializingState = "Failed deserializing state";
// forward StateError -> LinkError
inline constexpr std::string_view kFailedResolvingLinkNode = "Failed resolving link node";
// forward StateError -> LinkError
inline constexpr std::string_view kFailedSyncingTargetLink = "Failed syncing target link";
// forward RealizeError -> LinkError
inline constexpr std::string_view kFailedSynchronizingLinkChanges =
    "Failed synchronizing link changes";
// forward TransportError -> LinkError
inline constexpr std::string_view kFailedToCreateBranchInLinkedRepository =
    "Failed to create branch in linked repository";
// forward InternalOnlyError -> LinkError
inline constexpr std::string_view kFailedStartingFilesystemOperation =
    "Failed starting filesystem operation";
// forward RealizeError -> LinkError
inline constexpr std::string_view kFailedVerifyingLocalFileSystem =
    "Failed verifying local file system";
// forward InternalOnlyError -> LinkError
inline constexpr std::string_view kFailedFinalizingFilesystemOperation =
    "Failed finalizing filesystem operation";
}  // namespace link

// vesk_revision::link::reset
namespace link_reset {
// forward StateError -> LinkError
inline constexpr std::string_view kFailedDeserializingStateNodeBlock =
    "Failed deserializing state node block";
// forward StateError -> LinkError
inline constexpr std::string_view kFailedToRemoveLinkRegistryEntry =
    "Failed to remove link registry entry";
// forward StateError -> LinkError
inline constexpr std::string_view kFailedToFindLinkRegistryEntry =
    "Failed to find link registry entry";
// forward StateError -> LinkError
inline constexpr std::string_view kFailedToRestoreLinkRegistryEntry =
    "Failed to restore link registry entry";
// forward StateError -> LinkError
inline constexpr std::string_view kFailedToUpdateLinkRegistryEntry =
    "Failed to update link registry entry";
}  // namespace link_reset

// vesk_revision::repository
namespace repository {
// trace_error_with_message IoError / ConfigTomlError -> InternalOnlyError
inline constexpr std::string_view kFailedToSaveConfigFile = "Failed to save config file";
// first context over a task join error, becomes Internal
inline constexpr std::string_view kFailedToCompleteATask = "Failed to complete a task";
// forward MetadataError -> CallError; first context over an I/O error
inline constexpr std::string_view kRepositoryNotFound = "Repository not found";
// forward MetadataError -> CallError
inline constexpr std::string_view kFailedToDeserializeRepositoryMetadata =
    "Failed to deserialize repository metadata";
// forward LocalStoreError -> CallError
inline constexpr std::string_view kFailedToLoadRepositoryMetadata =
    "Failed to load repository metadata";
// forward LocalStoreError -> CallError
inline constexpr std::string_view kFailedToStoreRepositoryMetadata =
    "Failed to store repository metadata";
// first context over a TOML reading error
inline constexpr std::string_view kFailedToLoadConfigFile = "Failed to load config file";
}  // namespace repository

// vesk_revision::repository::clone
namespace repository_clone {
// first context over a task join error, becomes Internal; first context over a task join error
inline constexpr std::string_view kRecursionTaskFailed = "Recursion task failed";
// forward StateError -> CloneError
inline constexpr std::string_view kInvalidNodeHierarchyInRevisionState =
    "invalid node hierarchy in revision state";
// forward StateError -> CloneError
inline constexpr std::string_view kFailedToLoadRevisionState = "Failed to load revision state";
// forward StateError -> CloneError
inline constexpr std::string_view kFailedToDeserializeRevisionStateNodeBlock =
    "Failed to deserialize revision state node block";
// forward ImmutableError -> CloneError; first context over an I/O error; {} = disk path, invalid UTF-8 as U+FFFD
inline constexpr std::string_view kFailedToCloneFile = "Failed to clone file {}";
// forward PathError -> CloneError; forward StateError -> CloneError
inline constexpr std::string_view kFailedToResolveLinkPath = "Failed to resolve link path";
// forward SizeError -> CloneError
inline constexpr std::string_view kFailedToDeserializeNodeName = "Failed to deserialize node name";
// first context over an I/O error; {} = disk path, invalid UTF-8 as U+FFFD
inline constexpr std::string_view kFailedToCreateDirectory = "Failed to create directory {}";
}  // namespace repository_clone

// vesk_revision::repository::store
namespace repository_store {
// forward LocalStoreError -> CallError
inline constexpr std::string_view kFailedToValidatePayloadInLocalStore =
    "Failed to validate payload in local store";
// forward LocalStoreError -> CallError
inline constexpr std::string_view kUnableToQueryImmutableStore = "Unable to query immutable store";
// forward TransportError -> CallError
inline constexpr std::string_view kUnableToQueryRemoteStore = "Unable to query remote store";
}  // namespace repository_store

// vesk_revision::repository::verify
namespace repository_verify {
// forward StateError -> CallError; forward SizeError -> CallError
inline constexpr std::string_view kFailedToGetNodeName = "Failed to get node name";
// forward StateError -> CallError
inline constexpr std::string_view kFailedToDeserializeRepositoryState =
    "Failed to deserialize repository state";
// forward StateError -> CallError
inline constexpr std::string_view kInvalidNodeHierarchyInRevisionState =
    "Invalid node hierarchy in revision state";
}  // namespace repository_verify

// vesk_revision::stage
namespace stage {
// first context over a task join error, becomes Internal
inline constexpr std::string_view kFailedToJoinTask = "Failed to join task";
// forward StateError -> StageError; {} = the path text; formatted before the call
inline constexpr std::string_view kInvalidPath = "Invalid path {}";
// forward StateError -> StageError
inline constexpr std::string_view kFailedToResolveNodePathInState =
    "Failed to resolve node path in state";
// forward StateError -> StageError
inline constexpr std::string_view kFailedDeserializingStateNodeBlock =
    "Failed deserializing state node block";
// forward StateError -> StageError
inline constexpr std::string_view kFailedToListDirectoryNodeChildren =
    "Failed to list directory node children";
// forward StateError -> StageError
inline constexpr std::string_view kFailedToDeserializeLinkedState =
    "Failed to deserialize linked state";
// forward StateError -> StageError; forward SizeError -> StageError
inline constexpr std::string_view kFailedToResolveNodeName = "Failed to resolve node name";
// forward SizeError -> StageError
inline constexpr std::string_view kStoringNodeNameOnStageMove = "storing node name on stage move";
// forward StateError -> StageError
inline constexpr std::string_view kFailedToMarkNodeAsStaged = "Failed to mark node as staged";
// forward StateError -> StageError
inline constexpr std::string_view kFailedToAddANodeToRevisionTree =
    "Failed to add a node to revision tree";
// forward StateError -> StageError
inline constexpr std::string_view kFailedToMarkStagedNodeAsDirty =
    "Failed to mark staged node as dirty";
// forward StateError -> StageError
inline constexpr std::string_view kInvalidNodeHierarchyInStageDeleteWalk =
    "Invalid node hierarchy in stage delete walk";
// forward StateError -> StageError
inline constexpr std::string_view kFailedToDetermineIfFileIsModified =
    "Failed to determine if file is modified";
}  // namespace stage

// vesk_revision::state
namespace state {
// forward ImmutableError -> StateError
inline constexpr std::string_view kFailedToDeserializeNodeBlockList =
    "Failed to deserialize node block list";
// forward ImmutableError -> StateError
inline constexpr std::string_view kFailedToDeserializeTree = "Failed to deserialize tree";
// forward StateError -> StateError
inline constexpr std::string_view kScanAddParentDirectoryNodeMissingForNestedAdd =
    "scan add: parent directory node missing for nested add";
// forward SizeError -> StateError
inline constexpr std::string_view kStoringNewNodeName = "Storing new node name";
// forward StateError -> StateError
inline constexpr std::string_view kScanAddFailedToCreateEntryDirectoryNode =
    "scan add: failed to create entry directory node";
// forward StateError -> StateError
inline constexpr std::string_view kScanAddFailedToAddNewDirectoryNode =
    "scan add: failed to add new directory node";
}  // namespace state

// vesk_storage::read
namespace storage_read {
// forward CompressionError -> StorageError
inline constexpr std::string_view kFailedToDecompressFragment = "failed to decompress fragment";
// forward InternalOnlyError -> StorageError
inline constexpr std::string_view kPermitFailed = "permit failed";
// message of a StorageError Internal over a LocalStoreError
inline constexpr std::string_view kStoreGetFailed = "store get failed";
// text of a StorageError Internal
inline constexpr std::string_view kFailedToReclaimBufferAfterDefragmenting =
    "failed to reclaim buffer after defragmenting";
// text of a StorageError Internal; {} = slice size, content size
inline constexpr std::string_view kUnexpectedSizeSliceVsContent =
    "unexpected size: slice {} vs content {}";
// text of a StorageError Internal; {} = slice size, buffer size
inline constexpr std::string_view kUnexpectedSizeSliceVsBuffer =
    "unexpected size: slice {} vs buffer {}";
}  // namespace storage_read

// vesk_storage::write
namespace storage_write {
// forward LocalStoreError -> StorageError
inline constexpr std::string_view kStorePutFailed = "store put failed";
// forward InternalOnlyError -> StorageError
inline constexpr std::string_view kPermitFailed = "permit failed";
// text of a StorageError Internal; {} = the reason
inline constexpr std::string_view kFailedToQueryFileMetadata = "failed to query file metadata: {}";
}  // namespace storage_write

// vesk_transport::auth::exchange
namespace transport_auth_exchange {
// forward TransportError -> TransportError
inline constexpr std::string_view kUnableToConnectToAuthExchangeEndpoint =
    "Unable to connect to auth exchange endpoint";
// first context over a TransportError, becomes UserInfoError Internal
inline constexpr std::string_view kFailedToExchangeToken = "Failed to exchange token";
}  // namespace transport_auth_exchange

// vesk_transport::connection
namespace transport_connection {
// forward AuthorizationError -> TransportError
inline constexpr std::string_view kAuthorizationFailure = "authorization failure";
// first context over TransportError; {} = the endpoint URL
inline constexpr std::string_view kConnect = "connect: {}";
// first context over the token store load error
inline constexpr std::string_view kLoadingUserToken = "loading user token";
}  // namespace transport_connection

// vesk_revision::layer
namespace layer {
// forward StateError -> LayerError
inline constexpr std::string_view kFailedToIterateLayerStateChildren =
    "Failed to iterate layer state children";
// trace_error_with_message IoError / ConfigTomlError -> LayerError
inline constexpr std::string_view kFailedToLoadConfiguration = "Failed to load configuration";
// trace_error_with_message IoError / ConfigTomlError -> LayerError
inline constexpr std::string_view kFailedToSaveConfiguration = "Failed to save configuration";
}  // namespace layer

// vesk_revision::metadata
namespace metadata {
// forward ImmutableError -> MetadataError
inline constexpr std::string_view kReadingMetadata = "reading metadata";
// forward ImmutableError -> MetadataError
inline constexpr std::string_view kWritingMetadata = "writing metadata";
}  // namespace metadata

// vesk_revision::link::add
namespace link_add {
// first context over an I/O error; {} = disk path, invalid UTF-8 as U+FFFD
inline constexpr std::string_view kFailedToCreateDirectory = "Failed to create directory {}";
// first context over an I/O error
inline constexpr std::string_view kFailedToCheckLinkPath = "Failed to check link path";
}  // namespace link_add

// vesk_revision::repository::status
namespace repository_status {
// first context over an I/O error; {} = the file's path
inline constexpr std::string_view kAccessingMetadataForFile = "accessing metadata for file {}";
}  // namespace repository_status

// vesk_revision::lock::file::query
namespace lock_file_query {
// first context over BranchError
inline constexpr std::string_view kInvalidBranch = "Invalid branch";
// first context over UserInfoError
inline constexpr std::string_view kFailedToResolveUserIdFromUserName =
    "Failed to resolve user id from user name";
}  // namespace lock_file_query

// vesk_revision::lock::file::status
namespace lock_file_status {
// first context over BranchError
inline constexpr std::string_view kInvalidBranch = "Invalid branch";
}  // namespace lock_file_status

// vesk_revision::lock::file::acquire
namespace lock_file_acquire {
// first context over BranchError
inline constexpr std::string_view kInvalidBranch = "Invalid branch";
}  // namespace lock_file_acquire

// vesk_revision::lock::file::release
namespace lock_file_release {
// first context over BranchError
inline constexpr std::string_view kInvalidBranch = "Invalid branch";
// first context over UserInfoError
inline constexpr std::string_view kFailedToResolveUserIdFromUserName =
    "Failed to resolve user id from user name";
}  // namespace lock_file_release

// vesk_revision::revision::history
namespace revision_history {
// first context over BranchError
inline constexpr std::string_view kLoadingBranchName = "loading branch name";
}  // namespace revision_history

// vesk_revision::metadata::set
namespace metadata_set {
// first context over a task join error
inline constexpr std::string_view kTaskFailed = "task failed";
}  // namespace metadata_set

// vesk_revision::branch::diff
namespace branch_diff {
// first context over a task join error
inline constexpr std::string_view kLoadingSourceRemoteLatest = "loading source remote latest";
// first context over a task join error
inline constexpr std::string_view kLoadingTargetRemoteLatest = "loading target remote latest";
}  // namespace branch_diff

// vesk_revision::metadata::repository
namespace metadata_repository {
// first context over TransportError
inline constexpr std::string_view kQueryingServerForMetadataBlobExistence =
    "querying server for metadata blob existence";
// first context over TransportError
inline constexpr std::string_view kConnectingToStorageService = "connecting to storage service";
// first context over ImmutableError
inline constexpr std::string_view kLoadingMetadataBlobFromLocalStoreForUpload =
    "loading metadata blob from local store for upload";
// first context over ImmutableError
inline constexpr std::string_view kUploadingMetadataBlobToServer =
    "uploading metadata blob to server";
}  // namespace metadata_repository

// vesk_revision::metadata::branch
namespace metadata_branch {
// first context over TransportError
inline constexpr std::string_view kQueryingServerForMetadataBlobExistence =
    "querying server for metadata blob existence";
// first context over TransportError
inline constexpr std::string_view kConnectingToStorageService = "connecting to storage service";
// first context over ImmutableError
inline constexpr std::string_view kLoadingMetadataBlobFromLocalStoreForUpload =
    "loading metadata blob from local store for upload";
// first context over ImmutableError
inline constexpr std::string_view kUploadingMetadataBlobToServer =
    "uploading metadata blob to server";
}  // namespace metadata_branch

// vesk_revision::shared_store
namespace shared_store {
// first context over InternalOnlyError
inline constexpr std::string_view kLoadingGlobalConfig = "loading global config";
}  // namespace shared_store

// vesk::storage::open
namespace api_storage_open {
// first context over CallError
inline constexpr std::string_view kLoadingRepositoryConfig = "loading repository config";
}  // namespace api_storage_open

// vesk_api::call_delegation
namespace api_call_delegation {
// first context over a task join error
inline constexpr std::string_view kJoiningReceiveTask = "joining receive task";
// first context over a task join error
inline constexpr std::string_view kJoiningConnectionTask = "joining connection task";
}  // namespace api_call_delegation

// vesk_transport::quic::client
namespace transport_quic_client {
// text of a TransportError Internal
inline constexpr std::string_view kClientInitializationFailure = "client initialization failure";
}  // namespace transport_quic_client

// vesk_storage::local::mutable_store
namespace storage_local_mutable_store {
// message of a LocalStoreError Internal
inline constexpr std::string_view kFailedToDeserializeMutableStoreBucketForGet =
    "Failed to deserialize mutable store bucket for get";
// message of a LocalStoreError Internal
inline constexpr std::string_view kFailedToDeserializeMutableStoreBucket =
    "Failed to deserialize mutable store bucket";
// message of a LocalStoreError Internal
inline constexpr std::string_view kFailedToSendMutableStoreEntryWhileListing =
    "Failed to send mutable store entry while listing";
}  // namespace storage_local_mutable_store

}  // namespace vesk::error_set::msg
