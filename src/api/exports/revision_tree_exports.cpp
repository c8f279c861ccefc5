// The exports of the revision tree operations.
#include "api/exports/operation_exports.h"
#include "api/revision_tree/tree_bodies.h"

VESK_OPERATIONS_REVISION_TREE(VESK_DEFINE_OPERATION_EXPORTS)
