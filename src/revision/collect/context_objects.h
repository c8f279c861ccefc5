// An open repository as the object collection reads it: its content store, its id, and the read
// options and remote session source of the running call.
#pragma once

#include "revision/collect/repository_objects.h"
#include "revision/repository/repository_context.h"

namespace vesk::revision {

RepositoryObjectsRef repository_objects(RepositoryRef repository);

}  // namespace vesk::revision
