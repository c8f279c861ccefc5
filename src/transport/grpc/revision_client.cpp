/*
 * Turns each operation on a repository's branches and revisions into a protobuf request, sends it
 * through the shared call loop and converts the answer into plain structs. Operations with a
 * single answer go through `unary`, while the branch listing collects a whole stream before it
 * converts anything. Conversion starts only after the call has succeeded, and it moves bytes out
 * of the answer, so an answer is spent once converted. Operations running side by side share
 * nothing here but the service client, whose channel and tokens are snapshotted for each pass.
 */
#include "transport/grpc/revision_client.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "base/log/log.h"
#include "error_set/boundary/transport_errors.h"
#include "transport/grpc/server_stream.h"
#include "transport/grpc/revision_wire.h"
#include "vesk/revision/v1/revision.pb.h"

namespace vesk::transport::grpc {
namespace {

namespace pb = vesk::revision::v1;

constexpr std::string_view kRevisionClientTarget = "vesk_transport::grpc::revision_client";
// gRPC metadata keys are lower case and `send_unary` looks this one up by exact match, so it must
// stay lower case to be found.
constexpr std::string_view kStrategyHeader = "x-vesk-revision-list-strategy";

// Full method paths as the generic stub takes them. The compiler checks neither the path nor its
// pairing with the message types named at the call, so a wrong one shows only when the call runs.
constexpr const char* kBranchCreate = "/vesk.revision.v1.RevisionService/BranchCreate";
constexpr const char* kBranchDelete = "/vesk.revision.v1.RevisionService/BranchDelete";
constexpr const char* kBranchGet = "/vesk.revision.v1.RevisionService/BranchGet";
constexpr const char* kBranchPush = "/vesk.revision.v1.RevisionService/BranchPush";
constexpr const char* kBranchList = "/vesk.revision.v1.RevisionService/BranchList";
constexpr const char* kRevisionList = "/vesk.revision.v1.RevisionService/RevisionList";
constexpr const char* kBranchMetadataGet = "/vesk.revision.v1.RevisionService/BranchMetadataGet";
constexpr const char* kBranchMetadataSet = "/vesk.revision.v1.RevisionService/BranchMetadataSet";

std::string hex(const base::Id16& id) { return base::id16_to_hex_string(id); }
std::string hex(const base::Address& address) { return base::address32_to_hex_string(address); }

// Both helpers empty the field they read, so a second read of the same field would not see its
// bytes again. For a field the server left out, protobuf's `mutable_` accessor yields an empty
// string, which reads as zero bytes.
base::Id16 take_id(std::string* field) { return base::take_id16_from_buffer(std::move(*field)); }
base::Address take_revision_address(std::string* field) { return base::take_address32_from_buffer(std::move(*field)); }

// Log text only. The size test is true once something follows the opening bracket, so the first
// entry gets no comma and an empty stack prints as "[]".
std::string stack_text(const std::vector<BranchPoint>& stack) {
  std::string out = "[";
  for (const BranchPoint& point : stack) {
    if (out.size() > 1) out += ", ";
    fmt::format_to(std::back_inserter(out), "BranchPoint {{ branch: {}, revision: {} }}", hex(point.branch),
                   hex(point.revision));
  }
  return out + "]";
}

std::string optional_id_text(const std::optional<base::Id16>& id) { return id ? hex(*id) : "none"; }
// The debug format quotes and escapes the name, so a branch really called none prints as "none" in
// quotes and stays distinct from the bare word for an absent name.
std::string optional_name_text(const std::optional<std::string>& name) {
  return name ? fmt::format("{:?}", *name) : "none";
}

BranchPoint point_from_wire(vesk::common::v1::BranchPoint& wire) {
  return BranchPoint{take_revision_address(wire.mutable_revision_signature()), take_id(wire.mutable_branch_id())};
}

RevisionListEntry entry_from_wire(vesk::common::v1::RevisionItem& wire) {
  const std::string& state = wire.state();
  return RevisionListEntry{std::vector<uint8_t>(state.begin(), state.end()), wire.number(),
                           take_revision_address(wire.mutable_signature()), take_revision_address(wire.mutable_metadata())};
}

// Converts items in the order received and empties them on the way. The presence tests come before
// the `mutable_` calls because those calls would themselves mark an absent field as present; an
// absent signature keeps the default of `RevisionListPage`.
RevisionListPage page_from_wire(pb::RevisionListResponse& wire) {
  RevisionListPage page;
  page.items.reserve(static_cast<size_t>(wire.items_size()));
  for (auto& item : *wire.mutable_items()) page.items.push_back(entry_from_wire(item));
  if (wire.has_signature_forward()) page.signature_forward = take_revision_address(wire.mutable_signature_forward());
  if (wire.has_signature_backward()) page.signature_backward = take_revision_address(wire.mutable_signature_backward());
  return page;
}

// Every operation first takes `self`, which keeps the client alive across its suspensions even if
// the caller drops the last reference meanwhile. An asio awaitable does not start until it is
// awaited, so the client must still exist at that point. It must also be owned by a `shared_ptr`,
// or `shared_from_this` throws.
class GrpcRevisionClient final : public RevisionClient, public std::enable_shared_from_this<GrpcRevisionClient> {
 public:
  GrpcRevisionClient(SharedServiceClient service, base::Id16 repository_id)
      : service_(std::move(service)), repository_id_(repository_id) {}

