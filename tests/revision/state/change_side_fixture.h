// A state holding one file node, made where the node headers are in reach, for tests that see the
// state only through forward declarations.
#pragma once

#include <cstdint>
#include <memory>

namespace vesk::revision {
class State;
class StateRepository;
}  // namespace vesk::revision

namespace vesk::revision::testing {

struct ChangeSideFixture {
  std::shared_ptr<StateRepository> repository;
  std::shared_ptr<State> state;
  uint32_t file = 0;  // a file node whose content address begins with byte 9
};

ChangeSideFixture make_change_side_fixture();

}  // namespace vesk::revision::testing
