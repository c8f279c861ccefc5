// How the branch code builds and converts its failures: the messages it attaches, the
// `BranchNotFound` of a branch id, the `Internal` made from a transport failure with a message, and
// the mapping of a key-value store failure into the branch set. Pure; the results are plain values.
#pragma once

#include <source_location>
#include <string_view>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"

namespace vesk::revision {

inline constexpr std::string_view kFailedToLoadDataFromMutableStore = "Failed to load data from mutable store";
inline constexpr std::string_view kFailedToGetInformationFromRemote = "Failed to get information from remote";
inline constexpr std::string_view kFailedToResolveBranchName = "Failed to resolve branch name";
inline constexpr std::string_view kLoadingBranchMetadataLocally = "loading branch metadata locally";

template <class T>
using BranchResult = Result<T, error_set::BranchError>;
using BranchFailure = error_set::Traced<error_set::BranchError>;

// `BranchNotFound` carrying `text` as the caller gave it, its trace starting at the caller.
BranchFailure branch_not_found(std::string_view text, std::source_location loc = std::source_location::current());
// `BranchNotFound` carrying the id as 32 lowercase hexadecimal digits.
BranchFailure branch_id_not_found(const base::Id16& branch,
                                  std::source_location loc = std::source_location::current());

// `Internal` holding the transport failure, with a new trace of one frame carrying `message`.
BranchFailure internal_error_with_message(error_set::Traced<error_set::TransportError> error,
                                          std::string_view message);

// A failure of the key-value store other than absence: `message` is attached where it is received;
// a store `Internal` then becomes the branch set's `Internal` carrying it, any other kind stays its
// kind and gets `message` once more.
BranchFailure mutable_store_failure(error_set::Traced<error_set::LocalStoreError> error, std::string_view message,
                                    std::source_location loc = std::source_location::current());

}  // namespace vesk::revision
