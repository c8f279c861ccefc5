// Keeping one node of every pair of live siblings whose names are equal without regard to case: the
// state finds children by their case-folded name hash, so such a pair would hide one of them. Names
// equal byte for byte are unified at once (the lower node id stays); names that differ only in case
// are put to the person at the terminal, who picks one or aborts. The other node's deletion is staged.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "revision/node/node_id.h"
#include "revision/state/state.h"
#include "revision/state/state_error.h"
#include "revision/state/state_repository.h"

namespace vesk::revision {

// Asks which of two nodes whose names differ only in case to keep; returns the answer line as typed.
// Called on the runtime's blocking pool.
using CaseClashPrompt = std::function<std::string(std::string_view first_path, NodeId first,
                                                  std::string_view second_path, NodeId second)>;

// The prompt on the process's standard output and input.
std::string ask_case_clash_on_terminal(std::string_view first_path, NodeId first, std::string_view second_path,
                                       NodeId second);

// Resolves the clashes among the children of directory `node` and, recursively, of every live
// subdirectory; an answer other than "1" or "2" (white space trimmed) fails with "Name case clash",
// keeping the deletions staged before it.
asio::awaitable<StateResult<void>> resolve_case_clashes(StateRepositoryRef repository, StateRef state, NodeId node,
                                                        const CaseClashPrompt& prompt = ask_case_clash_on_terminal);

}  // namespace vesk::revision
