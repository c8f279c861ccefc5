// The repository's connection to its server as the engine uses it, and the two ways in which one is
// opened: the transport's opener (installed by the transport, which implements the connection) and
// the connect job that repository opening runs in the background (installed by the call frame).
// Connections are shared by reference and safe to use from any number of tasks at once; the hooks
// may be installed and read from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/types/typed_bytes.h"
#include "revision/branch/branch_metadata.h"
#include "storage/storage_client.h"

namespace vesk::revision {

// Which branch a lookup on the revision service asks for: by id when one is given, else by name.
struct BranchSelector {
  std::optional<base::Id16> id;
  std::string name;
};

// The server's record of one branch, as the branch code reads it.
struct RemoteBranchInfo {
  base::Id16 id;        // the requested id when looked up by id and the server sent none
  base::Address latest;  // the branch's head on the server; all zero when it has none
  base::Address metadata{};  // the address of the branch's metadata blob; all zero when none
  bool deleted = false;
  friend bool operator==(const RemoteBranchInfo&, const RemoteBranchInfo&) = default;
};

// Where a listing of revisions starts: the revision with a number on a branch, or the revision with
// a signature.
struct RevisionListByNumber {
  base::Id16 branch;
  uint64_t revision_number = 0;
};
struct RevisionListBySignature {
  base::Address signature;
};
using RevisionListStart = std::variant<RevisionListByNumber, RevisionListBySignature>;

// One listed revision as the server sent it: its stored state header (of whatever length arrived),
// number, signature and metadata address (all zero when absent or short on the wire).
struct RevisionItem {
  std::vector<uint8_t> state;
  uint64_t number = 0;
  base::Address signature;
  base::Address metadata;
};

// One page of a listing in the server's order, with the signatures at which a following listing
// would continue forward and backward (all zero: no more).
struct RevisionListPage {
  std::vector<RevisionItem> items;
  base::Address signature_forward;
  base::Address signature_backward;
};

// A branch as the server is asked to create it.
struct RemoteBranchCreate {
  base::Id16 id;
  std::string name;
  std::string category;
  std::string creator;
  std::vector<BranchStackEntry> stack;
};

// The server's answer to a push: with `fast_forward_merged`, `revision_signature` is the merged
// revision; else a `revision_number` of 0 means refused (`revision_signature` is then its latest).
struct BranchPushAnswer {
  base::Address revision_signature;
  uint64_t revision_number = 0;
  bool fast_forward_merged = false;
  std::optional<std::string> message;
};

// The client of the server's revision service for the repository of its connection.
class RevisionClient {
 public:
  virtual ~RevisionClient() = default;
  // The server's record of the branch; `NotFound` for a branch the server does not know.
  virtual storage::Task<storage::TransportResult<RemoteBranchInfo>> branch_get(BranchSelector selector) = 0;
  // The branches of the connection's repository in the server's order. A client without the listing
  // fails with `NotSupported`.
  virtual storage::Task<storage::TransportResult<std::vector<BranchSummary>>> branch_list();
  // One page of revisions from `start`, as the server composes it. A client without the listing
  // fails with `NotSupported`.
  virtual storage::Task<storage::TransportResult<RevisionListPage>> revision_list(RevisionListStart start);
  // Deletes the branch on the server. A client without the deletion fails with `NotSupported`.
  virtual storage::Task<storage::TransportResult<void>> branch_delete(base::Id16 branch);
  // Creates the branch on the server; answers its latest revision there. A client without the
  // creation fails with `NotSupported`.
  virtual storage::Task<storage::TransportResult<base::Address>> branch_create(RemoteBranchCreate branch);
  // Appends `revision` to the branch on the server; `NotFound` for a branch the server does not know.
  // A client without the push fails with `NotSupported`.
  virtual storage::Task<storage::TransportResult<BranchPushAnswer>> branch_push(base::Id16 branch,
                                                                                base::Address revision, bool force,
                                                                                bool fast_forward_merge);
};

using RevisionClientRef = std::shared_ptr<RevisionClient>;

// The client of the server's administration service.
class AdminClient {
 public:
  virtual ~AdminClient() = default;
  // Removes the content at `address` from the server for good.
  virtual storage::Task<storage::TransportResult<void>> obliterate(base::AddressWithId address) = 0;
};

using AdminClientRef = std::shared_ptr<AdminClient>;

class LockClient;
using LockClientRef = std::shared_ptr<LockClient>;

// Where a connection goes and as whom: what the transport needs to open (or reuse) one.
struct ConnectionTarget {
  std::string remote_url;
  std::string identity;            // empty: the configured or stored one
  uint32_t connection_setting = 0;  // the call's setting, interpreted by the transport alone
};

class RemoteConnection {
 public:
  virtual ~RemoteConnection() = default;
  // Starts a storage session for the call `call_id` on the repository `repository_id`.
  virtual storage::Task<storage::TransportResult<storage::StorageSession>> start_session(
      std::string call_id, base::Id16 repository_id) = 0;
  // A call `call_id` begins on the repository `repository_id`: the storage sessions cached under that
  // pair are dropped, so that the call never inherits sessions of an earlier call with the same id.
  virtual void begin_call(base::Id16 repository_id, std::string call_id) = 0;
  // The target this connection was opened for.
  virtual ConnectionTarget target() const = 0;
  // The URL of the authentication service of the server's environment; empty when it has none.
  virtual std::string auth_url() const;
  // The connection's revision-service client for `repository_id`, made on first use and kept with
  // the connection. A connection without that service fails with `NotSupported`.
  virtual storage::Task<storage::TransportResult<RevisionClientRef>> revision_client(base::Id16 repository_id);
  // The connection's administration-service client, made on first use and kept with the connection.
  // A connection without that service fails with `NotSupported`.
  virtual storage::Task<storage::TransportResult<AdminClientRef>> admin_client();
  // The connection's lock-service client for `repository_id`, made on first use and kept with the
  // connection. A connection without that service fails with `NotSupported`.
  virtual storage::Task<storage::TransportResult<LockClientRef>> lock_client(base::Id16 repository_id);
  // The authentication service's user id of the user named `user_name`, asked on behalf of the
  // repository `repository_id` as the running call's identity; the name itself when the service
  // cannot answer or knows no such user. Fails only when no authorization for the request can be had.
  // A connection without an authentication service fails with `NotSupported`.
  virtual storage::Task<storage::TransportResult<std::string>> user_id(std::string user_name,
                                                                       base::Id16 repository_id);
};

using RemoteConnectionRef = std::shared_ptr<RemoteConnection>;
// How a connection attempt ended: the connection, or the transport's error (`NoRemote` included).
using ConnectOutcome = storage::TransportResult<RemoteConnectionRef>;

// Opens a connection to `target` for `repository_id`, reusing a live one where the transport can.
using ConnectionOpener =
    std::function<storage::Task<ConnectOutcome>(ConnectionTarget target, base::Id16 repository_id)>;

// Installs the transport's opener; a later call replaces it (empty removes it).
void set_connection_opener(ConnectionOpener opener);
// Installs `opener` unless one is installed already (a test's stays).
void set_default_connection_opener(ConnectionOpener opener);
// Opens through the installed opener; `NotSupported` ("remote connection") while none is installed.
storage::Task<ConnectOutcome> open_connection(ConnectionTarget target, base::Id16 repository_id);

// What the background connect job of an opened repository works from; owned copies throughout.
struct ConnectRequest {
  std::string remote_url;
  std::string identity;
  std::string call_id;
  base::Id16 repository_id;
};

// Opens the connection for `request` with `connection_setting`, then, when the repository has an id
// (not all zero), starts its storage session for the call; the connection, or the first error.
storage::Task<ConnectOutcome> open_repository_connection(ConnectRequest request, uint32_t connection_setting);

// The body of the connect job. Without one installed, the job opens with connection setting 0.
using ConnectJob = storage::Task<ConnectOutcome> (*)(ConnectRequest request);
void set_connect_job(ConnectJob job);
storage::Task<ConnectOutcome> run_connect_job(ConnectRequest request);

}  // namespace vesk::revision
