#include "api/connection/engine_connection.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/context/execution_context.h"
#include "base/log/log.h"
#include "base/url_for_log.h"
#include "credential/remote_domain.h"
#include "error_set/convert.h"
#include "revision/content/call_settings.h"
#include "revision/lock/lock_client.h"
#include "revision/metadata/metadata_service.h"
#include "revision/repository/connection_settings.h"
#include "revision/repository/remote_connection.h"
#include "revision/repository/repository_catalogue.h"
#include "transport/auth/auth_provider_registry.h"
#include "transport/auth/exchange.h"
#include "transport/connection/connection.h"
#include "transport/connection/open_connection.h"
#include "transport/grpc/admin_client.h"
#include "transport/grpc/lock_client.h"
#include "transport/grpc/repository_client.h"
#include "transport/grpc/revision_client.h"
#include "transport/session/session.h"

namespace vesk::api {
namespace {

using storage::TransportResult;

revision::RemoteBranchInfo branch_info_from(const transport::grpc::RemoteBranchInfo& info) {
  return revision::RemoteBranchInfo{info.id, info.latest, info.metadata, info.deleted};
}

revision::BranchSummary branch_summary_from(transport::grpc::RemoteBranch branch) {
  revision::BranchSummary summary;
  summary.name = std::move(branch.name);
  summary.category = std::move(branch.category);
  summary.creator = std::move(branch.creator);
  summary.stack.reserve(branch.stack.size());
  for (const auto& point : branch.stack) summary.stack.push_back(revision::BranchStackEntry{point.revision, point.branch});
  summary.id = branch.id;
  summary.latest = branch.latest;
  summary.created = branch.created;
  return summary;
}

transport::grpc::RevisionListStart list_start_from(const revision::RevisionListStart& start) {
  if (const auto* by_number = std::get_if<revision::RevisionListByNumber>(&start)) {
    return transport::grpc::ByBranchNumber{by_number->branch, by_number->revision_number};
  }
  return transport::grpc::BySignature{std::get<revision::RevisionListBySignature>(start).signature};
}

revision::RevisionListPage list_page_from(transport::grpc::RevisionListPage page) {
  revision::RevisionListPage converted;
  converted.items.reserve(page.items.size());
  for (auto& item : page.items) {
    converted.items.push_back(revision::RevisionItem{std::move(item.state), item.number, item.signature, item.metadata});
  }
  converted.signature_forward = page.signature_forward;
  converted.signature_backward = page.signature_backward;
  return converted;
}

class EngineRevisionClient final : public revision::RevisionClient {
 public:
  explicit EngineRevisionClient(std::shared_ptr<transport::grpc::RevisionClient> client) : client_(std::move(client)) {}

  storage::Task<TransportResult<revision::RemoteBranchInfo>> branch_get(revision::BranchSelector selector) override {
    std::optional<std::string> name;
    if (!selector.id) name = std::move(selector.name);
    auto asking = client_->branch_get(selector.id, std::move(name));
    VESK_CO_TRY(info, co_await std::move(asking));
    co_return branch_info_from(info);
  }

  storage::Task<TransportResult<std::vector<revision::BranchSummary>>> branch_list() override {
    auto listing = client_->branch_list();
    VESK_CO_TRY(branches, co_await std::move(listing));
    std::vector<revision::BranchSummary> summaries;
    summaries.reserve(branches.size());
    for (auto& branch : branches) summaries.push_back(branch_summary_from(std::move(branch)));
    co_return summaries;
  }

  storage::Task<TransportResult<revision::RevisionListPage>> revision_list(revision::RevisionListStart start) override {
    auto listing = client_->revision_list(list_start_from(start));
    VESK_CO_TRY(page, co_await std::move(listing));
    co_return list_page_from(std::move(page));
  }

  storage::Task<TransportResult<void>> branch_delete(base::Id16 branch) override {
    auto deleting = client_->branch_delete(branch);
    co_return co_await std::move(deleting);
  }

  storage::Task<TransportResult<base::Address>> branch_create(revision::RemoteBranchCreate branch) override {
    std::vector<transport::grpc::BranchPoint> stack;
    stack.reserve(branch.stack.size());
    for (const auto& entry : branch.stack) stack.push_back(transport::grpc::BranchPoint{entry.branch_point, entry.parent});
    auto creating = client_->branch_create(branch.id, std::move(branch.name), std::move(branch.category),
                                           std::move(branch.creator), std::move(stack));
    co_return co_await std::move(creating);
  }

