// The storage session of one operation on one repository, started through the repository's
// connection the first time a store call needs the remote, and then shared by every clone of the
// handle. Clones may be used from several tasks at once: one of them starts the session while the
// others wait for its outcome.
#pragma once

#include "revision/repository/remote_connect.h"

namespace vesk::revision {

// A new source for the running call (its identifier, empty outside a call); no session is started
// until a store call asks for one.
storage::RemoteSource make_remote_session_source(const RepositoryRef& repository);

}  // namespace vesk::revision
