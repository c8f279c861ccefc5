/*
 * Builds an in-memory repository and a state with one root file, and returns both with the file's
 * id.
 */
#include "change_side_fixture.h"

#include "state_fixture.h"

namespace vesk::revision::testing {

ChangeSideFixture make_change_side_fixture() {
  auto repo = new_memory_repository();
  auto state = new_empty_state();
  const NodeId file = add(state, *repo, file_record("a.txt", 9), "a.txt", kRootNode);
  return {repo, state, file};
}

}  // namespace vesk::revision::testing
