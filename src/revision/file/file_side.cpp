/*
 * Loads the text for one half of a file comparison, a null state selecting the working tree and
 * any other the stored revision. The working-tree route reads the file on the blocking pool, while
 * the state route looks the path up, opens the repository and state that hold the node, and
 * fetches its content. Both end in decode_diff_text, except for an empty stored file.
 */
#include "revision/file/file_side.h"

#include <fstream>
#include <iterator>
#include <utility>

#include <fmt/format.h>

#include "base/io_error.h"
#include "base/runtime/blocking.h"
#include "error_set/convert.h"
#include "revision/content/immutable_read.h"
#include "revision/content/state_content_access.h"
#include "revision/content/store_call_options.h"
#include "revision/file/diff_text.h"
#include "revision/file/node_holder.h"
#include "revision/node/node_flags.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"

namespace vesk::revision {
namespace {

using error_set::FileInfoError;
using SideResult = Result<std::optional<std::string>, FileInfoError>;

error_set::Traced<FileInfoError> file_not_found(const RepoPath& path) {
  return error_set::new_traced<FileInfoError>(error_set::FileNotFound{std::string(path.text())});
}

base::IoResult<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(base::IoError::last_os_error());
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration. An empty file yields an empty string.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(base::IoError::last_os_error());
  return bytes;
}

asio::awaitable<SideResult> read_working_side(const DiffSide& side) {
  auto root = working_tree_path(*side.repository);
  if (!root) {
    co_return std::unexpected(error_set::new_traced<FileInfoError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  std::filesystem::path full = *root / std::string(side.path.text());
  // The lambda holds its own copy of the path, so the read on the blocking pool depends on nothing
  // in this coroutine's frame.
  auto read = [full] { return read_whole_file(full); };
  auto bytes = co_await base::run_blocking(std::move(read));
  if (!bytes) {
    co_return std::unexpected(error_set::trace_error_with_message<FileInfoError>(
        bytes.error().code, fmt::format("Failed reading file for diff: {}", full.string())));
  }
  co_return decode_diff_text(*bytes);
}

asio::awaitable<SideResult> read_state_side(const DiffSide& side) {
  StateRepositoryRef states = repository_states(side.repository);
  auto found = co_await find_node_link(side.state, *states, side.path.text());
  if (!found) co_return std::unexpected(file_not_found(side.path));
  auto held = co_await open_node_holder(side.repository, side.state, *found);
  VESK_CO_TRY(holder, std::move(held));
  StateRepositoryRef holder_states = repository_states(holder.repository);
  // The node number belongs to the holder's state, which differs from side.state when the path ran
  // through a link. Pairing it with side.state would read some other node.
  auto read = co_await read_node_in_state(holder.state, *holder_states, found->node);
  // A node record that cannot be read is reported like a missing path.
  if (!read) co_return std::unexpected(file_not_found(side.path));
  if ((read->flags & node_flags::File) == 0) {
    co_return std::unexpected(error_set::internal_from_owned_text<FileInfoError>(
        fmt::format("The given path is not a file: {}", side.path.text())));
  }
  // An empty file has no stored content to read.
  if (read->size == 0) co_return std::optional<std::string>(std::string());
  // The content is fetched through the holder's repository, since a linked file's address was
  // taken from that repository's state.
  auto content = co_await read_immutable_content(std::nullopt, make_store_options(*holder.repository),
                                                 holder.repository, read->address);
  VESK_CO_TRY(bytes, forward<FileInfoError>(std::move(content), "Failed reading data for diff"));
  co_return decode_diff_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace

asio::awaitable<SideResult> diff_one_file(DiffSide side) {
  if (!side.state) {
    auto working = co_await read_working_side(side);
    co_return working;
  }
  auto stored = co_await read_state_side(side);
  co_return stored;
}

}  // namespace vesk::revision
