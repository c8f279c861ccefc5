#include "revision/config/layer_states.h"

#include <string_view>
#include <utility>

#include "revision/content/state_content_access.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/state_load.h"

namespace vesk::revision {
namespace {

constexpr std::string_view kFailedDeserializingState = "Failed deserializing state";

storage::Task<Result<StateRef, error_set::LayerError>> load_layer_state(base::Address address,
                                                                        StateRepository& states) {
  auto state = co_await deserialize_state(address, states);
  co_return forward<error_set::LayerError>(std::move(state), kFailedDeserializingState);
}

}  // namespace

storage::Task<Result<LayerStates, error_set::LayerError>> load_layer_states(RepositoryRef repository, Layer layer) {
  RepositoryRef source = co_await connect_layer_repository_remote(std::move(repository), layer.repository);
  StateRepositoryRef states = repository_states(source);
  VESK_CO_TRY(current, co_await load_layer_state(layer.current, *states));
  if (is_zero_address(layer.staged)) co_return LayerStates{std::move(source), current, current};
  VESK_CO_TRY(staged, co_await load_layer_state(layer.staged, *states));
  co_return LayerStates{std::move(source), std::move(current), std::move(staged)};
}

}  // namespace vesk::revision
