// Creating a repository in one go: registering it on its server (unless the call stays local),
// laying out the repository directory in the working tree, writing the metadata record and the
// name-to-id entry into the new stores, and telling the caller through one event (131: id, name and
// root). Holds the repository's write token from the layout on. An existing repository directory
// is refused, or with `force` removed once the server has registered the new repository. Nothing is
// undone when a later step fails: a repository registered on the server stays there and a partial
// directory stays on disk, to be replaced by a create with `force`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/config/config_records.h"
#include "revision/repository/remote_connection.h"
#include "revision/repository/repository_context.h"
#include "storage/fragment/storage_error.h"

namespace vesk::revision {

inline constexpr std::string_view kDefaultBranchName = "main";

// What the server's repository catalogue records of a new repository.
struct NewServerRepository {
  base::Id16 id;
  std::string name;
  std::string description;
  base::Id16 default_branch_id;
  std::string default_branch_name;
  std::string creator;
  uint64_t created = 0;  // milliseconds since the Unix epoch
};

// What the server's repository catalogue answers for a repository looked up by name.
struct FoundServerRepository {
  base::Id16 id;
  base::Address metadata;  // all zero when the repository has no metadata record
};

// A connection to the server of a repository, as creation and cloning use it.
class RepositoryServer {
 public:
  virtual ~RepositoryServer() = default;
  // The identity the connection speaks as; empty when the server knows none.
  virtual std::string identity() const = 0;
  // Waits until the server's repository catalogue can be reached.
  virtual asio::awaitable<storage::TransportResult<void>> connect_repository_service() = 0;
  virtual asio::awaitable<storage::TransportResult<void>> create_repository(NewServerRepository repository) = 0;
  // The catalogue's record of the repository named `name`: its id and the address of its metadata
  // blob. A server without the lookup fails with `NotSupported`.
  virtual asio::awaitable<storage::TransportResult<FoundServerRepository>> find_repository(std::string name);
  // The catalogue's record of the repository with the id `id`. A server without the lookup fails
  // with `NotSupported`.
  virtual asio::awaitable<storage::TransportResult<FoundServerRepository>> find_repository_by_id(base::Id16 id);
};

using RepositoryServerRef = std::shared_ptr<RepositoryServer>;
// Opens (or reuses) a connection to `target`, for no particular repository.
using RepositoryServerOpener =
    std::function<asio::awaitable<storage::TransportResult<RepositoryServerRef>>(ConnectionTarget target)>;

struct CreateRepositoryRequest {
  std::filesystem::path root;  // normalised and absolute
  std::string repository_url;
  std::optional<std::string> description;
  std::optional<base::Id16> id;  // none: a new version 7 UUID
  std::optional<SharedStoreToUseConfig> shared_store;  // written unchanged into "config.toml"
  bool force = false;        // an existing repository directory is removed first
  bool local = false;        // no server is contacted and a bare repository name is accepted
  std::string given_identity;  // empty: none
  uint32_t connection_setting = 0;
  RepositoryServerOpener open_server;  // used only when not `local`
};

// The default branch of every repository: "main", with the first 16 bytes of BLAKE3-256("main").
base::Id16 default_branch_id();

// 1 to 1000 characters, each an ASCII letter or digit, '-', '.', '/' or '_'.
bool is_valid_repository_name(std::string_view name);

// The context of the new repository, holding the write token and no remote connection.
asio::awaitable<Result<RepositoryRef, error_set::RepositoryCreateError>> create_repository(
    CreateRepositoryRequest request);

}  // namespace vesk::revision