  RevisionTask<base::Address> branch_create(base::Id16 branch_id, std::string name, std::string category,
                                            std::string creator, std::vector<BranchPoint> stack) override {
    auto self = shared_from_this();
    pb::BranchCreateRequest request;
    request.set_id(base::id16_to_shared_bytes(branch_id));
    // The name is copied because the log hook below reads it again at the start of every pass.
    // Creator and category are not needed after this and can be moved.
    request.set_name(name);
    request.set_creator(std::move(creator));
    request.set_category(std::move(category));
    for (const BranchPoint& point : stack) {
      auto* wire = request.add_stack();
      wire->set_branch_id(base::id16_to_shared_bytes(point.branch));
      wire->set_revision_signature(base::address32_to_shared_bytes(point.revision));
    }
    // Captures by reference are valid because the call is awaited within this coroutine, whose
    // frame holds the parameters. The hook runs once per pass, so a reconnect logs the line again
    // while a resend after back-off does not.
    auto log = [&] {
      VESK_LOG_DEBUG(kRevisionClientTarget, "Creating remote branch {} ({}) with stack {}", name, hex(branch_id), stack_text(stack));
    };
    VESK_CO_TRY(reply, co_await unary<pb::BranchCreateResponse>(kBranchCreate, std::move(request), log));
    // Without this test `mutable_branch` would create an empty branch and a zero address would be
    // returned as a success. The error arises after the call loop has finished, so it does not
    // cause another sending.
    if (!reply.message.has_branch()) {
      co_return std::unexpected(error_set::new_transport_internal_error("BranchCreate response missing branch"));
    }
    co_return take_revision_address(reply.message.mutable_branch()->mutable_latest());
  }

  RevisionTask<void> branch_delete(base::Id16 branch_id) override {
    auto self = shared_from_this();
    pb::BranchDeleteRequest request;
    request.set_id(base::id16_to_shared_bytes(branch_id));
    auto log = [&] { VESK_LOG_DEBUG(kRevisionClientTarget, "Deleting remote branch {}", hex(branch_id)); };
    // Only success or failure matters here; the content of the answer is not read.
    auto reply = co_await unary<pb::BranchDeleteResponse>(kBranchDelete, std::move(request), log);
    if (!reply) co_return std::unexpected(std::move(reply.error()));
    co_return storage::TransportResult<void>{};
  }

