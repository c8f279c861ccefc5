#include "revision/realize/realize_item.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/call_event.h"
#include "error_set/messages/context.h"
#include "revision/realize/realize_link_content.h"
#include "revision/realize/staged_move_relink.h"
#include "revision/realize/write_node_file.h"
#include "revision/realize/realize_staging.h"

namespace vesk::revision {
namespace {

namespace msg = error_set::msg::fs_realize;
using error_set::RealizeError;

constexpr uint16_t kRealizeItemViewFilterOnly = 2;

bool is_file_node(const Node& node) {
  return (node.flags & node_flags::File) != 0 && (node.flags & node_flags::Link) == 0;
}

bool has_move_source(const NodeChange& change) {
  return change.action == NodeChangeAction::Move && change.from_path.has_value();
}

// The rename of a move; true when it put the old entry in place. When it fails, whatever is at
// the new path is cleared so that the item can be written there.
asio::awaitable<RealizeResult<bool>> move_on_disk(const FilesystemProvider& provider, const NodeChange& change) {
  auto renamed = co_await rename_entry(provider, *change.from_path, change.path);
  if (renamed) co_return true;
  auto cleared = co_await remove_tree(provider, change.path);
  VESK_CO_TRY_VOID(forward(std::move(cleared), msg::kFailedToRealizeMoveRename));
  co_return false;
}

// Holds its file-in-flight permit until the file is written.
asio::awaitable<RealizeResult<ProviderFileStatus>> write_node_file_task(RepositoryRef repository,
                                                                std::shared_ptr<const FilesystemProvider> provider,
                                                                RepoPath path, RealizeProgressRef progress,
                                                                Node node, base::SemaphorePermit permit) {
  auto written = co_await write_node_file(std::move(repository), std::move(provider), std::move(path),
                                          std::move(progress), node);
  { base::SemaphorePermit released = std::move(permit); }
  co_return written;
}

// A directory at the path, made when missing; an existing directory is fine.
asio::awaitable<RealizeResult<void>> make_directory(const FilesystemProvider& provider, const RepoPath& path) {
  auto made = co_await create_dir_all(provider, path);
  if (made) co_return RealizeResult<void>{};
  auto status = co_await file_status(provider, path);
  if (!status || status->is_dir) co_return RealizeResult<void>{};
  co_return std::unexpected(error_set::internal_from_owned_text<RealizeError>(
      fmt::format("Failed to create directory {}", path.text())));
}

bool content_unchanged(const NodeChange& change) {
  return change.from.address.address == change.to.address.address;
}

asio::awaitable<RealizeResult<void>> stage_item(const RealizeItem& item, const RealizeStaging& staging,
                                                RealizeOptions options) {
  if (has_move_source(item.change)) {
    co_return co_await relink_staged_move(staging.repository, staging.staged, *item.change.from_path,
                                          item.change.path, options.stage_as_merge, staging.links);
  }
  Node record = item.node;
  if (options.stage_as_merge) record.flags |= node_flags::StagedMerge;
  if (item.change.action == NodeChangeAction::Move) {
    record.flags = NodeFlags((record.flags & ~0x40) | node_flags::StagedMove);
  }
  co_return co_await stage_realized_node(staging.repository, staging.staged, item.change.path, record,
                                         kRealizeItemViewFilterOnly, staging.links);
}

}  // namespace

void send_realize_entry_event(const RepoPath& path, uint64_t size, NodeChangeAction action, bool is_file) {
  auto text = std::make_shared<std::string>(path.text());
  VeskRealizeEntryEventData data{};
  data.path = text->c_str();
  data.path_length = text->size();
  data.size = size;
  data.action = static_cast<uint32_t>(action);
  data.is_file = is_file ? 1 : 0;
  base::send_call_event_data(kRealizeEntryEvent, data, std::move(text));
}

asio::awaitable<RealizeResult<void>> realize_change_item(RealizeItem item, RealizeFileTasks& tasks,
                                                         base::Semaphore& file_inflight,
                                                         std::shared_ptr<const FilesystemProvider> provider,
                                                         const RealizeStaging& staging, RealizeProgressRef progress,
                                                         RealizeOptions options) {
  const NodeChange& change = item.change;
  send_realize_entry_event(change.path, item.node.size, change.action, (item.node.flags & node_flags::File) != 0);
  bool renamed = false;
  if (!options.stage_only && has_move_source(change)) {
    VESK_CO_TRY(moved, co_await move_on_disk(*provider, change));
    renamed = moved;
  }
  if (is_file_node(item.node)) {
    // Only a rename that happened placed the content; after a failed one the file is written anew.
    const bool renamed_in_place = renamed && content_unchanged(change);
    if (!options.stage_only && !renamed_in_place) {
      base::SemaphorePermit permit = co_await file_inflight.acquire();
      tasks.spawn(write_node_file_task(change.to.repository, provider, change.path, progress, item.node,
                                       std::move(permit)));
    }
  } else if (!options.stage_only) {
    // A pass that only stages writes no file, not even a new link's: a dry run leaves the working
    // tree as it is, and a linked repository's merge shares its host's root, below which the host
    // brings the link's files in itself when it moves its own link.
    VESK_CO_TRY_VOID(co_await make_directory(*provider, change.path));
    if ((item.node.flags & node_flags::Link) != 0 && change.action == NodeChangeAction::Add) {
      VESK_CO_TRY_VOID(co_await realize_link_content(change.to.repository, change.path, item.node));
    }
  }
  if (staging.staged == nullptr) co_return RealizeResult<void>{};
  co_return co_await stage_item(item, staging, options);
}

}  // namespace vesk::revision