  storage::Task<TransportResult<revision::BranchPushAnswer>> branch_push(base::Id16 branch, base::Address revision,
                                                                         bool force, bool fast_forward_merge) override {
    auto pushing = client_->branch_push(branch, revision, force, fast_forward_merge);
    VESK_CO_TRY(answer, co_await std::move(pushing));
    co_return revision::BranchPushAnswer{answer.revision_signature, answer.revision_number,
                                         answer.fast_forward_merged, std::move(answer.message)};
  }

 private:
  const std::shared_ptr<transport::grpc::RevisionClient> client_;
};

class EngineAdminClient final : public revision::AdminClient {
 public:
  explicit EngineAdminClient(std::shared_ptr<transport::grpc::AdminClient> client) : client_(std::move(client)) {}

  storage::Task<TransportResult<void>> obliterate(base::AddressWithId address) override {
    auto removing = client_->obliterate(address);
    co_return co_await std::move(removing);
  }

 private:
  const std::shared_ptr<transport::grpc::AdminClient> client_;
};

revision::LockRecord lock_record_from(transport::grpc::LockInfo info) {
  return revision::LockRecord{std::move(info.description), info.branch, info.hash, std::move(info.owner),
                              info.locked_at_ms};
}

std::vector<revision::LockRecord> lock_records_from(std::vector<transport::grpc::LockInfo> infos) {
  std::vector<revision::LockRecord> records;
  records.reserve(infos.size());
  for (auto& info : infos) records.push_back(lock_record_from(std::move(info)));
  return records;
}

std::vector<transport::grpc::LockResource> wire_resources_from(std::vector<revision::LockResource> resources) {
  std::vector<transport::grpc::LockResource> wire;
  wire.reserve(resources.size());
  for (auto& resource : resources) {
    wire.push_back(transport::grpc::LockResource{std::move(resource.path), resource.branch, resource.hash});
  }
  return wire;
}

class EngineLockClient final : public revision::LockClient {
 public:
  explicit EngineLockClient(std::shared_ptr<transport::grpc::LockClient> client) : client_(std::move(client)) {}

  storage::Task<TransportResult<std::vector<revision::LockRecord>>> lock(std::vector<revision::LockResource> resources,
                                                                        std::optional<std::string> owner) override {
    auto locking = client_->lock(wire_resources_from(std::move(resources)), std::move(owner));
    VESK_CO_TRY(infos, co_await std::move(locking));
    co_return lock_records_from(std::move(infos));
  }

  storage::Task<TransportResult<std::vector<revision::LockRecord>>> query(std::optional<base::Id16> branch,
                                                                         std::optional<std::string> owner,
                                                                         std::optional<std::string> path) override {
    auto querying = client_->query(branch, std::move(owner), std::move(path));
    VESK_CO_TRY(infos, co_await std::move(querying));
    co_return lock_records_from(std::move(infos));
  }

  storage::Task<TransportResult<std::vector<revision::LockRecord>>> status(
      std::vector<revision::LockResource> resources) override {
    auto asking = client_->status(wire_resources_from(std::move(resources)));
    VESK_CO_TRY(infos, co_await std::move(asking));
    co_return lock_records_from(std::move(infos));
  }

  storage::Task<TransportResult<std::vector<revision::LockResource>>> unlock(
      std::vector<revision::LockResource> resources) override {
    auto unlocking = client_->unlock(wire_resources_from(std::move(resources)));
    VESK_CO_TRY(wire, co_await std::move(unlocking));
    std::vector<revision::LockResource> released;
    released.reserve(wire.size());
    for (auto& resource : wire) {
      released.push_back(revision::LockResource{std::move(resource.description), resource.branch, resource.hash});
    }
    co_return released;
  }

