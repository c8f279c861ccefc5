/*
 * Serves the repository calls from the shared catalogue, whose lock each method takes before it
 * touches a record. Only create uses the content store: it writes the metadata blob first and adds
 * the record once that has succeeded. Later calls read or swap the address kept in the record,
 * without looking at the blob it names. Answers are copies of the records, so nothing sent to a
 * client points into the catalogue.
 */
#include "repository_service.h"

#include <chrono>

#include "metadata_blobs.h"

namespace vesk::loopback {
namespace {

const ::grpc::Status kNoSuchRepository(::grpc::StatusCode::NOT_FOUND, "no such repository");

// Milliseconds since the system clock's epoch. This is wall time, which can be set back, so
// creation times need not follow the order of the calls.
uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// Returns a pointer into the catalogue, or null when nothing matches. The caller must hold the
// catalogue's lock for as long as it uses the pointer, since a delete would leave it dangling. An
// id in the request takes precedence over a name, which has to be searched for record by record.
RepositoryRecords* find_repository(Catalogue& catalogue, const repo_wire::RepositoryGetRequest& request) {
  if (request.has_id()) {
    auto found = catalogue.repositories.find(request.id());
    return found == catalogue.repositories.end() ? nullptr : &found->second;
  }
  for (auto& [id, records] : catalogue.repositories) {
    if (records.repository.name() == request.name()) return &records;
  }
  return nullptr;
}

}  // namespace

::grpc::Status RepositoryService::RepositoryCreate(::grpc::ServerContext*,
                                                   const repo_wire::RepositoryCreateRequest* request,
                                                   repo_wire::RepositoryCreateResponse* response) {
  std::lock_guard guard(catalogue_.lock);
  // Both id and name must be unused. The scan and the insert at the end run under one lock, so two
  // creates with the same name cannot both pass; this is also what lets a lookup by name have a
  // single answer.
  for (const auto& [id, records] : catalogue_.repositories) {
    if (id == request->id() || records.repository.name() == request->name()) {
      return ::grpc::Status(::grpc::StatusCode::ALREADY_EXISTS, "repository exists");
    }
  }
  vesk::common::v1::Repository repository;
  repository.set_id(request->id());
  repository.set_name(request->name());
  repository.set_description(request->description());
  repository.set_default_branch_id(request->default_branch_id());
  repository.set_default_branch_name(request->default_branch_name());
  repository.set_creator(request->creator());
  repository.set_created(now_ms());
  // The blob is made before the record has a metadata address, because that address is the result
  // of storing it. A failure returns here with the catalogue unchanged.
  auto metadata = store_repository_metadata(content_, repository);
  if (!metadata) return ::grpc::Status(::grpc::StatusCode::INVALID_ARGUMENT, "the metadata does not fit a blob");
  repository.set_metadata(*metadata);
  *response->mutable_repository() = repository;
  // The response took its copy above, so the repository can be moved now. The index creates the
  // record, as the scan found none with this id.
  catalogue_.repositories[request->id()].repository = std::move(repository);
  return ::grpc::Status::OK;
}

::grpc::Status RepositoryService::RepositoryDelete(::grpc::ServerContext*,
                                                   const repo_wire::RepositoryDeleteRequest* request,
                                                   repo_wire::RepositoryDeleteResponse* response) {
  std::lock_guard guard(catalogue_.lock);
  auto found = catalogue_.repositories.find(request->id());
  if (found == catalogue_.repositories.end()) return kNoSuchRepository;
  *response->mutable_repository() = found->second.repository;
  // Erasing destroys the record, so the answer has to be copied out first. The record's branches
  // and revisions go with it; the content store is not called.
  catalogue_.repositories.erase(found);
  return ::grpc::Status::OK;
}

::grpc::Status RepositoryService::RepositoryGet(::grpc::ServerContext*, const repo_wire::RepositoryGetRequest* request,
                                                repo_wire::RepositoryGetResponse* response) {
  std::lock_guard guard(catalogue_.lock);
  auto* records = find_repository(catalogue_, *request);
  if (!records) return kNoSuchRepository;
  *response->mutable_repository() = records->repository;
  return ::grpc::Status::OK;
}

::grpc::Status RepositoryService::RepositoryList(::grpc::ServerContext*, const repo_wire::RepositoryListRequest*,
                                                 ::grpc::ServerWriter<repo_wire::RepositoryListResponse>* writer) {
  // Answers are gathered under the lock and written after it is released, so a slow reader of the
  // stream does not hold up other calls. The client sees the catalogue as it was at one moment.
  std::vector<repo_wire::RepositoryListResponse> answers;
  {
    std::lock_guard guard(catalogue_.lock);
    for (const auto& [id, records] : catalogue_.repositories) {
      *answers.emplace_back().mutable_repository() = records.repository;
    }
  }
  for (const auto& answer : answers) writer->Write(answer);
  return ::grpc::Status::OK;
}

::grpc::Status RepositoryService::RepositoryMetadataGet(::grpc::ServerContext*,
                                                        const repo_wire::RepositoryMetadataGetRequest* request,
                                                        repo_wire::RepositoryMetadataGetResponse* response) {
  std::lock_guard guard(catalogue_.lock);
  auto found = catalogue_.repositories.find(request->id());
  if (found == catalogue_.repositories.end()) return kNoSuchRepository;
  response->set_metadata(found->second.repository.metadata());
  return ::grpc::Status::OK;
}

::grpc::Status RepositoryService::RepositoryMetadataSet(::grpc::ServerContext*,
                                                        const repo_wire::RepositoryMetadataSetRequest* request,
                                                        repo_wire::RepositoryMetadataSetResponse* response) {
  std::lock_guard guard(catalogue_.lock);
  auto found = catalogue_.repositories.find(request->id());
  if (found == catalogue_.repositories.end()) return kNoSuchRepository;
  auto& repository = found->second.repository;
  // The address changes only if the caller's expectation still holds. With A stored, expecting A
  // and offering B stores and answers B; a second caller who also expected A then changes nothing
  // and is answered B. The status is OK in both cases, so a caller tells the outcome by comparing
  // the answer with what it offered.
  if (request->expected_metadata() == repository.metadata()) repository.set_metadata(request->metadata());
  response->set_metadata(repository.metadata());
  return ::grpc::Status::OK;
}

}  // namespace vesk::loopback
