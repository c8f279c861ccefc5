// The anchors of a working copy: the state its working tree was last realized from, the branch it is
// on, and the staged state. They live in the repository's key-value store under keys built from the
// instance id, so working copies sharing one store keep apart; repositories of earlier versions kept
// the current and staged anchors in the files "current" and "staged" of the repository directory,
// which are still read while the store values are absent and which the repository open moves into
// the store. The operations hold no lock of their own: writers run under the repository's write token.
#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/repository/repository_context.h"
#include "revision/state/current_states.h"

namespace vesk::revision {

// What the working copy stands on: the address of the current state (all zero: the empty state)
// and the branch it is on.
struct Anchor {
  base::Address address;
  base::Id16 branch;
  friend bool operator==(const Anchor&, const Anchor&) = default;
};

template <class T>
using AccessResult = Result<T, error_set::AccessError>;

// The stored current address (absent, zero or unreadable: all zero) with the stored branch. Without
// a stored branch the legacy "current" file gives both; when it is missing or short the load fails
// as `Internal` "anchor branch is missing", and without a working-tree root as `InvalidArguments`.
asio::awaitable<AccessResult<Anchor>> load_current_anchor(RepositoryRef context);

// The stored staged address; when it is absent, the legacy "staged" file's address unless that file
// is missing, short or zero. None: nothing is staged.
asio::awaitable<AccessResult<std::optional<base::Address>>> load_staged_anchor(RepositoryRef context);

// Each writes one value (a context without write access fails with `WriteRequired` and writes
// nothing; a store failure is `Internal`). Nothing is flushed: callers flush when their operation
// ends.
asio::awaitable<AccessResult<void>> store_current_anchor(RepositoryRef context, base::Address address);
asio::awaitable<AccessResult<void>> store_current_anchor_branch(RepositoryRef context, base::Id16 branch);
// The all-zero address clears the staged anchor.
asio::awaitable<AccessResult<void>> store_staged_anchor(RepositoryRef context, base::Address address);

// Moves the legacy anchor files of a context with write access into the store: "current" (an
// unreadable one fails with "Failed to deserialize repository anchor"; failing to store it fails),
// then "staged" (failures are logged and leave the file in place). The store is flushed durably
// before any file is removed, so a crash never loses an anchor; a file that was not migrated stays.
asio::awaitable<AccessResult<void>> migrate_legacy_anchors(RepositoryRef context);

// The anchors of one repository context, for the state loader.
class RepositoryAnchors final : public StateAnchors {
 public:
  explicit RepositoryAnchors(RepositoryRef context) : context_(std::move(context)) {}

  asio::awaitable<AccessResult<base::Address>> load_current_anchor() override;
  asio::awaitable<AccessResult<std::optional<base::Address>>> load_staged_anchor() override;

 private:
  RepositoryRef context_;
};

}  // namespace vesk::revision
