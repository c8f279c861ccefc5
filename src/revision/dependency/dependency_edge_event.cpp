/*
 * Builds the path of a node and sends a dependency edge to the caller as an event. The event data
 * holds plain pointers, so the strings behind them are kept in one shared block that goes along
 * with the event.
 */
#include "revision/dependency/dependency_edge_event.h"

#include <memory>
#include <utility>

#include "base/call_event.h"
#include "revision/content/state_content_access.h"
#include "revision/state/node_children.h"
#include "vesk/events.h"

namespace vesk::revision {

asio::awaitable<std::optional<std::string>> dependency_node_path(RepositoryRef repository, StateRef state,
                                                                 NodeId node) {
  // The path search gets the object by dereference, so this local has to own it until the await is
  // over.
  StateRepositoryRef states = repository_states(std::move(repository));
  auto locating = node_path_in_state(std::move(state), *states, node);
  auto located = co_await std::move(locating);
  if (!located || located->empty()) co_return std::nullopt;
  co_return std::move(*located);
}

void send_dependency_edge(std::string file, std::string dependency, std::vector<std::string> tags) {
  struct Texts {
    std::string file;
    std::string dependency;
    std::vector<std::string> tags;
    std::vector<VeskCString> views;
  };
  auto texts = std::make_shared<Texts>(Texts{std::move(file), std::move(dependency), std::move(tags), {}});
  // One spare slot: a list from the library never has a null `data`, also when it is empty.
  texts->views.reserve(texts->tags.size() + 1);
  // Filled only after the strings are in the shared block: moving a short string can change the
  // address of its characters.
  for (const std::string& tag : texts->tags) texts->views.push_back(VeskCString{tag.c_str(), tag.size()});
  VeskCloneDependencyEventData data{};
  data.file = VeskCString{texts->file.c_str(), texts->file.size()};
  data.dependency = VeskCString{texts->dependency.c_str(), texts->dependency.size()};
  data.tags = VeskCStringArray{texts->views.data(), texts->views.size()};
  base::send_call_event_data(VESK_EVENT_CLONE_DEPENDENCY_FOUND, data, std::move(texts));
}

}  // namespace vesk::revision
