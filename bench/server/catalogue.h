// What a loopback server knows of its repositories: each repository's record, its branches and the
// revisions pushed to them (signature, number, metadata address and the stored state header),
// keyed by the wire's bytes. Shared by the repository and revision services; one lock guards it.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "vesk/common/v1/common.pb.h"

namespace vesk::loopback {

struct RepositoryRecords {
  vesk::common::v1::Repository repository;
  std::map<std::string, vesk::common::v1::Branch> branches;        // by id
  std::map<std::string, vesk::common::v1::RevisionItem> revisions;  // by signature
  std::map<std::string, std::string> parents;                       // signature -> parent signature
};

struct Catalogue {
  std::mutex lock;
  std::map<std::string, RepositoryRecords> repositories;  // by id
};

}  // namespace vesk::loopback
