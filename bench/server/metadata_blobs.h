// The metadata blobs a loopback server makes itself, as a server does when it creates a repository
// or a branch: the repository's record and the branch's record, each stored as one fragment of the
// repository's partition. Each gives the blob's address (32 bytes), none when it cannot be made.
#pragma once

#include <optional>
#include <string>

#include "content_store.h"
#include "vesk/common/v1/common.pb.h"

namespace vesk::loopback {

std::optional<std::string> store_repository_metadata(ContentStore& content,
                                                     const vesk::common::v1::Repository& repository);

std::optional<std::string> store_branch_metadata(ContentStore& content, const std::string& repository_id,
                                                 const vesk::common::v1::Branch& branch);

}  // namespace vesk::loopback
