#include "revision/file/file_info.h"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "base/call_event.h"
#include "base/log/log.h"
#include "base/runtime/blocking.h"
#include "base/runtime/join_set.h"
#include "base/runtime/spawn.h"
#include "error_set/convert.h"
#include "revision/anchor/anchors.h"
#include "revision/content/immutable_cache.h"
#include "revision/content/state_content_access.h"
#include "revision/content/storage_bridge.h"
#include "revision/file/file_sizes.h"
#include "revision/file/node_holder.h"
#include "revision/metadata/metadata_storage.h"
#include "revision/node/node_flags.h"
#include "revision/path/resolve.h"
#include "revision/state/file_metadata_blocks.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_children.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_header.h"
#include "revision/state/state_load.h"
#include "revision/util/join_failure.h"
#include "storage/write/hash_file.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

using error_set::FileInfoError;

constexpr std::string_view kFileInfoTarget = "vesk_revision::file::info";
constexpr uint32_t kFileInfoNodesPerBlock = 512;

VeskAddress info_c_address(const base::Address& address) {
  VeskAddress out;
  std::memcpy(out.bytes, address.bytes.data(), sizeof out.bytes);
  return out;
}

error_set::Traced<FileInfoError> info_no_working_tree() {
  return error_set::new_traced<FileInfoError>(
      error_set::InvalidArguments{"repository context has no working-tree path"});
}

struct WorkingEntry {
  bool readable = false;
  bool is_file = false;
  bool is_directory = false;
  uint64_t size = 0;
};

asio::awaitable<Result<WorkingEntry, FileInfoError>> working_entry(const RepositoryRef& repository,
                                                                   const RepoPath& path) {
  auto root = working_tree_path(*repository);
  if (!root) co_return std::unexpected(info_no_working_tree());
  std::filesystem::path full = *root / std::string(path.text());
  auto read = [full] {
    struct stat metadata {};
    if (::stat(full.c_str(), &metadata) != 0) return WorkingEntry{};
    return WorkingEntry{true, S_ISREG(metadata.st_mode), S_ISDIR(metadata.st_mode), uint64_t(metadata.st_size)};
  };
  const WorkingEntry entry = co_await base::run_blocking(std::move(read));
  co_return entry;
}

void send_info_event(std::string path, VeskFileInfoEventData data) {
  auto text = std::make_shared<const std::string>(std::move(path));
  data.path = VeskCString{text->c_str(), text->size()};
  base::send_call_event_data(VESK_EVENT_FILE_INFO, data, std::move(text));
}

asio::awaitable<FileInfoResult> report_untracked(const RepositoryRef& repository, const RepoPath& path) {
  auto looked = co_await working_entry(repository, path);
  VESK_CO_TRY(entry, std::move(looked));
  if (!entry.readable || (!entry.is_file && !entry.is_directory)) co_return FileInfoResult{};
  VeskFileInfoEventData data{};
  data.is_file = entry.is_file ? 1 : 0;
  data.is_directory = entry.is_directory ? 1 : 0;
  data.untracked = 1;
  data.local_size = entry.size;
  send_info_event(std::string(path.text()), data);
  co_return FileInfoResult{};
}

struct Sizes {
  uint64_t local = 0;
  uint64_t filtered = 0;
};

asio::awaitable<Result<uint64_t, FileInfoError>> local_size_if(bool wanted, RepositoryRef repository, RepoPath path) {
  if (!wanted) co_return uint64_t{0};
  VESK_LOG_DEBUG(kFileInfoTarget, "Calculating local size");
  auto counted = co_await compute_local_size(std::move(repository), std::move(path));
  co_return counted;
}

asio::awaitable<Result<uint64_t, FileInfoError>> filtered_size_if(bool wanted, NodeHolder holder, RepoPath path,
                                                                  Node node, NodeId id) {
  if (!wanted) co_return uint64_t{0};
  VESK_LOG_DEBUG(kFileInfoTarget, "Calculating filtered size");
  auto counted = co_await compute_filtered_size(std::move(holder.repository), std::move(holder.state), std::move(path),
                                                node, id);
  co_return counted;
}

// Both sizes as two tasks; a task that ends abnormally is `Internal` "Internal task failure".
asio::awaitable<Result<Sizes, FileInfoError>> compute_sizes(const RepositoryRef& repository, const NodeHolder& holder,
                                                            const RepoPath& path, const Node& node, NodeId id,
                                                            bool local, bool filtered) {
  auto local_task = base::spawn(local_size_if(local, repository, path));
  auto filtered_task = base::spawn(filtered_size_if(filtered, holder, path, node, id));
  auto local_joined = co_await local_task.join();
  auto filtered_joined = co_await filtered_task.join();
  if (!local_joined || !filtered_joined) {
    const base::JoinError& failure = !local_joined ? local_joined.error() : filtered_joined.error();
    co_return std::unexpected(error_set::trace_error_with_message<FileInfoError>(join_failure_of(failure),
                                                                                 "Internal task failure"));
  }
  VESK_CO_TRY(local_bytes, std::move(*local_joined));
  VESK_CO_TRY(filtered_bytes, std::move(*filtered_joined));
  co_return Sizes{local_bytes, filtered_bytes};
}

