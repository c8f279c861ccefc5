/*
 * Keeps branches and their pushed revisions in the shared catalogue, under the repository named by
 * the call's header. A push reads the revision's state header from the content store, checks it
 * against the branch, then records the revision and its parent and moves the branch's latest
 * signature. Listings follow those parent links backwards, so they see pushed revisions only.
 * Records are read and changed under the catalogue's lock; the push loads its state header before
 * taking it.
 */
#include "revision_service.h"

#include <chrono>
#include <optional>

#include "call_observer.h"
#include "metadata_blobs.h"
#include "revision/state/state_header.h"
#include "storage/compress/codec.h"

namespace vesk::loopback {
namespace {

constexpr size_t kPageItems = 100;
// Stands for "no revision": the latest of a branch created without a stack, and the page
// signatures where there is nothing to point to.
const std::string kZeroAddress(32, '\0');
const ::grpc::Status kNoSuchBranch(::grpc::StatusCode::NOT_FOUND, "no such branch");

// The caller must hold the catalogue's lock while it uses the reference. The index adds an empty
// record for an id the catalogue does not have, so callers go on to find no branches in it instead
// of handling a missing repository.
RepositoryRecords& repository_of(Catalogue& catalogue, const ::grpc::ServerContext& context) {
  return catalogue.repositories[request_header(context, "zub-repository-id-bin")];
}

uint64_t now_ms() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

// The stored state header of `signature`, decompressed when it was stored compressed.
std::optional<std::string> state_header_bytes(const ContentStore& content, const std::string& repository,
                                              const std::string& signature) {
  // The signature serves as the content hash, and the lookup takes no context. Missing content, a
  // failed decompression and a wrong length all come back as nullopt, which the push reports as
  // one failure.
  auto held = content.held_hash(repository, signature);
  if (!held) return std::nullopt;
  const storage::Fragment header{held->fragment.flags(), held->fragment.size_payload(), held->fragment.size_content()};
  std::string bytes = std::move(held->payload);
  if (header.is_compressed()) {
    const auto* source = reinterpret_cast<const uint8_t*>(bytes.data());
    auto plain = storage::decompress_fragment(header, {source, bytes.size()}, storage::ByteBuffer(header.size_content));
    // The output buffer was sized from the stored content size, which is the length before
    // compression.
    if (!plain) return std::nullopt;
    bytes.assign(reinterpret_cast<const char*>(plain->payload.data()), plain->payload.size());
  }
  // The push views these bytes through a span of exactly this fixed size, and building one from a
  // different length is undefined behaviour. This check is what makes that view valid.
  if (bytes.size() != revision::kStateHeaderSize) return std::nullopt;
  return bytes;
}

std::string address_bytes(const base::Address& address) {
  return std::string(reinterpret_cast<const char*>(address.bytes.data()), address.bytes.size());
}

// Up to a page of pushed revisions from `signature` back; the page's backward signature is the
// parent of its last revision.
void list_from(const RepositoryRecords& records, std::string signature, rev_wire::RevisionListResponse& response) {
  // Stops at a full page or at the first signature that was not pushed, which is how the walk ends
  // at the oldest known revision. An unknown starting signature therefore gives an empty page, not
  // an error.
  while (response.items_size() < static_cast<int>(kPageItems)) {
    auto found = records.revisions.find(signature);
    if (found == records.revisions.end()) break;
    *response.add_items() = found->second;
    // at() throws for a missing key, so each entry in revisions needs one in parents. The push
    // keeps this by writing both under the same lock.
    signature = records.parents.at(signature);
  }
  response.set_signature_forward(kZeroAddress);
  // After the loop, signature is the parent of the last item, where the next page starts. With
  // revisions 150 down to 1 and a start at 150, the page holds 150 to 51 and points back to 50. An
  // empty page answers the zero address, not the signature that was asked for.
  response.set_signature_backward(response.items_size() == 0 ? kZeroAddress : signature);
}

}  // namespace

::grpc::Status RevisionService::BranchCreate(::grpc::ServerContext* context,
                                             const rev_wire::BranchCreateRequest* request,
                                             rev_wire::BranchCreateResponse* response) {
  const std::string repository = request_header(*context, "zub-repository-id-bin");
  std::lock_guard guard(catalogue_.lock);
  // The index adds an empty branch when the id is new, and the empty id tested next is how a new
  // one is recognised.
  auto& branch = catalogue_.repositories[repository].branches[request->id()];
  // A live branch with this id is left as it is and returned with OK, so repeating a create does
  // not reset its latest revision. A deleted branch is filled in afresh from the request.
  if (branch.id().empty() || branch.deleted()) {
    branch.set_id(request->id());
    branch.set_name(request->name());
    branch.set_creator(request->creator());
    branch.set_category(request->category());
    branch.set_created(now_ms());
    // The first stack entry is where the branch starts; its revision becomes the parent that the
    // first unforced push must have.
    branch.set_latest(request->stack().empty() ? kZeroAddress : request->stack(0).revision_signature());
    branch.set_deleted(false);
    *branch.mutable_stack() = request->stack();
    // The blob is made from the branch, so the fields above are set before this call, and the
    // address it yields is recorded afterwards.
    auto metadata = store_branch_metadata(content_, repository, branch);
    if (!metadata) return ::grpc::Status(::grpc::StatusCode::INVALID_ARGUMENT, "the metadata does not fit a blob");
    branch.set_metadata(*metadata);
  }
  *response->mutable_branch() = branch;
  return ::grpc::Status::OK;
}

::grpc::Status RevisionService::BranchDelete(::grpc::ServerContext* context,
                                             const rev_wire::BranchDeleteRequest* request,
                                             rev_wire::BranchDeleteResponse* response) {
  std::lock_guard guard(catalogue_.lock);
  auto& branches = repository_of(catalogue_, *context).branches;
  auto found = branches.find(request->id());
  if (found == branches.end()) return kNoSuchBranch;
  // The branch is only marked. It stays available to get and to the metadata calls, the list shows
  // it on request, a push to it is refused, and a create with its id revives it.
  found->second.set_deleted(true);
  *response->mutable_branch() = found->second;
  return ::grpc::Status::OK;
}

::grpc::Status RevisionService::BranchGet(::grpc::ServerContext* context, const rev_wire::BranchGetRequest* request,
                                          rev_wire::BranchGetResponse* response) {
  std::lock_guard guard(catalogue_.lock);
  const auto& branches = repository_of(catalogue_, *context).branches;
  for (const auto& [id, branch] : branches) {
    // An id in the request takes precedence over a name. With a name, the first match in iteration
    // order is returned, and deleted branches count too.
    if (request->has_id() ? id == request->id() : branch.name() == request->name()) {
      *response->mutable_branch() = branch;
      return ::grpc::Status::OK;
    }
  }
  return kNoSuchBranch;
}

::grpc::Status RevisionService::BranchList(::grpc::ServerContext* context, const rev_wire::BranchListRequest* request,
                                           ::grpc::ServerWriter<rev_wire::BranchListResponse>* writer) {
  // Copies are collected under the lock and sent after its release, so writing to a slow client
  // does not block other calls.
  std::vector<rev_wire::BranchListResponse> answers;
  {
    std::lock_guard guard(catalogue_.lock);
    for (const auto& [id, branch] : repository_of(catalogue_, *context).branches) {
      if (!branch.deleted() || request->include_deleted()) *answers.emplace_back().mutable_branch() = branch;
    }
  }
  for (const auto& answer : answers) writer->Write(answer);
  return ::grpc::Status::OK;
}

::grpc::Status RevisionService::BranchPush(::grpc::ServerContext* context, const rev_wire::BranchPushRequest* request,
                                           rev_wire::BranchPushResponse* response) {
  const std::string repository = request_header(*context, "zub-repository-id-bin");
  // Done before the lock is taken, so that loading and decompressing the header does not hold up
  // other users of the catalogue. Branch checks wait until the lock is held, since the branch may
  // change in between.
  auto bytes = state_header_bytes(content_, repository, request->revision_signature());
  if (!bytes) return ::grpc::Status(::grpc::StatusCode::FAILED_PRECONDITION, "the revision's state is not stored");
  const auto header = revision::decode_state_header(
      std::span<const uint8_t, revision::kStateHeaderSize>(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size()));
  std::lock_guard guard(catalogue_.lock);
  auto& records = catalogue_.repositories[repository];
  auto found = records.branches.find(request->branch_id());
  if (found == records.branches.end() || found->second.deleted()) return kNoSuchBranch;
  auto& branch = found->second;
  const std::string parent = address_bytes(header.parent);
  // An unforced push must extend the latest revision, unless the branch has none yet. If the
  // latest is B and the pushed revision's parent is A, the answer is B with number 0 and status
  // OK, and nothing is recorded. Comparing and updating under one lock means that of two pushes on
  // the same parent, only the first is accepted.
  if (!request->force() && branch.latest() != kZeroAddress && branch.latest() != parent) {
    response->set_revision_signature(branch.latest());
    response->set_revision_number(0);
    return ::grpc::Status::OK;
  }
  vesk::common::v1::RevisionItem item;
  item.set_number(header.revision_number);
  item.set_signature(request->revision_signature());
  item.set_metadata(address_bytes(header.metadata));
  item.set_state(std::move(*bytes));
  // Both maps belong to the repository, not the branch, so a walk can pass from one branch's
  // revisions into those it started from. Pushing the same signature again replaces its entries.
  records.revisions[request->revision_signature()] = std::move(item);
  records.parents[request->revision_signature()] = parent;
  // A forced push moves the branch here too, while the revisions it leaves behind stay in the maps
  // and can still be listed by signature.
  branch.set_latest(request->revision_signature());
  response->set_revision_signature(request->revision_signature());
  response->set_revision_number(header.revision_number);
  return ::grpc::Status::OK;
}

::grpc::Status RevisionService::BranchMetadataGet(::grpc::ServerContext* context,
                                                  const rev_wire::BranchMetadataGetRequest* request,
                                                  rev_wire::BranchMetadataGetResponse* response) {
  std::lock_guard guard(catalogue_.lock);
  auto& branches = repository_of(catalogue_, *context).branches;
  auto found = branches.find(request->id());
  if (found == branches.end()) return kNoSuchBranch;
  response->set_metadata(found->second.metadata());
  return ::grpc::Status::OK;
}

::grpc::Status RevisionService::BranchMetadataSet(::grpc::ServerContext* context,
                                                  const rev_wire::BranchMetadataSetRequest* request,
                                                  rev_wire::BranchMetadataSetResponse* response) {
  std::lock_guard guard(catalogue_.lock);
  auto& branches = repository_of(catalogue_, *context).branches;
  auto found = branches.find(request->id());
  if (found == branches.end()) return kNoSuchBranch;
  auto& branch = found->second;
  // Swaps only when the expected address is the current one. The answer is the address after the
  // attempt, with status OK either way, so a caller that lost sees which value to retry from.
  if (request->expected_metadata() == branch.metadata()) branch.set_metadata(request->metadata());
  response->set_metadata(branch.metadata());
  return ::grpc::Status::OK;
}

::grpc::Status RevisionService::RevisionList(::grpc::ServerContext* context,
                                             const rev_wire::RevisionListRequest* request,
                                             rev_wire::RevisionListResponse* response) {
  std::lock_guard guard(catalogue_.lock);
  const auto& records = repository_of(catalogue_, *context);
  // A signature is a direct starting point, such as the backward signature of an earlier page, and
  // needs no branch.
  if (request->has_signature()) {
    list_from(records, request->signature(), *response);
    return ::grpc::Status::OK;
  }
  auto branch = records.branches.find(request->branch().branch_id());
  if (branch == records.branches.end()) return kNoSuchBranch;
  std::string signature = branch->second.latest();
  // Steps back from the latest revision past those with a higher number than asked for. With the
  // latest at 7 and 5 requested, 7 and 6 are skipped and the page starts at 5; if there is no 5,
  // it starts at the next lower one. The walk also ends at a signature that was not pushed, which
  // leaves the page empty.
  for (auto found = records.revisions.find(signature);
       found != records.revisions.end() && found->second.number() > request->branch().number();
       found = records.revisions.find(signature)) {
    signature = records.parents.at(signature);
  }
  list_from(records, signature, *response);
  return ::grpc::Status::OK;
}

}  // namespace vesk::loopback
