// The exports of the branch operations.
#include "api/branch/branch_bodies.h"
#include "api/branch/branch_merge_bodies.h"
#include "api/exports/operation_exports.h"
#include "api/metadata/metadata_bodies.h"

VESK_OPERATIONS_BRANCH(VESK_DEFINE_OPERATION_EXPORTS)
