/*
 * Turns wire records into metadata blobs and files each in the content store under the address
 * computed from its bytes. Both public functions copy the wire's ids into fixed-size arrays, have
 * the revision code build the blob and pass it to stored(), which returns the address. When the
 * blob cannot be built they return none and leave the store untouched.
 */
#include "metadata_blobs.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "revision/branch/branch_metadata.h"
#include "revision/repository/repository_metadata.h"
#include "storage/fragment/content_address.h"

namespace vesk::loopback {
namespace {

// Copies no more than both sides hold: a longer wire value is cut, and a shorter or empty one
// leaves the remaining bytes of the target as they were.
template <class Bytes>
void copy_wire(const std::string& wire, Bytes& bytes) {
  std::memcpy(bytes.bytes.data(), wire.data(), std::min(wire.size(), bytes.bytes.size()));
}

std::string stored(ContentStore& content, const std::string& repository_id, const revision::MetadataBlob& blob) {
  // The key follows from the blob's bytes and the repository, so storing the same blob twice
  // replaces an entry with an equal one.
  const auto address = storage::content_address(std::span<const uint8_t>(blob.data(), blob.size()));
  const std::string hash(reinterpret_cast<const char*>(address.bytes.data()), address.bytes.size());
  HeldContent held;
  // The payload is the blob itself, unpacked, so both sizes are the same number.
  held.fragment.set_size_payload(static_cast<uint32_t>(blob.size()));
  held.fragment.set_size_content(blob.size());
  held.payload.assign(reinterpret_cast<const char*>(blob.data()), blob.size());
  content.hold({repository_id, hash, std::string(16, '\0')}, std::move(held));
  return hash;
}

}  // namespace

std::optional<std::string> store_repository_metadata(ContentStore& content,
                                                     const vesk::common::v1::Repository& repository) {
  revision::RepositoryMetadata metadata{repository.name(), repository.description(), {},
                                        repository.default_branch_name(), repository.creator(), repository.created()};
  copy_wire(repository.default_branch_id(), metadata.default_branch);
  auto blob = revision::repository_metadata_blob(metadata);
  if (!blob) return std::nullopt;
  return stored(content, repository.id(), *blob);
}

std::optional<std::string> store_branch_metadata(ContentStore& content, const std::string& repository_id,
                                                 const vesk::common::v1::Branch& branch) {
  base::Id16 id;
  copy_wire(branch.id(), id);
  std::vector<revision::BranchStackEntry> stack;
  // The entries keep the order they have on the wire.
  for (const auto& point : branch.stack()) {
    revision::BranchStackEntry entry;
    copy_wire(point.revision_signature(), entry.branch_point);
    copy_wire(point.branch_id(), entry.parent);
    stack.push_back(entry);
  }
  revision::MetadataBlob blob = revision::new_metadata_buffer();
  if (!revision::populate_branch_metadata(blob, id, branch.name(), branch.category(), branch.creator(), branch.created(),
                                          std::move(stack))) {
    return std::nullopt;
  }
  return stored(content, repository_id, blob);
}

}  // namespace vesk::loopback
