// What a repository is: where it was found, its id and its metadata record. Read either from the
// server, which needs no working copy (the caller looks the repository up by name and hands over the
// server's record), or through the local repository. Safe from any task of a call.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/types/typed_bytes.h"
#include "error_set/sets.h"
#include "error_set/traced.h"
#include "revision/config/config_records.h"
#include "revision/repository/remote_connection.h"
#include "revision/repository/repository_metadata.h"

namespace vesk::revision {

struct RepositoryInfo {
  std::string location;  // the normalised URL, or the working-tree path (empty without one)
  base::Id16 repository_id;
  RepositoryMetadata metadata;
};

// The configuration's `remote_url`; internal "Invalid URL" when it is not set.
Result<std::string, error_set::InternalOnlyError> config_remote_url(const RepositoryConfig& config);

// The URL under which the server knows the working copy at `root`: its remote URL, '/' and the
// repository id in lowercase hexadecimal. "Invalid repository path" without a readable id file.
asio::awaitable<Result<std::string, error_set::CallError>> working_copy_info_url(std::filesystem::path root);

// A repository URL in its normalised form and the repository name sent to the server.
struct InfoUrl {
  std::string normalised;
  std::string name;
};
Result<InfoUrl, error_set::CallError> normalise_info_url(std::string_view url);

// The server's record of a repository as its repository service returns it.
struct ServerRepositoryRecord {
  base::Id16 id;
  std::string name;
  base::Address metadata;
};

// The diagnostic form of the record ("RepositoryData { id: …, name: …, metadata: … }"); the name,
// which the server chose, is quoted with escapes, so that it cannot break the log line.
std::string debug_text(const ServerRepositoryRecord& record);

// The information of the server's repository `record`, its metadata blob fetched over a connection
// for that repository opened with `target` into throw-away in-memory stores.
asio::awaitable<Result<RepositoryInfo, error_set::CallError>> server_repository_info(std::string normalised_url,
                                                                                    ServerRepositoryRecord record,
                                                                                    ConnectionTarget target);

// The information of the repository at `root`, read through the opened repository under its write
// token (a metadata address only the server knows is recorded locally on the way).
asio::awaitable<Result<RepositoryInfo, error_set::CallError>> local_repository_info(std::filesystem::path root);

}  // namespace vesk::revision
