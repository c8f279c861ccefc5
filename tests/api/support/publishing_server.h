// A loopback gRPC server on 127.0.0.1 that keeps what is published to it: the shared loopback
// services for the environment (no endpoint, no authentication), repositories, revisions (branches
// created with their metadata, pushes checked against the branch's latest revision) and storage
// (fragments held in memory). Working copies are created on it and pushed to through the exports;
// a test reads back what the server holds. One server per test.
#pragma once

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/types/typed_bytes.h"
#include "server/catalogue.h"
#include "server/content_store.h"
#include "server/environment_service.h"
#include "server/repository_service.h"
#include "server/revision_service.h"
#include "server/storage_service.h"

namespace vesk::api::testing {

class PublishingServer {
 public:
  PublishingServer() {
    ::grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", ::grpc::InsecureServerCredentials(), &port_);
    builder.RegisterService(&environment_);
    builder.RegisterService(&repositories_);
    builder.RegisterService(&revisions_);
    builder.RegisterService(&storage_);
    server_ = builder.BuildAndStart();
    if (!server_ || port_ == 0) ADD_FAILURE() << "the publishing server did not start";
  }
  ~PublishingServer() {
    if (server_) server_->Shutdown(std::chrono::system_clock::now());
  }
  PublishingServer(const PublishingServer&) = delete;
  PublishingServer& operator=(const PublishingServer&) = delete;

  // The URL of the repository `name` on this server.
  std::string url(const std::string& name) const { return "grpc://127.0.0.1:" + std::to_string(port_) + "/" + name; }

  // The branch `branch_name` of repository `name` as the server records it.
  std::optional<vesk::common::v1::Branch> branch(const std::string& name, const std::string& branch_name) {
    std::lock_guard guard(catalogue_.lock);
    vesk::common::v1::Branch* found = branch_named(name, branch_name);
    if (!found) return std::nullopt;
    return *found;
  }
  std::optional<base::Id16> branch_id(const std::string& name, const std::string& branch_name) {
    auto found = branch(name, branch_name);
    if (!found) return std::nullopt;
    return id_of(found->id());
  }
  // The head of that branch; all zero when there is none.
  base::Address head(const std::string& name, const std::string& branch_name) {
    auto found = branch(name, branch_name);
    return found ? address_of(found->latest()) : base::Address{};
  }
  // Moves the head of a branch as another client's push would have.
  void move_head(const std::string& name, const std::string& branch_name, const base::Address& head) {
    std::lock_guard guard(catalogue_.lock);
    vesk::common::v1::Branch* found = branch_named(name, branch_name);
    if (found) found->set_latest(std::string(head.bytes.begin(), head.bytes.end()));
  }

  // A revision pushed to repository `name`, with the parent its state header names.
  struct Published {
    uint64_t number = 0;
    base::Address parent;
    base::Address metadata;
  };
  std::optional<Published> published(const std::string& name, const base::Address& revision) {
    const std::string signature(revision.bytes.begin(), revision.bytes.end());
    std::lock_guard guard(catalogue_.lock);
    const loopback::RepositoryRecords* records = records_named(name);
    if (!records) return std::nullopt;
    auto item = records->revisions.find(signature);
    if (item == records->revisions.end()) return std::nullopt;
    return Published{item->second.number(), address_of(records->parents.at(signature)),
                     address_of(item->second.metadata())};
  }
  size_t published_count(const std::string& name) {
    std::lock_guard guard(catalogue_.lock);
    const loopback::RepositoryRecords* records = records_named(name);
    return records ? records->revisions.size() : 0;
  }

 private:
  // The records of the repository `name`, under the catalogue's lock; none when unknown.
  loopback::RepositoryRecords* records_named(const std::string& name) {
    for (auto& [id, records] : catalogue_.repositories) {
      if (records.repository.name() == name) return &records;
    }
    return nullptr;
  }
  vesk::common::v1::Branch* branch_named(const std::string& name, const std::string& branch_name) {
    loopback::RepositoryRecords* records = records_named(name);
    if (!records) return nullptr;
    for (auto& [id, branch] : records->branches) {
      if (branch.name() == branch_name) return &branch;
    }
    return nullptr;
  }

  static base::Address address_of(const std::string& bytes) {
    base::Address address;
    if (bytes.size() == address.bytes.size()) std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
    return address;
  }
  static base::Id16 id_of(const std::string& bytes) {
    base::Id16 id;
    if (bytes.size() == id.bytes.size()) std::copy(bytes.begin(), bytes.end(), id.bytes.begin());
    return id;
  }

  loopback::ContentStore content_;
  loopback::Catalogue catalogue_;
  loopback::EnvironmentService environment_;
  loopback::RepositoryService repositories_{catalogue_, content_};
  loopback::RevisionService revisions_{catalogue_, content_};
  loopback::StorageService storage_{content_};
  int port_ = 0;
  std::unique_ptr<::grpc::Server> server_;
};

}  // namespace vesk::api::testing
