/*
 * Sends one event for each link in the staged state, or in the current state when nothing is
 * staged. list_links loads the states, the anchor and the link list, then awaits report_entry for
 * one entry at a time, so events follow list order. report_entry resolves the mount path in the
 * host's state and the source path in the linked repository's state, and send_entry packs both
 * into the event record. The first error ends the listing.
 */
#include "revision/link/link_list.h"

#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "revision/anchor/anchors.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_resolution.h"
#include "revision/content/state_content_access.h"
#include "revision/repository/remote_connect.h"
#include "revision/state/current_states.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/state_links.h"
#include "revision/state/state_load.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::LinkError;

constexpr std::string_view kListTarget = "vesk_revision::link::list";

// Owns the strings that an event record's path, source_path and branch_name point into, so it must
// live as long as the record is read.
struct EntryTexts {
  std::string path;
  std::string source_path;
  std::string branch_name;
};

// Borrows the string's buffer without copying; the string must neither change nor be destroyed
// while the result is in use.
VeskCString c_text(const std::string& text) { return VeskCString{text.c_str(), text.size()}; }

bool is_zero_id(const base::Id16& id) { return id == base::Id16{}; }

// The branch's name in the linked repository; empty when its metadata or name cannot be read.
asio::awaitable<std::string> linked_branch_name(RepositoryRef linked, base::Id16 branch) {
  auto blob = co_await sync_branch_metadata(std::move(linked), branch);
  if (!blob) co_return std::string();
  auto name = read_branch_name(*blob);
  co_return name ? std::move(*name) : std::string();
}

// The texts travel with the record as a shared pointer to const, which keeps the borrowed pointers
// valid after report_entry has returned.
void send_entry(const LinkEntry& entry, NodeId target_node, const base::Id16& branch,
                std::shared_ptr<const EntryTexts> texts) {
  VeskLinkListEntryEventData data{};
  std::memcpy(data.repository, entry.link_id.bytes.data(), sizeof data.repository);
  data.node = entry.local_node;
  data.path = c_text(texts->path);
  data.target_node = target_node;
  data.source_path = c_text(texts->source_path);
  std::memcpy(data.branch, branch.bytes.data(), sizeof data.branch);
  data.branch_name = c_text(texts->branch_name);
  std::memcpy(data.revision, entry.signature.bytes.data(), sizeof data.revision);
  data.disable_branching = entry.flags;
  base::send_call_event_data(VESK_EVENT_LINK_LIST_ENTRY, data, std::move(texts));
}

asio::awaitable<LinkResult<void>> report_entry(RepositoryRef repository, StateRef listed, LinkEntry entry,
                                               base::Id16 current_branch) {
  StateRepositoryRef states = repository_states(repository);
  auto texts = std::make_shared<EntryTexts>();
  auto path = co_await node_path_in_state(listed, *states, entry.local_node);
  VESK_CO_TRY(path_text, forward<LinkError>(std::move(path), "Failed resolving link node"));
  texts->path = std::move(path_text);
  // Connected per entry, since each entry may name a different repository; the linked state and
  // the branch name below are read through it.
  RepositoryRef linked = co_await connect_repository_remote(repository, entry.link_id);
  auto read = co_await read_node_in_state(listed, *states, entry.local_node);
  VESK_CO_TRY(link_node, forward<LinkError>(std::move(read), "Specified node is not a link node"));
  StateRepositoryRef linked_states = repository_states(linked);
  // The entry's signature is the linked revision, so this opens the state the link mounts, not the
  // newest one.
  auto opened = co_await deserialize_state(entry.signature, *linked_states);
  VESK_CO_TRY(linked_state, forward<LinkError>(std::move(opened), "Failed deserializing state node block"));
  // The link node's child is a node id of the linked state, so it is looked up there; in the
  // host's state the same number would name an unrelated node.
  auto source = co_await node_path_in_state(linked_state, *linked_states, link_node.child);
  VESK_CO_TRY(source_text, forward<LinkError>(std::move(source), "Failed resolving link node"));
  // An empty path means the linked repository's root and is reported as "/", while "src" stays
  // "src".
  texts->source_path = source_text.empty() ? std::string("/") : std::move(source_text);
  // A zero branch id in the entry means the host's current branch is reported instead; its name is
  // then looked up in the linked repository. An unreadable name gives an empty text and does not
  // stop the entry.
  const base::Id16 branch = is_zero_id(entry.branch) ? current_branch : entry.branch;
  texts->branch_name = co_await linked_branch_name(linked, branch);
  send_entry(entry, link_node.child, branch, std::move(texts));
  co_return LinkResult<void>{};
}

}  // namespace

asio::awaitable<LinkResult<void>> list_links(RepositoryRef repository) {
  StateRepositoryRef states = repository_states(repository);
  RepositoryAnchors anchors(repository);
  auto loaded = co_await load_current_and_staged_states(anchors, *states);
  if (!loaded) co_return std::unexpected(into_link_error(std::move(loaded.error())));
  // Needed for its branch, the fallback for entries whose own branch id is zero.
  auto current = co_await load_current_anchor(repository);
  if (!current) co_return std::unexpected(into_link_error(std::move(current.error())));
  // Preferring the staged state makes links that are added but not yet committed show up in the
  // list.
  const StateRef listed = loaded->staged ? *loaded->staged : loaded->current;
  VESK_LOG_DEBUG(kListTarget, "Listing links in repository");
  auto reading = co_await load_link_list(listed, *states);
  VESK_CO_TRY(entries, forward<LinkError>(std::move(reading), "Failed to list links"));
  for (const LinkEntry& entry : entries) {
    auto reported = co_await report_entry(repository, listed, entry, current->branch);
    // Events already sent stay sent: if the third entry fails, the caller has received two events
    // and then gets the error.
    VESK_CO_TRY_VOID(std::move(reported));
  }
  co_return LinkResult<void>{};
}

}  // namespace vesk::revision