  RevisionTask<RemoteBranchInfo> branch_get(std::optional<base::Id16> branch_id,
                                            std::optional<std::string> name) override {
    auto self = shared_from_this();
    pb::BranchGetRequest request;
    // One of the two fields is set, never both. The log line still shows both arguments, so a name
    // printed beside an id was not part of the request.
    if (branch_id) {
      request.set_id(base::id16_to_shared_bytes(*branch_id));
    } else {
      request.set_name(name.value_or(""));
    }
    auto log = [&] {
      VESK_LOG_DEBUG(kRevisionClientTarget, "Query branch: id[{}] / name[{}] in repository {}", optional_id_text(branch_id),
                     optional_name_text(name), hex(repository_id_));
    };
    VESK_CO_TRY(reply, co_await unary<pb::BranchGetResponse>(kBranchGet, std::move(request), log));
    if (!reply.message.has_branch()) {
      co_return std::unexpected(error_set::new_transport_internal_error("BranchGet response missing branch"));
    }
    auto& branch = *reply.message.mutable_branch();
    RemoteBranchInfo info{take_id(branch.mutable_id()), take_revision_address(branch.mutable_latest()),
                          take_revision_address(branch.mutable_metadata()), branch.deleted()};
    // Fills in an id the server left out, which reads as zero. A lookup by name has nothing to
    // fall back on and then returns the zero id.
    if (branch_id && info.id == base::Id16{}) info.id = *branch_id;
    VESK_LOG_DEBUG(kRevisionClientTarget, "Query branch: id[{}] / name[{}] in repository {} complete: ID {} latest {} metadata {}",
                   optional_id_text(branch_id), optional_name_text(name), hex(repository_id_), hex(info.id),
                   hex(info.latest), hex(info.metadata));
    co_return info;
  }

  RevisionTask<BranchPushResult> branch_push(base::Id16 branch_id, base::Address revision_signature, bool force,
                                             bool fast_forward_merge) override {
    auto self = shared_from_this();
    pb::BranchPushRequest request;
    request.set_branch_id(base::id16_to_shared_bytes(branch_id));
    request.set_revision_signature(base::address32_to_shared_bytes(revision_signature));
    request.set_force(force);
    request.set_fast_forward_merge(fast_forward_merge);
    auto log = [&] { VESK_LOG_DEBUG(kRevisionClientTarget, "Pushing branch: {} at {}", hex(branch_id), hex(revision_signature)); };
    VESK_CO_TRY(reply, co_await unary<pb::BranchPushResponse>(kBranchPush, std::move(request), log));
    auto& wire = reply.message;
    // Signature and number are the answer's, so callers should take the pushed revision from the
    // result and not assume it equals the signature they sent.
    BranchPushResult result{take_revision_address(wire.mutable_revision_signature()), wire.revision_number(),
                            wire.fast_forward_merged(), std::nullopt};
    // Tested so that an absent message stays `nullopt` while a message sent empty arrives as an
    // empty string.
    if (wire.has_message()) result.message = std::move(*wire.mutable_message());
    co_return result;
  }

  RevisionTask<std::vector<RemoteBranch>> branch_list() override {
    auto self = shared_from_this();
    auto log = [] { VESK_LOG_DEBUG(kRevisionClientTarget, "List branches"); };
    // The request is empty: the repository is named by the call metadata, which `decorate` adds
    // when the pass has tokens. Nothing is sent until the awaitable is awaited below.
    auto listing = stream_call_in_passes<pb::BranchListRequest, pb::BranchListResponse>(
        *service_, kBranchList, pb::BranchListRequest(), log);
    VESK_CO_TRY(messages, co_await std::move(listing));
    std::vector<RemoteBranch> branches;
    branches.reserve(messages.size());
    for (auto& message : messages) {
      // Messages without a branch are skipped, so the reserved size is only an upper bound: three
      // messages, one of them without a branch, give two entries.
      if (message.has_branch()) branches.push_back(branch_from_wire(std::move(*message.mutable_branch())));
    }
    co_return branches;
  }

  RevisionTask<RevisionListPage> revision_list(RevisionListStart start) override {
    auto self = shared_from_this();
    pb::RevisionListRequest request;
    if (const auto* by_number = std::get_if<ByBranchNumber>(&start)) {
      auto* branch = request.mutable_branch();
      branch->set_branch_id(base::id16_to_shared_bytes(by_number->branch_id));
      branch->set_number(by_number->revision_number);
    } else {
      request.set_signature(base::address32_to_shared_bytes(std::get<BySignature>(start).signature));
    }
    // The strategy header is only logged after the answer arrives and has no influence on the
    // page, so its absence is no error.
    VESK_CO_TRY(reply, co_await unary<pb::RevisionListResponse>(kRevisionList, std::move(request), no_pass_hook,
                                                                kStrategyHeader));
    if (reply.header) VESK_LOG_DEBUG(kRevisionClientTarget, "Revision list strategy: {}", revision_list_strategy_text(*reply.header));
    co_return page_from_wire(reply.message);
  }

