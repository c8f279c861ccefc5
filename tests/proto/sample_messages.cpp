#include "proto/sample_messages.h"

#include <string>

#include "marn_zub/auth.pb.h"
#include "vesk/environment/v1/environment.pb.h"
#include "vesk/notification/notification.pb.h"
#include "vesk/repository/v1/repository.pb.h"
#include "vesk/revision/v1/revision.pb.h"
#include "vesk/storage/v1/storage.pb.h"
#include "zub/lock/lock.pb.h"
#include "zub/rpc/admin.pb.h"

namespace vesk::proto::testing {
namespace {

const std::string kSampleId(16, '\x11');
const std::string kSampleAddress(32, '\x22');

}  // namespace

std::vector<std::unique_ptr<google::protobuf::Message>> filled_messages() {
  std::vector<std::unique_ptr<google::protobuf::Message>> messages;

  auto get = std::make_unique<storage::v1::GetResponse>();
  get->mutable_address()->set_hash(kSampleAddress);
  get->mutable_address()->set_context(kSampleId);
  get->mutable_fragment()->set_flags(0x8);
  get->mutable_fragment()->set_size_payload(3);
  get->mutable_fragment()->set_size_content(1ull << 40);
  get->set_payload(std::string("\0\xff\x01", 3));
  messages.push_back(std::move(get));

  auto branch = std::make_unique<revision::v1::BranchCreateResponse>();
  auto* b = branch->mutable_branch();
  b->set_id(kSampleId);
  b->set_name("main");
  b->set_creator("ann");
  b->set_category("release");
  b->set_created(1'700'000'000'000ull);
  b->set_latest(kSampleAddress);
  b->set_deleted(true);
  b->set_metadata(kSampleAddress);
  b->add_stack()->set_branch_id(kSampleId);
  b->mutable_stack(0)->set_revision_signature(kSampleAddress);
  messages.push_back(std::move(branch));

  auto listing = std::make_unique<revision::v1::RevisionListResponse>();
  auto* item = listing->add_items();
  item->set_number(12);
  item->set_signature(kSampleAddress);
  item->set_state(std::string(100, '\x7f'));
  listing->set_signature_backward(kSampleAddress);
  messages.push_back(std::move(listing));

  auto environment = std::make_unique<environment::v1::EnvironmentGetResponse>();
  auto* endpoint = environment->mutable_environment()->mutable_endpoint();
  endpoint->set_auth_url("yvo-auth://auth.example.test");
  endpoint->set_storage_url("vesks://storage.example.test");
  endpoint->set_notification_url("grpcs://events.example.test");
  environment->mutable_environment()->mutable_config()->set_max_query_batch(512);
  environment->mutable_environment()->mutable_config()->set_compression_mode(0);
  messages.push_back(std::move(environment));

  auto repository = std::make_unique<repository::v1::RepositoryGetResponse>();
  auto* r = repository->mutable_repository();
  r->set_id(kSampleId);
  r->set_name("games");
  r->set_description("assets");
  r->set_default_branch_id(kSampleId);
  r->set_default_branch_name("main");
  r->set_creator("ann");
  r->set_created(5);
  r->set_metadata(kSampleAddress);
  messages.push_back(std::move(repository));

  auto token = std::make_unique<marn_zub::ExchangeUserTokenForMultiresourceTokenResponse>();
  token->mutable_token()->set_user_token("header.claims.signature");
  token->mutable_token()->set_expires_at(-5);
  token->mutable_token()->set_user_id("u-1");
  token->mutable_token()->set_user_name("Ann");
  messages.push_back(std::move(token));

  auto locks = std::make_unique<zub::lock::QueryResponse>();
  auto* lock = locks->add_result();
  lock->mutable_resource()->set_branch(kSampleId);
  lock->mutable_resource()->set_hash(kSampleAddress);
  lock->mutable_resource()->set_description("art/hero.png");
  lock->set_owner("ann");
  lock->mutable_locked_at()->set_seconds(1'700'000'000);
  lock->mutable_locked_at()->set_nanos(999'999'999);
  messages.push_back(std::move(locks));

  auto obliterate = std::make_unique<zub::rpc::ObliterateRequest>();
  obliterate->mutable_address()->set_hash(kSampleAddress);
  messages.push_back(std::move(obliterate));

  auto event = std::make_unique<notification::Event>();
  event->set_id("event-1");
  event->mutable_time()->set_seconds(-1);
  event->set_repository(kSampleId);
  event->mutable_other()->set_type("custom");
  event->mutable_other()->mutable_payload()->set_type_url("type.example.test/Thing");
  event->mutable_other()->mutable_payload()->set_value(std::string("\0\1", 2));
  messages.push_back(std::move(event));

  auto locked = std::make_unique<notification::Event>();
  locked->mutable_resource_locked()->set_user_id("u-1");
  locked->mutable_resource_locked()->add_resources()->set_description("a");
  messages.push_back(std::move(locked));

  return messages;
}

}  // namespace vesk::proto::testing