 private:
  const std::shared_ptr<transport::grpc::LockClient> client_;
};

constexpr std::string_view kUserInfoLogTarget = "vesk_revision::auth::userinfo";

// The user id the authentication service of `connection` gives for `user_name`, asked with the
// repository token of the call's identity; the name itself when the service cannot answer.
storage::Task<TransportResult<std::string>> resolve_user_id_on(transport::SharedConnection connection,
                                                               std::string user_name, base::Id16 repository_id) {
  const std::string auth_url = connection->auth_url;
  std::string identity = revision::current_call_identity().value_or(std::string());
  if (identity.empty()) identity = connection->identity;
  VESK_LOG_DEBUG(kUserInfoLogTarget, "Get authorization token for identity {} using auth url {}", identity,
                 base::url_for_log(auth_url));
  auto exchanging = transport::auth::authz_exchange(credential::remote_domain(auth_url), auth_url, identity,
                                                    repository_id);
  VESK_CO_TRY(token, co_await std::move(exchanging));
  VESK_CO_TRY(provider, transport::auth::find_auth_provider(auth_url));
  VESK_LOG_DEBUG(kUserInfoLogTarget, "Start user id request for {} on repository {}", user_name,
                 base::id16_to_hex_string(repository_id));
  auto asking = provider->get_user_id(auth_url, std::move(token), repository_id, user_name, running_call_id());
  auto answered = co_await std::move(asking);
  if (!answered) {
    VESK_LOG_DEBUG(kUserInfoLogTarget, "User id request returned error {}, resolving to user name",
                   error_set::traced_to_string(answered.error()));
    co_return user_name;
  }
  if (!*answered) {
    VESK_LOG_DEBUG(kUserInfoLogTarget, "User id request for {} returned nothing, resolving to user name", user_name);
    co_return user_name;
  }
  VESK_LOG_DEBUG(kUserInfoLogTarget, "User info query successful, {} resolved to user id {}",
                 (*answered)->display_name, (*answered)->user_id);
  co_return std::move((*answered)->user_id);
}

// One engine handle on a transport connection, for the repository it was opened for (the
// administration client is authorized for that repository).
class EngineConnection final : public revision::RemoteConnection,
                               public revision::ConnectionSettings,
                               public revision::MetadataService,
                               public revision::RepositoryCatalogue {
 public:
  EngineConnection(transport::SharedConnection connection, revision::ConnectionTarget target, base::Id16 repository_id)
      : connection_(std::move(connection)), target_(std::move(target)), repository_id_(repository_id) {}

  storage::Task<TransportResult<storage::StorageSession>> start_session(std::string call_id,
                                                                        base::Id16 repository_id) override {
    auto starting = transport::start_session(connection_, std::move(call_id), repository_id);
    VESK_CO_TRY(session, co_await std::move(starting));
    // The connection's session table keeps the session alive until the next call with this id
    // begins or the sessions are cleared.
    const std::optional<transport::SessionClient> started = session->started();
    if (!started) co_return std::unexpected(error_set::internal_from_text<storage::TransportError>("session not started"));
    co_return storage::StorageSession{started->client, started->session_id};
  }

  void begin_call(base::Id16 repository_id, std::string call_id) override {
    transport::remove_session(*connection_, repository_id, call_id);
  }

  revision::ConnectionTarget target() const override { return target_; }
  std::string auth_url() const override { return connection_->auth_url; }

  std::optional<uint64_t> max_query_batch() const override {
    const auto& config = connection_->environment.config;
    if (!config || !config->max_query_batch) return std::nullopt;
    return *config->max_query_batch;
  }

  void clear_sessions() override { transport::clear_connection_sessions(*connection_); }

  const transport::SharedConnection& transport_connection() const { return connection_; }

  // Repository metadata lives with the repository service, branch metadata with the revision service.
  storage::Task<TransportResult<base::Address>> repository_metadata_get(base::Id16 repository) override {
    auto connecting = transport::require_connected(connection_);
    VESK_CO_TRY(client, co_await std::move(connecting));
    auto getting = client->repository_metadata_get(repository);
    co_return co_await std::move(getting);
  }

  storage::Task<TransportResult<revision::MetadataSwap>> repository_metadata_set(base::Id16 repository,
                                                                                base::Address expected,
                                                                                base::Address updated) override {
    auto connecting = transport::require_connected(connection_);
    VESK_CO_TRY(client, co_await std::move(connecting));
    auto setting = client->repository_metadata_set(repository, expected, updated);
    VESK_CO_TRY(outcome, co_await std::move(setting));
    co_return revision::MetadataSwap{outcome.applied, outcome.current};
  }

  storage::Task<TransportResult<base::Id16>> repository_id_by_name(std::string name) override {
    auto connecting = transport::require_connected(connection_);
    VESK_CO_TRY(client, co_await std::move(connecting));
    auto getting = client->repository_get(std::nullopt, std::move(name));
    VESK_CO_TRY(repository, co_await std::move(getting));
    co_return repository.id;
  }

  storage::Task<TransportResult<base::Address>> branch_metadata_get(base::Id16 repository, base::Id16 branch) override {
    auto getting_client = transport::get_or_create_service_client<transport::grpc::RevisionClient>(connection_, repository);
    VESK_CO_TRY(client, co_await std::move(getting_client));
    auto getting = client->branch_metadata_get(branch);
    co_return co_await std::move(getting);
  }

  storage::Task<TransportResult<revision::MetadataSwap>> branch_metadata_set(base::Id16 repository, base::Id16 branch,
                                                                            base::Address expected,
                                                                            base::Address updated) override {
    auto getting_client = transport::get_or_create_service_client<transport::grpc::RevisionClient>(connection_, repository);
    VESK_CO_TRY(client, co_await std::move(getting_client));
    auto setting = client->branch_metadata_set(branch, expected, updated);
    VESK_CO_TRY(swap, co_await std::move(setting));
    co_return revision::MetadataSwap{swap.updated, swap.current};
  }

  storage::Task<TransportResult<revision::RevisionClientRef>> revision_client(base::Id16 repository_id) override {
    auto getting = transport::get_or_create_service_client<transport::grpc::RevisionClient>(connection_, repository_id);
    VESK_CO_TRY(client, co_await std::move(getting));
    co_return std::make_shared<EngineRevisionClient>(std::move(client));
  }

  storage::Task<TransportResult<revision::AdminClientRef>> admin_client() override {
    auto getting = transport::get_or_create_service_client<transport::grpc::AdminClient>(connection_, repository_id_);
    VESK_CO_TRY(client, co_await std::move(getting));
    co_return std::make_shared<EngineAdminClient>(std::move(client));
  }

  storage::Task<TransportResult<revision::LockClientRef>> lock_client(base::Id16 repository_id) override {
    auto getting = transport::get_or_create_service_client<transport::grpc::LockClient>(connection_, repository_id);
    VESK_CO_TRY(client, co_await std::move(getting));
    co_return std::make_shared<EngineLockClient>(std::move(client));
  }

  storage::Task<TransportResult<std::string>> user_id(std::string user_name, base::Id16 repository_id) override {
    auto resolving = resolve_user_id_on(connection_, std::move(user_name), repository_id);
    co_return co_await std::move(resolving);
  }

 private:
  const transport::SharedConnection connection_;
  const revision::ConnectionTarget target_;
  const base::Id16 repository_id_;
};

storage::Task<revision::ConnectOutcome> open_engine_connection(revision::ConnectionTarget target,
                                                               base::Id16 repository_id) {
  auto opening = transport::open_connection(target.remote_url, target.identity, repository_id,
                                            storage_connection_count(target.connection_setting));
  VESK_CO_TRY(connection, co_await std::move(opening));
  co_return std::make_shared<EngineConnection>(std::move(connection), std::move(target), repository_id);
}

}  // namespace

uint32_t storage_connection_count(uint32_t connection_option) {
  return connection_option != 0 ? connection_option : transport::kMaxStorageConnections;
}

NotificationTarget notification_target(const revision::RemoteConnection& connection) {
  const auto* engine = dynamic_cast<const EngineConnection*>(&connection);
  if (engine == nullptr) return NotificationTarget{connection.target().remote_url, {}};
  const transport::SharedConnection& opened = engine->transport_connection();
  std::string endpoint = opened->remote_url;
  if (opened->environment.has_endpoint && opened->environment.notification_url &&
      !opened->environment.notification_url->empty()) {
    endpoint = *opened->environment.notification_url;
  }
  return NotificationTarget{std::move(endpoint),
                            notification::NotificationConnection{opened, transport::auth::exchange_identity_authorizer(),
                                                                 opened->auth_url, opened->identity}};
}

void install_connection_opener() { revision::set_default_connection_opener(&open_engine_connection); }

}  // namespace vesk::api
