/*
 * Copies repository flags and the running call's flush setting onto default store options; two of
 * the flags are inverted on the way.
 */
#include "revision/content/store_call_options.h"

#include "revision/content/call_settings.h"

namespace vesk::revision {

storage::StoreOptions make_store_options(const RepositoryContext& repository) {
  storage::StoreOptions options;
  options.local_cache = !repository.call_option_flag();
  options.direct_write = repository.direct_write();
  options.direct_io = repository.direct_io();
  // With no running call, `sync_writes` keeps its default.
  if (auto call = current_call_settings()) options.sync_writes = call->flush_file;
  return options;
}

storage::FragmentWriteOptions store_write_options(RepositoryRef repository) {
  storage::FragmentWriteOptions options;
  options.remote = repository->opened_flag() ? 0 : 1;
  return options;
}

}  // namespace vesk::revision
