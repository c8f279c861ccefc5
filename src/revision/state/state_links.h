// The links of a state and the delta block of its revision: the link list with the state's
// pending copy that link operations change before the state is stored, the link merge state of a
// merge in progress, and the raw delta block. Reads may run from many tasks at once; callers must
// not change the links of one state from two tasks at once.
#pragma once

#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "revision/state/link_records.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// A copy of the state's links: the pending list when there is one (it stays in place), else the
// stored list.
asio::awaitable<StateResult<std::vector<LinkEntry>>> load_link_list(StateRef state,
                                                                    StateRepository& repository);
// Makes `entries` the state's pending list, written by the next store.
void put_link_list(State& state, std::vector<LinkEntry> entries);

asio::awaitable<StateResult<LinkEntry>> find_link_entry(StateRef state, StateRepository& repository,
                                                        base::Id16 link_id, NodeId local_node);
asio::awaitable<StateResult<void>> update_link_entry(StateRef state, StateRepository& repository,
                                                     base::Id16 link_id, NodeId local_node,
                                                     base::Address signature, base::Id16 branch);

// Takes the first entry of (`link_id`, `local_node`) out of the list, the others keeping their order;
// `LinkNotFound` when there is none.
asio::awaitable<StateResult<void>> remove_link_entry(StateRef state, StateRepository& repository,
                                                     base::Id16 link_id, NodeId local_node);

asio::awaitable<StateResult<void>> store_link_merge_state(StateRef state, StateRepository& repository,
                                                          std::vector<LinkMergeRecord> records);
asio::awaitable<StateResult<std::vector<LinkMergeRecord>>> load_link_merge_state(
    StateRef state, StateRepository& repository);

// The delta block's bytes; empty when the revision has none.
asio::awaitable<StateResult<SharedBytes>> load_delta_block(StateRef state, StateRepository& repository);

}  // namespace vesk::revision
