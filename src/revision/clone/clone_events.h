// The events that frame the writing of a revision tree into a working tree, sent by a clone and by
// link add: 132 before the files are written (the repository, the branch name, the revision and the
// working-tree directory) and 134 after (the branch name and the pass's final counters). Each sends
// through the running call's context; the texts live as long as the event.
#pragma once

#include <filesystem>
#include <string>

#include "base/types/typed_bytes.h"
#include "revision/clone/clone_pass.h"

namespace vesk::revision {

void send_clone_begin(const base::Id16& repository_id, const std::string& branch_name, const base::Address& revision,
                      const std::filesystem::path& root);

void send_clone_end(const std::string& branch_name, const ClonePass& pass);

}  // namespace vesk::revision
