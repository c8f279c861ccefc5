// The client of the server's repository catalogue: create, delete, resolve by id or by name, list,
// and read or compare-and-swap the address of a repository's metadata blob. Its requests carry the
// user's bearer token and no repository id. Every operation is one remote call made the way every
// authorized client makes it (overloads sent again after a back-off, `Disconnected` reconnects and
// runs the call again). Short or absent id and address fields of an answer read as zero bytes,
// never as a failure. Shared by reference; any number of operations may run at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "storage/fragment/storage_error.h"
#include "transport/grpc/auth_token_holder.h"
#include "transport/grpc/grpc_channel.h"

namespace vesk::transport::grpc {

// A repository as the catalogue records it. Its other properties live in the metadata blob that
// `metadata` addresses.
struct RemoteRepository {
  std::string name;
  base::Id16 id;
  base::Address metadata;
  friend bool operator==(const RemoteRepository&, const RemoteRepository&) = default;
};

// The outcome of a metadata compare-and-swap: `applied` when the address the server answered equals
// the new one byte for byte; what a false `applied` means is the caller's decision.
struct MetadataSetOutcome {
  bool applied = false;
  base::Address current;
};

template <class T>
using RepositoryTask = asio::awaitable<storage::TransportResult<T>>;

class RepositoryClient {
 public:
  virtual ~RepositoryClient() = default;

  // `created` is the caller's creation time in milliseconds; the server keeps its own and the value
  // is not sent.
  virtual RepositoryTask<RemoteRepository> repository_create(base::Id16 id, std::string name, std::string description,
                                                             base::Id16 default_branch_id,
                                                             std::string default_branch_name, std::string creator,
                                                             uint64_t created) = 0;
  virtual RepositoryTask<void> repository_delete(base::Id16 id) = 0;
  // Resolves by id when one is given (the name is then ignored), else by name (an empty name is
  // still a name). With neither it fails without contacting the server.
  virtual RepositoryTask<RemoteRepository> repository_get(std::optional<base::Id16> id,
                                                          std::optional<std::string> name) = 0;
  // Every repository, in the order the server sent them.
  virtual RepositoryTask<std::vector<RemoteRepository>> repository_list() = 0;
  virtual RepositoryTask<base::Address> repository_metadata_get(base::Id16 id) = 0;
  virtual RepositoryTask<MetadataSetOutcome> repository_metadata_set(base::Id16 id, base::Address expected,
                                                                     base::Address new_metadata) = 0;
};

using SharedRepositoryClient = std::shared_ptr<RepositoryClient>;

// The repository client over `holder`. The caller authorizes it with an all-zero repository id, so
// that its requests carry the user token alone. Does not fail.
asio::awaitable<std::shared_ptr<RepositoryClient>> connect_repository_client(SharedGrpcChannel holder,
                                                                             AuthorizationInputs authorization);

}  // namespace vesk::transport::grpc
