// The exports of the repository operations.
#include "api/exports/operation_exports.h"
#include "api/metadata/metadata_bodies.h"
#include "api/repository/create_bodies.h"
#include "api/repository/repository_bodies.h"
#include "api/repository/store_bodies.h"

VESK_OPERATIONS_REPOSITORY(VESK_DEFINE_OPERATION_EXPORTS)
