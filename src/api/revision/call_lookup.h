// What the revision query bodies take from the running call: the settings of its revision lookups
// (the search limit and where branch heads may come from), read from the call's common record.
#pragma once

#include "api/context/execution_context.h"
#include "revision/history/revision_spec.h"

namespace vesk::api {

inline revision::RevisionLookup call_revision_lookup(const VeskCommonArgs& common) {
  return revision::revision_lookup_from_switches(common.search_limit, common.offline != 0, common.local != 0,
                                                 common.remote != 0);
}

inline revision::RevisionLookup call_revision_lookup(const ExecutionContext& context) {
  return call_revision_lookup(context.args().record());
}

}  // namespace vesk::api
