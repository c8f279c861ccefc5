// The client of the server's revision service for one repository: branches (create, delete, look
// up, push, list), the pages of the revision history and the compare-and-swap of a branch's
// metadata address. Every operation is one remote call made the way every authorized client makes
// it: overloads are sent again after a back-off, a call that ended `Disconnected` reconnects the
// client and runs again. Short or absent id and address fields of an answer read as zero bytes,
// never as a failure. Shared by reference; any number of operations may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "storage/fragment/storage_error.h"
#include "transport/grpc/auth_token_holder.h"
#include "transport/grpc/grpc_channel.h"

namespace vesk::transport::grpc {

// One step of a branch's ancestry: the revision of the parent branch where the branch starts, then
// the parent branch's id.
struct BranchPoint {
  base::Address revision;
  base::Id16 branch;
  friend bool operator==(const BranchPoint&, const BranchPoint&) = default;
};

// What a lookup tells of a branch.
struct RemoteBranchInfo {
  base::Id16 id;           // the requested id when looked up by id and the server sent none
  base::Address latest;    // the branch's latest revision signature
  base::Address metadata;  // the address of the branch's metadata blob
  bool deleted = false;    // the branch was deleted on the server
  friend bool operator==(const RemoteBranchInfo&, const RemoteBranchInfo&) = default;
};

// One branch of a listing.
struct RemoteBranch {
  std::string name;
  std::string category;
  std::string creator;
  std::vector<BranchPoint> stack;
  base::Id16 id;
  base::Address latest;
  uint64_t created = 0;  // as the server sent it
  friend bool operator==(const RemoteBranch&, const RemoteBranch&) = default;
};

struct BranchPushResult {
  base::Address revision_signature;
  uint64_t revision_number = 0;
  bool fast_forward_merged = false;
  std::optional<std::string> message;
};

// Where a page of revisions starts: the revision with a number on a branch, or the revision with a
// signature.
struct ByBranchNumber {
  base::Id16 branch_id;
  uint64_t revision_number = 0;
};
struct BySignature {
  base::Address signature;
};
using RevisionListStart = std::variant<ByBranchNumber, BySignature>;

struct RevisionListEntry {
  std::vector<uint8_t> state;  // as received, of any length
  uint64_t number = 0;
  base::Address signature;
  base::Address metadata;
};

// One page as the server composed it; a continuation signature the server left out is all zero.
struct RevisionListPage {
  std::vector<RevisionListEntry> items;
  base::Address signature_forward;
  base::Address signature_backward;
};

// The outcome of a metadata compare-and-swap: `updated` when the address the server now holds
// equals the new one that was sent. A mismatch is not a failure.
struct BranchMetadataSwap {
  bool updated = false;
  base::Address current;
};

template <class T>
using RevisionTask = asio::awaitable<storage::TransportResult<T>>;

class RevisionClient {
 public:
  virtual ~RevisionClient() = default;

  // Creates the branch; answers its latest revision signature as the server reports it.
  virtual RevisionTask<base::Address> branch_create(base::Id16 branch_id, std::string name, std::string category,
                                                    std::string creator, std::vector<BranchPoint> stack) = 0;
  virtual RevisionTask<void> branch_delete(base::Id16 branch_id) = 0;
  // Looks the branch up by id when one is given (the name is then ignored), else by name (empty
  // when neither is given).
  virtual RevisionTask<RemoteBranchInfo> branch_get(std::optional<base::Id16> branch_id,
                                                    std::optional<std::string> name) = 0;
  virtual RevisionTask<BranchPushResult> branch_push(base::Id16 branch_id, base::Address revision_signature,
                                                     bool force, bool fast_forward_merge) = 0;
  // Every branch of the repository, in the order the server sent them.
  virtual RevisionTask<std::vector<RemoteBranch>> branch_list() = 0;
  // One page; the client never follows the continuation signatures itself.
  virtual RevisionTask<RevisionListPage> revision_list(RevisionListStart start) = 0;
  virtual RevisionTask<base::Address> branch_metadata_get(base::Id16 branch_id) = 0;
  virtual RevisionTask<BranchMetadataSwap> branch_metadata_set(base::Id16 branch_id, base::Address expected,
                                                               base::Address new_metadata) = 0;
};

using SharedRevisionClient = std::shared_ptr<RevisionClient>;

// The revision client over `holder`, authorized for `authorization.repository_id` (its requests
// carry the repository token and the repository id). Does not fail: without an authorized identity
// the requests go out without a token and the server decides.
asio::awaitable<std::shared_ptr<RevisionClient>> connect_revision_client(SharedGrpcChannel holder,
                                                                         AuthorizationInputs authorization);

}  // namespace vesk::transport::grpc
