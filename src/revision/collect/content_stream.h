// Streaming the content of one stored object into a channel of byte buffers that the caller
// reads: a plain fragment goes out as one buffer; the parts of a fragment list are sent by a
// detached task of the read path, and the channel closes once every sender is gone. The channel's
// room bounds how far the read runs ahead of its reader. Runs as a task body of the state code.
#pragma once

#include <asio/awaitable.hpp>

#include "base/runtime/channel.h"
#include "base/types/typed_bytes.h"
#include "error_set/traced.h"
#include "revision/collect/repository_objects.h"
#include "storage/fragment/shared_bytes.h"
#include "storage/read/store_options.h"

namespace vesk::revision {

// Succeeds once a plain fragment was accepted by the channel, or once the task streaming a
// fragment list's parts has started; read failures carry "reading immutable data".
asio::awaitable<Result<void, error_set::ImmutableError>> stream_immutable_content(
    storage::StoreOptions options, RepositoryObjectsRef repository, base::Sender<storage::SharedBytes> stream,
    base::AddressWithId address);

}  // namespace vesk::revision
