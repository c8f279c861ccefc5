#include "revision/content/store_call_options.h"

#include "revision/content/call_settings.h"

namespace vesk::revision {

storage::StoreOptions make_store_options(const RepositoryContext& repository) {
  storage::StoreOptions options;
  const RepositorySwitches& switches = repository.switches();
  options.local_cache = !switches.keep_fetched_off;
  options.direct_write = switches.write_in_place;
  options.direct_io = switches.alternate_file_write;
  if (auto call = current_call_settings()) options.sync_writes = call->flush_file;
  return options;
}

storage::FragmentWriteOptions store_write_options(RepositoryRef repository) {
  storage::FragmentWriteOptions options;
  options.remote = repository->switches().local_writes ? 0 : 1;
  return options;
}

}  // namespace vesk::revision