struct LocalComparison {
  uint64_t size = 0;
  base::Address address;
  bool modified = false;
  bool missing = false;
};

// The working-tree copy compared with the node: by length, then by content address.
asio::awaitable<Result<LocalComparison, FileInfoError>> compare_with_working_tree(const RepositoryRef& repository,
                                                                                  const RepoPath& path,
                                                                                  const Node& node) {
  auto looked = co_await working_entry(repository, path);
  VESK_CO_TRY(entry, std::move(looked));
  LocalComparison comparison;
  if (!entry.readable) {
    comparison.missing = true;
    co_return comparison;
  }
  if (!entry.is_file) co_return comparison;
  comparison.size = entry.size;
  if (entry.size != node.size) {
    comparison.modified = true;
    co_return comparison;
  }
  auto root = working_tree_path(*repository);
  if (!root) co_return std::unexpected(info_no_working_tree());
  std::string full = (*root / std::string(path.text())).string();
  auto hashing = storage::hash_file(repository->immutable_store(), to_partition(repository->repository_id()), full,
                                    storage::PreviousVersion{}, storage::RemoteSource{});
  auto hashed = co_await std::move(hashing);
  const std::string context = fmt::format("Failed to hash local file: {}", path.text());
  VESK_CO_TRY(address, forward<FileInfoError>(std::move(hashed), context));
  comparison.address = address;
  comparison.modified = address != node.address.address;
  co_return comparison;
}

asio::awaitable<Result<uint64_t, FileInfoError>> recorded_size(const NodeHolder& holder, const Node& node, NodeId id) {
  if (id != 0) co_return node.size;
  StateRepositoryRef states = repository_states(holder.repository);
  auto tree = co_await load_tree(holder.state, *states);
  VESK_CO_TRY(loaded, forward<FileInfoError>(std::move(tree), "Failed deserializing revision state"));
  uint64_t size = 0;
  std::memcpy(&size, loaded.reserved_a.data(), sizeof size);
  co_return size;
}

asio::awaitable<FileInfoResult> send_file_metadata(const NodeHolder& holder, NodeId id,
                                                   const FileMetadataSender& send_metadata) {
  StateRepositoryRef states = repository_states(holder.repository);
  auto block = co_await get_file_metadata_block(holder.state, *states, id >> 9);
  VESK_CO_TRY(loaded, forward<FileInfoError>(std::move(block), "Deserialize metadata block failed"));
  const NodeFileMetadata record = loaded->read_record(id & (kFileInfoNodesPerBlock - 1));
  if (is_zero_address(record.metadata)) co_return FileInfoResult{};
  auto blob = co_await load_metadata_blob(states->objects(), record.metadata);
  VESK_CO_TRY(metadata, forward<FileInfoError>(std::move(blob), "Deserialize metadata failed"));
  co_return forward<FileInfoError>(send_metadata(metadata), "Deserialize metadata failed");
}

asio::awaitable<FileInfoResult> report_node(RepositoryRef repository, NodeHolder holder, RepoPath path, NodeId id,
                                            bool local, bool filtered, const FileMetadataSender& send_metadata) {
  StateRepositoryRef states = repository_states(holder.repository);
  auto named = co_await node_path_in_state(holder.state, *states, id);
  auto read = co_await read_node_in_state(holder.state, *states, id);
  if (!named || !read) {
    co_return std::unexpected(error_set::new_traced<FileInfoError>(error_set::FileNotFound{std::string(path.text())}));
  }
  const Node node = *read;
  if (filtered) {
    // Without the state's objects locally the filtered walk cannot read the nodes; a failure here
    // shows up in the walk itself.
    auto cached = co_await cache_state_from_remote(holder.state, holder.repository, *states);
    static_cast<void>(cached);
  }
  VESK_LOG_DEBUG(kFileInfoTarget, "Info local {} and filtered {}", local, filtered);
  Sizes sizes;
  if (local || filtered) {
    auto computed = co_await compute_sizes(repository, holder, path, node, id, local, filtered);
    VESK_CO_TRY(both, std::move(computed));
    sizes = both;
  }
  LocalComparison comparison{sizes.local, {}, false, false};
  if (sizes.local == 0) {
    auto compared = co_await compare_with_working_tree(repository, path, node);
    VESK_CO_TRY(found, std::move(compared));
    comparison = found;
  }
  auto size = co_await recorded_size(holder, node, id);
  VESK_CO_TRY(node_size, std::move(size));
  const bool is_file = (node.flags & node_flags::File) != 0;
  VeskFileInfoEventData data{};
  if (is_file) std::memcpy(data.id.bytes, node.address.id.bytes.data(), sizeof data.id.bytes);
  data.address = info_c_address(node.address.address);
  data.is_file = is_file ? 1 : 0;
  data.is_directory = !is_file || (node.flags & node_flags::Link) != 0 ? 1 : 0;
  data.modified = comparison.modified ? 1 : 0;
  data.missing = comparison.missing ? 1 : 0;
  data.mode = node.mode;
  data.size = node_size;
  data.local_size = comparison.size;
  data.local_address = info_c_address(comparison.address);
  data.filtered_size = sizes.filtered;
  send_info_event(std::move(*named), data);
  auto sent = co_await send_file_metadata(holder, id, send_metadata);
  co_return sent;
}

