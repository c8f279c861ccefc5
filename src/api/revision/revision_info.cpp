// One revision's information: its identity, number and parents, its metadata, and on request the
// paths its commit changed (its delta block), each with the file's metadata when asked. Metadata
// that cannot be read, and a delta block that cannot be read, leave their events out without
// failing the call.
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "api/context/metadata_events.h"
#include "api/frame/c_values.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "api/revision/call_lookup.h"
#include "api/revision/revision_bodies.h"
#include "revision/anchor/anchors.h"
#include "revision/change/node_change.h"
#include "revision/content/state_content_access.h"
#include "revision/history/revision_spec.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/node/node_flags.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::api {
namespace {

using error_set::RevisionInfoError;
using InfoResult = Result<void, RevisionInfoError>;

// A revision whose state cannot be read ends the call as an Internal error made from the message
// alone, whatever the store reported.
error_set::Traced<RevisionInfoError> revision_info_internal_error(
    std::string message, std::source_location loc = std::source_location::current()) {
  return error_set::internal_from_owned_text<RevisionInfoError>(std::move(message), loc);
}

constexpr uint32_t kNodesPerBlock = 512;

struct InfoRequest {
  std::optional<std::string> revision;
  bool delta = false;
  bool metadata = false;
  revision::RevisionLookup lookup;
};

asio::awaitable<Result<base::Address, RevisionInfoError>> chosen_revision(const revision::RepositoryRef& repository,
                                                                          const InfoRequest& request) {
  if (!request.revision) {
    auto anchor = co_await revision::load_current_anchor(repository);
    VESK_CO_TRY(current, forward<RevisionInfoError>(std::move(anchor), "deserializing current anchor"));
    co_return current.address;
  }
  auto resolved = co_await revision::resolve_revision(request.lookup, repository, *request.revision);
  co_return forward<RevisionInfoError>(std::move(resolved), "invalid revision");
}

// The entries of the metadata blob at `address` as events; a blob that cannot be loaded fails with
// `failure` as its context and sends nothing.
asio::awaitable<InfoResult> send_metadata_at(revision::StateRepository& states, base::Address address,
                                             std::string_view failure) {
  if (revision::is_zero_address(address)) co_return InfoResult{};
  auto loading = co_await revision::load_metadata_blob(states.objects(), address);
  VESK_CO_TRY(blob, forward<RevisionInfoError>(std::move(loading), failure));
  static_cast<void>(emit_metadata_entries(blob));
  co_return InfoResult{};
}

void send_revision(const revision::RepositoryContext& repository, const revision::State& state,
                   const base::Address& address) {
  const auto [parent, merge_parent] = revision::state_parents(state);
  send_record_event(VESK_EVENT_REVISION_INFO,
                    VeskRevisionInfoEventData{c_id_of(repository.repository_id()), c_address_of(address),
                                              revision::state_revision_number(state), c_address_of(parent),
                                              c_address_of(merge_parent)});
}

void send_node(std::string path, const revision::Node& node, const revision::DeltaEntry& entry) {
  auto text = std::make_shared<const std::string>(std::move(path));
  VeskRevisionInfoNodeEventData data{};
  data.path = VeskCString{text->c_str(), text->size()};
  data.size = node.size;
  data.action = entry.action >= 1 && entry.action <= 4 ? entry.action : 0;
  data.modified = (entry.flags & revision::change_flags::kModify) != 0 ? 1 : 0;
  data.merged = (entry.flags & revision::change_flags::kMerge) != 0 ? 1 : 0;
  data.is_file = (node.flags & revision::node_flags::File) != 0 ? 1 : 0;
  send_record_event(VESK_EVENT_REVISION_INFO_CHANGE, data, std::move(text));
}

asio::awaitable<InfoResult> send_file_metadata(revision::StateRef state, revision::StateRepository& states,
                                               revision::NodeId node) {
  auto block = co_await revision::get_file_metadata_block(state, states, node / kNodesPerBlock);
  VESK_CO_TRY(loaded, forward<RevisionInfoError>(std::move(block), "deserializing metadata block"));
  const revision::NodeFileMetadata record = loaded->read_record(node % kNodesPerBlock);
  // A file's metadata that cannot be read leaves its events out; the walk goes on.
  auto metadata_sent = co_await send_metadata_at(states, record.metadata, "deserializing file metadata");
  static_cast<void>(metadata_sent);
  co_return InfoResult{};
}

// One event per entry of the revision's delta block; a delete is read from the parent revision,
// which is opened once.
asio::awaitable<InfoResult> send_delta(revision::StateRef state, revision::StateRepository& states, bool with_metadata) {
  auto block = co_await revision::load_delta_block(state, states);
  if (!block || !*block) co_return InfoResult{};
  const std::vector<revision::DeltaEntry> entries = revision::decode_delta_entries(**block);
  revision::StateRef parent;
  for (const revision::DeltaEntry& entry : entries) {
    revision::StateRef holder = state;
    if (entry.action == uint16_t(revision::NodeChangeAction::Delete)) {
      if (!parent) {
        auto opened = co_await revision::deserialize_state(revision::state_parent(*state), states);
        if (!opened) co_return std::unexpected(revision_info_internal_error("deserializing state"));
        // The walk up to a node's path is bounded by the tree's size, so the tree is read first.
        auto tree = co_await revision::load_tree(*opened, states);
        if (!tree) co_return std::unexpected(revision_info_internal_error("deserializing state"));
        parent = std::move(*opened);
      }
      holder = parent;
    }
    auto path = co_await revision::node_path_in_state(holder, states, entry.node);
    VESK_CO_TRY(path_text, forward<RevisionInfoError>(std::move(path), "accessing node path"));
    auto node = co_await revision::read_node_in_state(holder, states, entry.node);
    VESK_CO_TRY(record, forward<RevisionInfoError>(std::move(node), "accessing node block"));
    send_node(std::move(path_text), record, entry);
    if (with_metadata) {
      auto sent = co_await send_file_metadata(holder, states, entry.node);
      VESK_CO_TRY_VOID(std::move(sent));
    }
  }
  co_return InfoResult{};
}

asio::awaitable<InfoResult> describe(revision::RepositoryRef repository, InfoRequest request) {
  auto chosen = co_await chosen_revision(repository, request);
  VESK_CO_TRY(address, std::move(chosen));
  revision::StateRepositoryRef states = revision::repository_states(repository);
  auto opened = co_await revision::deserialize_state(address, *states);
  if (!opened) co_return std::unexpected(revision_info_internal_error("deserializing state"));
  revision::StateRef state = std::move(*opened);
  send_revision(*repository, *state, address);
  // The revision's metadata that cannot be read leaves its events out; the call goes on.
  auto metadata_sent = co_await send_metadata_at(*states, revision::state_metadata_address(*state),
                                                 "deserializing revision metadata");
  static_cast<void>(metadata_sent);
  if (!request.delta && !request.metadata) co_return InfoResult{};
  auto sent = co_await send_delta(state, *states, request.metadata);
  co_return sent;
}

asio::awaitable<CallOutcome> info_in(revision::RepositoryRef repository, InfoRequest request) {
  auto described = co_await describe(std::move(repository), std::move(request));
  co_return CallOutcome::from_result(described);
}

}  // namespace

asio::awaitable<CallOutcome> revision_info(OperationCall& call, const VeskRevisionInfoArgs& args) {
  InfoRequest request;
  request.revision = optional_text_of(args.revision);
  request.delta = args.delta != 0;
  request.metadata = args.metadata != 0;
  request.lookup = call_revision_lookup(call.context);
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return info_in(std::move(repository), request);
  };
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
