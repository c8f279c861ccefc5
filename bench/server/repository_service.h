// The repository catalogue of a loopback server: create (which stores the new repository's metadata
// blob in its partition of the storage and records its address), delete, look up by id or name,
// list, and the compare-and-swap of a repository's metadata address.
#pragma once

#include "catalogue.h"
#include "content_store.h"
#include "vesk/repository/v1/repository.grpc.pb.h"

namespace vesk::loopback {

namespace repo_wire = vesk::repository::v1;

class RepositoryService final : public repo_wire::RepositoryService::Service {
 public:
  RepositoryService(Catalogue& catalogue, ContentStore& content) : catalogue_(catalogue), content_(content) {}

  ::grpc::Status RepositoryCreate(::grpc::ServerContext*, const repo_wire::RepositoryCreateRequest* request,
                                  repo_wire::RepositoryCreateResponse* response) override;
  ::grpc::Status RepositoryDelete(::grpc::ServerContext*, const repo_wire::RepositoryDeleteRequest* request,
                                  repo_wire::RepositoryDeleteResponse* response) override;
  ::grpc::Status RepositoryGet(::grpc::ServerContext*, const repo_wire::RepositoryGetRequest* request,
                               repo_wire::RepositoryGetResponse* response) override;
  ::grpc::Status RepositoryList(::grpc::ServerContext*, const repo_wire::RepositoryListRequest* request,
                                ::grpc::ServerWriter<repo_wire::RepositoryListResponse>* writer) override;
  ::grpc::Status RepositoryMetadataGet(::grpc::ServerContext*, const repo_wire::RepositoryMetadataGetRequest* request,
                                       repo_wire::RepositoryMetadataGetResponse* response) override;
  ::grpc::Status RepositoryMetadataSet(::grpc::ServerContext*, const repo_wire::RepositoryMetadataSetRequest* request,
                                       repo_wire::RepositoryMetadataSetResponse* response) override;

 private:
  Catalogue& catalogue_;
  ContentStore& content_;
};

}  // namespace vesk::loopback
