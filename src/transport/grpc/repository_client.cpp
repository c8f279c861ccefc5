#include "transport/grpc/repository_client.h"

#include "error_set/boundary/transport_errors.h"
#include "transport/grpc/server_stream.h"
#include "vesk/repository/v1/repository.pb.h"

namespace vesk::transport::grpc {
namespace {

namespace repository_pb = vesk::repository::v1;

constexpr const char* kRepositoryCreate = "/vesk.repository.v1.RepositoryService/RepositoryCreate";
constexpr const char* kRepositoryDelete = "/vesk.repository.v1.RepositoryService/RepositoryDelete";
constexpr const char* kRepositoryGet = "/vesk.repository.v1.RepositoryService/RepositoryGet";
constexpr const char* kRepositoryList = "/vesk.repository.v1.RepositoryService/RepositoryList";
constexpr const char* kRepositoryMetadataGet = "/vesk.repository.v1.RepositoryService/RepositoryMetadataGet";
constexpr const char* kRepositoryMetadataSet = "/vesk.repository.v1.RepositoryService/RepositoryMetadataSet";

base::Address take_address(std::string* field) { return base::take_address32_from_buffer(std::move(*field)); }

RemoteRepository repository_from_wire(vesk::common::v1::Repository& wire) {
  return RemoteRepository{std::move(*wire.mutable_name()), base::take_id16_from_buffer(std::move(*wire.mutable_id())),
                          take_address(wire.mutable_metadata())};
}

class GrpcRepositoryClient final : public RepositoryClient,
                                   public std::enable_shared_from_this<GrpcRepositoryClient> {
 public:
  explicit GrpcRepositoryClient(SharedServiceClient service) : service_(std::move(service)) {}

  RepositoryTask<RemoteRepository> repository_create(base::Id16 id, std::string name, std::string description,
                                                     base::Id16 default_branch_id, std::string default_branch_name,
                                                     std::string creator, uint64_t created) override {
    auto self = shared_from_this();
    repository_pb::RepositoryCreateRequest request;
    request.set_id(base::id16_to_shared_bytes(id));
    request.set_name(std::move(name));
    request.set_description(std::move(description));
    request.set_default_branch_id(base::id16_to_shared_bytes(default_branch_id));
    request.set_default_branch_name(std::move(default_branch_name));
    request.set_creator(std::move(creator));
    VESK_CO_TRY(response, co_await unary<repository_pb::RepositoryCreateResponse>(kRepositoryCreate, std::move(request)));
    if (!response.has_repository()) {
      co_return std::unexpected(error_set::new_transport_internal_error("RepositoryCreate response missing repository"));
    }
    co_return repository_from_wire(*response.mutable_repository());
  }

  RepositoryTask<void> repository_delete(base::Id16 id) override {
    auto self = shared_from_this();
    repository_pb::RepositoryDeleteRequest request;
    request.set_id(base::id16_to_shared_bytes(id));
    auto response = co_await unary<repository_pb::RepositoryDeleteResponse>(kRepositoryDelete, std::move(request));
    if (!response) co_return std::unexpected(std::move(response.error()));
    co_return storage::TransportResult<void>{};
  }

  RepositoryTask<RemoteRepository> repository_get(std::optional<base::Id16> id,
                                                  std::optional<std::string> name) override {
    auto self = shared_from_this();
    if (!id && !name) {
      co_return std::unexpected(error_set::new_transport_internal_error("query: No query parameters specified"));
    }
    repository_pb::RepositoryGetRequest request;
    if (id) {
      request.set_id(base::id16_to_shared_bytes(*id));
    } else {
      request.set_name(std::move(*name));
    }
    VESK_CO_TRY(response, co_await unary<repository_pb::RepositoryGetResponse>(kRepositoryGet, std::move(request)));
    if (!response.has_repository()) {
      co_return std::unexpected(error_set::new_traced<storage::TransportError>(error_set::NotFound{}));
    }
    co_return repository_from_wire(*response.mutable_repository());
  }

  RepositoryTask<std::vector<RemoteRepository>> repository_list() override {
    auto self = shared_from_this();
    auto listing = stream_call_in_passes<repository_pb::RepositoryListRequest, repository_pb::RepositoryListResponse>(
        *service_, kRepositoryList, repository_pb::RepositoryListRequest(), no_pass_hook);
    VESK_CO_TRY(messages, co_await std::move(listing));
    std::vector<RemoteRepository> repositories;
    repositories.reserve(messages.size());
    for (auto& message : messages) {
      if (message.has_repository()) repositories.push_back(repository_from_wire(*message.mutable_repository()));
    }
    co_return repositories;
  }

  RepositoryTask<base::Address> repository_metadata_get(base::Id16 id) override {
    auto self = shared_from_this();
    repository_pb::RepositoryMetadataGetRequest request;
    request.set_id(base::id16_to_shared_bytes(id));
    VESK_CO_TRY(response,
                co_await unary<repository_pb::RepositoryMetadataGetResponse>(kRepositoryMetadataGet, std::move(request)));
    co_return take_address(response.mutable_metadata());
  }

  RepositoryTask<MetadataSetOutcome> repository_metadata_set(base::Id16 id, base::Address expected,
                                                             base::Address new_metadata) override {
    auto self = shared_from_this();
    repository_pb::RepositoryMetadataSetRequest request;
    request.set_id(base::id16_to_shared_bytes(id));
    request.set_expected_metadata(base::address32_to_shared_bytes(expected));
    request.set_metadata(base::address32_to_shared_bytes(new_metadata));
    VESK_CO_TRY(response,
                co_await unary<repository_pb::RepositoryMetadataSetResponse>(kRepositoryMetadataSet, std::move(request)));
    const base::Address current = take_address(response.mutable_metadata());
    co_return MetadataSetOutcome{current == new_metadata, current};
  }

 private:
  template <class M, class Request>
  asio::awaitable<storage::TransportResult<M>> unary(const char* path, Request request) {
    auto calling = unary_call<Request, M>(*service_, path, std::move(request));
    co_return co_await std::move(calling);
  }

  const SharedServiceClient service_;
};

}  // namespace

asio::awaitable<std::shared_ptr<RepositoryClient>> connect_repository_client(SharedGrpcChannel holder,
                                                                             AuthorizationInputs authorization) {
  auto service =
      co_await connect_service_client(std::move(holder), ClientDecoration::UserToken, std::move(authorization));
  co_return std::make_shared<GrpcRepositoryClient>(std::move(service));
}

}  // namespace vesk::transport::grpc
