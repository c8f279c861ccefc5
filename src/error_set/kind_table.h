// Generated table of the error kinds: name, result code, payload shape, payload field and the
// display text around the payload. Regenerate rather than edit by hand.
#pragma once

// X(name, code, shape, field, text_before, text_after)
// shape: Unit (no payload), Text (one owned text), Address, AddressWithId, Hierarchy (three node
// ids), Source (a shared error).
#define VESK_ERROR_KIND_LIST(X) \
  X(InvalidArguments, 1, Text, reason, "invalid arguments: ", "") \
  X(AddressNotFound, 2, AddressWithId, address, "Address not found: ", "") \
  X(FileNotFound, 3, Text, resource, "file not found: ", "") \
  X(PayloadNotFound, 4, Address, address, "Payload not found: ", "") \
  X(SlowDown, 5, Unit, _, "Store overloaded, slow down", "") \
  X(Disconnected, 6, Unit, _, "Disconnected from server", "") \
  X(NotAuthorized, 7, Unit, _, "Not authorized to access repository", "") \
  X(LockNotFound, 8, Unit, _, "lock does not exist", "") \
  X(LockNotOwned, 9, Unit, _, "resource locked by somebody else", "") \
  X(SharedStoreNotFound, 10, Text, path, "A shared store was supposed to exist at ", "") \
  X(Maintenance, 11, Unit, _, "Server is in maintenance mode", "") \
  X(NotAuthenticated, 12, Unit, _, "Not authenticated", "") \
  X(NotFound, 13, Unit, _, "Not found", "") \
  X(NoRemote, 14, Unit, _, "No remote configured", "") \
  X(NodeNotFound, 15, Unit, _, "Node not found", "") \
  X(LinkNotFound, 16, Unit, _, "Link not found", "") \
  X(NotConnected, 17, Text, reason, "Not connected to remote: ", "") \
  X(NotSupported, 18, Text, operation, "Operation not supported: ", "") \
  X(AlreadyLinked, 19, Unit, _, "Target repository is already used in a layer", "") \
  X(LayerNotFound, 20, Unit, _, "Layer not found", "") \
  X(NothingStaged, 21, Unit, _, "Nothing staged for commit", "") \
  X(BranchAdvanced, 22, Unit, _, "Branch has been advanced by another instance, sync and re-stage to commit", "") \
  X(Conflict, 23, Text, path, "Unable to commit when ", " is still in conflict") \
  X(LinkPathNotFound, 24, Text, path, "Link not found at path: ", "") \
  X(NotALink, 25, Text, path, "Path is not a link: ", "") \
  X(Oversized, 26, Text, context, "Oversized: ", "") \
  X(WriteRequired, 30, Unit, _, "Operation requires write access", "") \
  X(InvalidPath, 31, Text, path, "invalid path: ", "") \
  X(InvalidAddress, 32, Text, address, "invalid address: ", "") \
  X(RevisionNotFound, 33, Text, revision, "revision not found: ", "") \
  X(BranchNotFound, 34, Text, branch, "branch not found: ", "") \
  X(IdenticalMetadata, 35, Unit, _, "New metadata was identical to original", "") \
  X(TokenNotFound, 36, Unit, _, "No token stored", "") \
  X(NotALayer, 37, Text, path, "Path is not a layer: ", "") \
  X(InvalidNodeHierarchy, 38, Hierarchy, _, "Node {} has parent {} but was reached as a child of {}", "") \
  X(LocalModifications, 39, Unit, _, "Local modifications prevent synchronization", "") \
  X(BranchAlreadyExists, 40, Text, branch, "Branch ", " already exists, use switch instead") \
  X(RepositoryAlreadyExists, 41, Text, path, "Repository already exist in path ", "") \
  X(DeleteProtected, 42, Text, branch, "Unable to delete a protected branch: ", "") \
  X(DeleteCurrent, 43, Text, branch, "Cannot delete the current branch: ", "") \
  X(DeleteDefault, 44, Text, branch, "Unable to delete default branch: ", "") \
  X(RepositoryNotFound, 45, Text, repository, "Repository not found: ", "") \
  X(Divergent, 46, Unit, _, "Branch history is divergent", "") \
  X(MaxHistorySearchDepth, 47, Unit, _, "Branch history has reached maximum search depth", "") \
  X(MissingIdentity, 48, Unit, _, "No commit identity configured; pass --identity or set identity in .vesk/config.toml", "") \
  X(Internal, -1, Source, source, "", "")