asio::awaitable<Result<base::Address, FileInfoError>> chosen_revision(const RepositoryRef& repository,
                                                                      const FileInfoRequest& request) {
  if (!request.revision) {
    auto anchor = co_await load_current_anchor(repository);
    VESK_CO_TRY(current, forward<FileInfoError>(std::move(anchor), "Failed deserializing revision state"));
    co_return current.address;
  }
  auto resolved = co_await resolve_revision(request.lookup, repository, *request.revision);
  if (!resolved) {
    co_return std::unexpected(error_set::new_traced<FileInfoError>(error_set::RevisionNotFound{*request.revision}));
  }
  co_return *resolved;
}

}  // namespace

asio::awaitable<FileInfoResult> compute_file_info(RepositoryRef repository, StateRef state, RepoPath path, bool local,
                                                  bool filtered, FileMetadataSender send_metadata) {
  StateRepositoryRef states = repository_states(repository);
  auto found = co_await find_node_link(state, *states, path.text());
  // Only a path the state does not hold is untracked; a lookup that could not read the state fails.
  if (!found && found.error().inner.kind() == error_set::ErrorKind::NodeNotFound) {
    auto untracked = co_await report_untracked(repository, path);
    co_return untracked;
  }
  if (!found) {
    auto failure = error_set::convert_into<FileInfoError>(std::move(found.error()));
    failure.trace.push(error_set::TraceFrame::at(std::source_location::current()));
    co_return std::unexpected(std::move(failure));
  }
  const NodeLink link = *found;
  auto held = co_await open_node_holder(repository, state, link);
  VESK_CO_TRY(holder, std::move(held));
  auto reported = co_await report_node(repository, std::move(holder), std::move(path), link.node, local, filtered,
                                       send_metadata);
  co_return reported;
}

asio::awaitable<FileInfoResult> file_info(RepositoryRef repository, FileInfoRequest request,
                                          FileMetadataSender send_metadata) {
  auto root = working_tree_path(*repository);
  if (!root) co_return std::unexpected(info_no_working_tree());
  std::vector<RepoPath> paths;
  for (const std::string& text : request.paths) {
    auto converted = repo_path_from_fs_path(root->string(), text);
    VESK_CO_TRY(path, forward<FileInfoError>(std::move(converted), "Invalid path"));
    paths.push_back(std::move(path));
  }
  auto chosen = co_await chosen_revision(repository, request);
  VESK_CO_TRY(address, std::move(chosen));
  StateRepositoryRef states = repository_states(repository);
  auto opened = co_await deserialize_state(address, *states);
  VESK_CO_TRY(state, forward<FileInfoError>(std::move(opened), "Failed deserializing revision state"));
  base::JoinSet<FileInfoResult> tasks;
  for (RepoPath& path : paths) {
    VESK_LOG_DEBUG(kFileInfoTarget, "Info path: {}", path.text());
    tasks.spawn(compute_file_info(repository, state, std::move(path), request.local, request.filtered, send_metadata));
  }
  std::optional<error_set::Traced<FileInfoError>> first_error;
  while (true) {
    auto next = co_await tasks.join_next();
    if (!next) break;
    if (first_error) continue;
    if (!*next) {
      first_error = error_set::trace_error_with_message<FileInfoError>(join_failure_of(next->error()),
                                                                       "Internal task failure");
    } else if (!**next) {
      first_error = std::move(**next).error();
    }
  }
  if (first_error) co_return std::unexpected(std::move(*first_error));
  co_return FileInfoResult{};
}

}  // namespace vesk::revision
