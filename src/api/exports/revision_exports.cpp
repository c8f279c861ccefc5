// The exports of the revision operations.
#include "api/exports/operation_exports.h"
#include "api/metadata/metadata_bodies.h"
#include "api/revision/revision_bodies.h"
#include "api/revision/revision_commit_bodies.h"
#include "api/revision/revert_bodies.h"
#include "api/revision/revision_sync_bodies.h"

// The headers above must declare each body that these table lines name, because the expansion
// calls them.
VESK_OPERATIONS_REVISION(VESK_DEFINE_OPERATION_EXPORTS)
