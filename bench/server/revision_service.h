// The revision service of a loopback server: branches of the repository the call names (its
// "zub-repository-id-bin" header), each created with its metadata blob, and the revisions pushed to
// them. A push appends a revision whose
// stored state header the storage holds and whose parent is the branch's latest revision (any
// parent when forced), taking its number and metadata from that header; otherwise it answers the
// refusal (number 0, the latest revision). Listings walk the pushed revisions back from a signature
// or a branch's revision number, a page at a time.
#pragma once

#include "catalogue.h"
#include "content_store.h"
#include "vesk/revision/v1/revision.grpc.pb.h"

namespace vesk::loopback {

namespace rev_wire = vesk::revision::v1;

class RevisionService final : public rev_wire::RevisionService::Service {
 public:
  RevisionService(Catalogue& catalogue, ContentStore& content) : catalogue_(catalogue), content_(content) {}

  ::grpc::Status BranchCreate(::grpc::ServerContext* context, const rev_wire::BranchCreateRequest* request,
                              rev_wire::BranchCreateResponse* response) override;
  ::grpc::Status BranchDelete(::grpc::ServerContext* context, const rev_wire::BranchDeleteRequest* request,
                              rev_wire::BranchDeleteResponse* response) override;
  ::grpc::Status BranchGet(::grpc::ServerContext* context, const rev_wire::BranchGetRequest* request,
                           rev_wire::BranchGetResponse* response) override;
  ::grpc::Status BranchList(::grpc::ServerContext* context, const rev_wire::BranchListRequest* request,
                            ::grpc::ServerWriter<rev_wire::BranchListResponse>* writer) override;
  ::grpc::Status BranchPush(::grpc::ServerContext* context, const rev_wire::BranchPushRequest* request,
                            rev_wire::BranchPushResponse* response) override;
  ::grpc::Status BranchMetadataGet(::grpc::ServerContext* context, const rev_wire::BranchMetadataGetRequest* request,
                                   rev_wire::BranchMetadataGetResponse* response) override;
  ::grpc::Status BranchMetadataSet(::grpc::ServerContext* context, const rev_wire::BranchMetadataSetRequest* request,
                                   rev_wire::BranchMetadataSetResponse* response) override;
  ::grpc::Status RevisionList(::grpc::ServerContext* context, const rev_wire::RevisionListRequest* request,
                              rev_wire::RevisionListResponse* response) override;

 private:
  Catalogue& catalogue_;
  ContentStore& content_;
};

}  // namespace vesk::loopback
