// The instance steps of opening a working copy: settling its instance id before the repository
// context is built (the id file, else the registration at the same path, else a new id, written
// back to the file), and registering the instance once the context exists. Run inside the opening
// operation's task, under its write token when it writes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "revision/repository/instance_registry.h"

namespace vesk::revision {

// What the open knows when it settles the id.
struct InstanceIdRequest {
  std::filesystem::path repository_dir;  // the ".vesk" or ".zub" directory holding "instance"
  std::string working_copy_path;         // compared with the registered paths, both normalized
  bool disk_access = true;               // false: the id file is never created
  // The id file as the open read it already, beside its other files; none: it is read here.
  std::optional<IoResult<base::Id16>> id_file = std::nullopt;
};

// The id of the first registration (in list order) whose normalized path equals `path` normalized;
// none when nothing matches or the registrations cannot be listed. Logs which way it went.
asio::awaitable<std::optional<base::Id16>> recover_instance_id(RepositoryRef stores, std::string path);

// The working copy's id: the id file's, else (the file missing, or shorter than an id) the
// recovered or a new one, written to the file; then logs "Instance ID set to: {}". `stores` is any
// context over the repository's stores and id (its own instance id is not used). Fails with
// "Repository requires migration, open with disk access first" when there is no id file and no
// disk access, with "Failed to write local repository state: failed to write instance ID" when the
// file cannot be written, and with the read failure of an id file that cannot be read.
asio::awaitable<InstanceResult<base::Id16>> settle_instance_id(RepositoryRef stores, InstanceIdRequest request);

// With write access: registers the context's instance at `working_tree_path` unless a registration
// is stored already. A failed registration is logged as a warning and the open goes on.
asio::awaitable<void> ensure_instance_registered(RepositoryRef context, std::string working_tree_path);

}  // namespace vesk::revision
