// Repository creation's view of a transport connection: its identity and its repository catalogue.
#include <memory>
#include <utility>

#include "api/connection/engine_connection.h"
#include "api/repository/create_bodies.h"
#include "transport/connection/connection.h"
#include "transport/connection/open_connection.h"
#include "transport/grpc/repository_client.h"

namespace vesk::api {
namespace {

using storage::TransportResult;

// Adapts a shared transport connection to the interface the engine expects. The repository client
// is obtained later, on demand, and then reused. client_ has no lock, so calls on one object must
// not overlap across threads.
class TransportRepositoryServer final : public revision::RepositoryServer {
 public:
  explicit TransportRepositoryServer(transport::SharedConnection connection) : connection_(std::move(connection)) {}

  std::string identity() const override { return connection_->identity; }

  asio::awaitable<TransportResult<void>> connect_repository_service() override {
    auto connecting = transport::require_connected(connection_);
    VESK_CO_TRY(client, co_await std::move(connecting));
    // Reached only on success, so a failed connect leaves client_ as it was and a later call can
    // try again.
    client_ = std::move(client);
    co_return TransportResult<void>{};
  }

  // Unlike the two lookups, this does not connect by itself: connect_repository_service() must
  // have succeeded first, or the call returns a "not connected" error without reaching the server.
  asio::awaitable<TransportResult<void>> create_repository(revision::NewServerRepository repository) override {
    if (!client_) co_return std::unexpected(error_set::internal_from_text<storage::TransportError>("not connected"));
    // Naming the awaitable first keeps the moved arguments out of the co_await expression, whose
    // temporaries g++ 12 may destroy twice.
    auto creating = client_->repository_create(
        repository.id, std::move(repository.name), std::move(repository.description), repository.default_branch_id,
        std::move(repository.default_branch_name), std::move(repository.creator), repository.created);
    VESK_CO_TRY(created, co_await std::move(creating));
    (void)created;
    co_return TransportResult<void>{};
  }

  asio::awaitable<TransportResult<revision::FoundServerRepository>> find_repository(std::string name) override {
    // The first lookup connects, and later ones reuse the client. A failed connect is returned as
    // the lookup's own error.
    if (!client_) {
      VESK_CO_TRY_VOID(co_await connect_repository_service());
    }
    // The request takes an id and a name, each optional; this lookup passes the name alone and the
    // next one the id alone.
    auto finding = client_->repository_get(std::nullopt, std::move(name));
    VESK_CO_TRY(found, co_await std::move(finding));
    co_return revision::FoundServerRepository{found.id, found.metadata};
  }

  asio::awaitable<TransportResult<revision::FoundServerRepository>> find_repository_by_id(base::Id16 id) override {
    if (!client_) {
      VESK_CO_TRY_VOID(co_await connect_repository_service());
    }
    auto finding = client_->repository_get(id, std::nullopt);
    VESK_CO_TRY(found, co_await std::move(finding));
    co_return revision::FoundServerRepository{found.id, found.metadata};
  }

 private:
  const transport::SharedConnection connection_;
  std::shared_ptr<transport::grpc::RepositoryClient> client_;
};

}  // namespace

// Opens the connection but does not obtain the repository client, so a failure there shows up at
// the first call that needs it and not here.
asio::awaitable<TransportResult<revision::RepositoryServerRef>> open_repository_server(
    revision::ConnectionTarget target) {
  // The address and identity are moved out of `target`, while the connection count is derived from
  // its setting.
  auto opening = transport::open_connection(std::move(target.remote_url), std::move(target.identity), base::Id16{},
                                            storage_connection_count(target.connection_setting));
  VESK_CO_TRY(connection, co_await std::move(opening));
  co_return std::make_shared<TransportRepositoryServer>(std::move(connection));
}

}  // namespace vesk::api
