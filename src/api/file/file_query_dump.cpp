// File dump: the content store's entry of an address the caller gives, or of the content address
// of a working-tree path in the staged state (the current one when nothing is staged).
#include <string>
#include <utility>

#include "api/file/file_query_bodies.h"
#include "api/file/file_query_outcome.h"
#include "api/frame/record_text.h"
#include "api/frame/repository_call.h"
#include "revision/anchor/anchors.h"
#include "revision/content/state_content_access.h"
#include "revision/file/file_dump.h"
#include "revision/path/resolve.h"
#include "revision/state/node_blocks.h"
#include "revision/state/node_lookup.h"
#include "revision/state/state_load.h"

namespace vesk::api {
namespace {

using error_set::HistoryError;
template <class T>
using DumpResult = Result<T, HistoryError>;

// A non-empty address wins, and the path is then ignored.
struct DumpRequest {
  std::string address;
  std::string path;
};

// The parser's error code is turned into text and wrapped, so the caller sees both what was wrong
// with the digits and that the dump address was at fault.
DumpResult<base::AddressWithId> parsed_address(const std::string& text) {
  auto parsed = base::parse_address_with_id(text);
  if (!parsed) return std::unexpected(error_set::trace_error_with_message<HistoryError>(
      error_set::new_string_error(base::hex_parse_error_text(parsed.error())), "invalid address for dump"));
  return *parsed;
}

// The staged state's address when one is anchored, else the current one's.
asio::awaitable<DumpResult<base::Address>> staged_or_current(const revision::RepositoryRef& repository) {
  // Loaded first and required: if the current anchor cannot be read, the lookup fails even when
  // something is staged.
  auto current = co_await revision::load_current_anchor(repository);
  VESK_CO_TRY(anchor, forward<HistoryError>(std::move(current), "deserializing current anchor"));
  auto staged = co_await revision::load_staged_anchor(repository);
  // Checks in order that the load worked, that it holds an anchor and that the address is not the
  // default one. Each dereference relies on the test before it.
  if (staged && *staged && **staged != base::Address{}) co_return **staged;
  co_return anchor.address;
}

// Goes from file system path to repository path, then through the chosen state to the node, whose
// content address is the result. Without a working tree the path cannot be converted, so that is
// checked first.
asio::awaitable<DumpResult<base::AddressWithId>> address_of_path(const revision::RepositoryRef& repository,
                                                                 const std::string& path) {
  auto root = revision::working_tree_path(*repository);
  if (!root) {
    co_return std::unexpected(error_set::new_traced<HistoryError>(
        error_set::InvalidArguments{"repository context has no working-tree path"}));
  }
  auto converted = revision::repo_path_from_fs_path(root->string(), path);
  VESK_CO_TRY(repo_path, forward<HistoryError>(std::move(converted), "invalid path"));
  auto chosen = co_await staged_or_current(repository);
  VESK_CO_TRY(address, std::move(chosen));
  revision::StateRepositoryRef states = revision::repository_states(repository);
  auto opened = co_await revision::deserialize_state(address, *states);
  VESK_CO_TRY(state, forward<HistoryError>(std::move(opened), "deserializing state"));
  auto found = co_await revision::find_node_link(state, *states, repo_path.text());
  VESK_CO_TRY(link, forward<HistoryError>(std::move(found), "invalid node"));
  // A lookup can succeed and still name no usable node, so both 0 and kNoNode are refused before
  // the node is read.
  if (link.node == 0 || link.node == revision::kNoNode) co_return std::unexpected(revision::dump_error("invalid node"));
  auto read = co_await revision::read_node_in_state(state, *states, link.node);
  VESK_CO_TRY(node, forward<HistoryError>(std::move(read), "invalid node"));
  co_return node.address;
}

asio::awaitable<DumpResult<void>> dump(revision::RepositoryRef repository, DumpRequest request) {
  base::AddressWithId address;
  // A given address skips the path lookup, so this form needs neither a working tree nor an
  // anchor. When both texts are empty, the empty path goes to address_of_path.
  if (!request.address.empty()) {
    VESK_CO_TRY(parsed, parsed_address(request.address));
    address = parsed;
  } else {
    auto found = co_await address_of_path(repository, request.path);
    VESK_CO_TRY(node_address, std::move(found));
    address = node_address;
  }
  // The repository is moved only here, because address_of_path borrows it by reference above.
  auto dumping = revision::dump_address(std::move(repository), address);
  auto dumped = co_await std::move(dumping);
  VESK_CO_TRY_VOID(std::move(dumped));
  co_return DumpResult<void>{};
}

// Owns the repository and the request while the dump runs, then maps its result to the call's
// outcome.
asio::awaitable<CallOutcome> dump_in(revision::RepositoryRef repository, DumpRequest request) {
  auto dumping = dump(std::move(repository), std::move(request));
  auto dumped = co_await std::move(dumping);
  co_return CallOutcome::from_result(dumped);
}

}  // namespace

asio::awaitable<CallOutcome> file_dump(OperationCall& call, const VeskFileDumpArgs& args) {
  // Filled by position, address before path. Both are strings, so a swap would still compile.
  DumpRequest request{text_of(args.address), text_of(args.path)};
  RepositoryOperation operation = [request = std::move(request)](revision::RepositoryRef repository) {
    return dump_in(std::move(repository), request);
  };
  // Read access is enough, since the anchors, the state and the content are only looked up.
  auto running = call_with_repository(call, revision::RepositoryAccess::Read, std::move(operation));
  co_return co_await std::move(running);
}

}  // namespace vesk::api