  RevisionTask<base::Address> branch_metadata_get(base::Id16 branch_id) override {
    auto self = shared_from_this();
    pb::BranchMetadataGetRequest request;
    request.set_id(base::id16_to_shared_bytes(branch_id));
    auto log = [&] { VESK_LOG_DEBUG(kRevisionClientTarget, "Getting branch metadata for {}", hex(branch_id)); };
    VESK_CO_TRY(reply, co_await unary<pb::BranchMetadataGetResponse>(kBranchMetadataGet, std::move(request), log));
    // An answer without the field gives the zero address, not an error.
    co_return take_revision_address(reply.message.mutable_metadata());
  }

  RevisionTask<BranchMetadataSwap> branch_metadata_set(base::Id16 branch_id, base::Address expected,
                                                       base::Address new_metadata) override {
    auto self = shared_from_this();
    pb::BranchMetadataSetRequest request;
    request.set_id(base::id16_to_shared_bytes(branch_id));
    request.set_expected_metadata(base::address32_to_shared_bytes(expected));
    request.set_metadata(base::address32_to_shared_bytes(new_metadata));
    auto log = [&] { VESK_LOG_DEBUG(kRevisionClientTarget, "Setting branch metadata for {}", hex(branch_id)); };
    VESK_CO_TRY(reply, co_await unary<pb::BranchMetadataSetResponse>(kBranchMetadataSet, std::move(request), log));
    // The server does the comparison with `expected`; the client only compares the answer with
    // what it sent. Setting B where A was expected gives {true, B} if the answer is B, and {false,
    // C} if it is C, which the caller can use as the next expected address.
    const base::Address current = take_revision_address(reply.message.mutable_metadata());
    co_return BranchMetadataSwap{current == new_metadata, current};
  }

 private:
  // The answer type comes first so that callers name it alone and the rest is deduced.
  // `header_key` is a view, so its text must outlive the call, as the constant used here does.
  template <class M, class Request, class OnPass>
  asio::awaitable<storage::TransportResult<UnaryReply<M>>> unary(const char* path, Request request, OnPass on_pass,
                                                                 std::string_view header_key = {}) {
    auto calling = unary_call_in_passes<Request, M>(*service_, path, std::move(request), std::move(on_pass),
                                                    header_key);
    co_return co_await std::move(calling);
  }

  const SharedServiceClient service_;
  // Used for log text only; the id that goes out with requests comes from the service client's
  // authorization.
  const base::Id16 repository_id_;
};

}  // namespace

// Leaves the wire record spent, so the caller must not read its texts, ids or stack afterwards.
// Stack order is kept.
RemoteBranch branch_from_wire(vesk::common::v1::Branch&& wire) {
  RemoteBranch branch;
  branch.name = std::move(*wire.mutable_name());
  branch.category = std::move(*wire.mutable_category());
  branch.creator = std::move(*wire.mutable_creator());
  branch.stack.reserve(static_cast<size_t>(wire.stack_size()));
  for (auto& point : *wire.mutable_stack()) branch.stack.push_back(point_from_wire(point));
  branch.id = take_id(wire.mutable_id());
  branch.latest = take_revision_address(wire.mutable_latest());
  branch.created = wire.created();
  return branch;
}

// Keeps control bytes sent by the server out of the log. One byte outside the range rejects the
// whole text: "a" followed by a line feed (0x0A) gives "unknown", while an empty value is returned
// as it is.
std::string revision_list_strategy_text(const std::string& value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != 0x09 && (byte < 0x20 || byte > 0x7E)) return "unknown";
  }
  return value;
}

asio::awaitable<std::shared_ptr<RevisionClient>> connect_revision_client(SharedGrpcChannel holder,
                                                                         AuthorizationInputs authorization) {
  base::Id16 repository_id;
  // Has to happen before `authorization` is moved into the service client below.
  std::copy(authorization.repository_id.begin(), authorization.repository_id.end(), repository_id.bytes.begin());
  auto service = co_await connect_service_client(std::move(holder), ClientDecoration::RepositoryToken,
                                                 std::move(authorization));
  co_return std::make_shared<GrpcRevisionClient>(std::move(service), repository_id);
}

}  // namespace vesk::transport::grpc
