// A repository for the collection tests: a content store held in memory, fragments and fragment
// lists put into it directly, and no remote. Thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "base/runtime/runtime.h"
#include "revision/collect/repository_objects.h"
#include "storage/fragment/content_address.h"
#include "storage/fragment/fragment_list.h"
#include "storage/open/local_immutable_open.h"

namespace vesk::revision::testing {

class StoreObjects final : public RepositoryObjects {
 public:
  StoreObjects() {
    auto opened = base::block_on(storage::open_local_immutable_store(storage::ImmutableOpenOptions{}));
    EXPECT_TRUE(opened);
    store_ = std::move(*opened);
    id_.bytes.fill(0x5A);
  }

  storage::StoreHandle immutable_store() const override { return store_; }
  base::Id16 repository_id() const override { return id_; }
  storage::StoreOptions store_options() const override { return {}; }
  storage::RemoteSource remote_session_source() const override { return nullptr; }

  // Stores `payload` with `file_id` under its own address, or under the address of other bytes
  // (a damaged copy) when `damaged`; `extra_flags` join the header's flags.
  base::AddressWithId put(const std::vector<uint8_t>& payload, uint32_t extra_flags = 0, bool damaged = false) {
    std::vector<uint8_t> named = payload;
    if (damaged) named.push_back(0xFF);
    const storage::Address address = storage::content_address(named);
    base::AddressWithId key{address, file_id};
    storage::Fragment header{extra_flags, static_cast<uint32_t>(payload.size()), payload.size()};
    auto stored = base::block_on(store_->put(id_.bytes, key, header,
                                             std::span<const uint8_t>(payload), false));
    EXPECT_TRUE(stored);
    return key;
  }

  base::AddressWithId put_leaf(uint8_t seed, uint32_t extra_flags = 0) {
    return put(std::vector<uint8_t>(100, seed), extra_flags);
  }

  // A fragment list naming `parts`, `trailing` stray bytes after its references.
  base::AddressWithId put_list(const std::vector<base::AddressWithId>& parts, size_t trailing = 0,
                               bool damaged = false) {
    std::vector<uint8_t> list(parts.size() * storage::kFragmentReferenceBytes + trailing, 0);
    for (size_t i = 0; i < parts.size(); ++i) {
      storage::write_fragment_list_entry(list, i, {parts[i].address, i * 100});
    }
    return put(list, storage::FRAGMENT_FLAG_FRAGMENTED, damaged);
  }

  base::Id16 file_id{{7, 7, 7}};

 private:
  storage::StoreHandle store_;
  base::Id16 id_;
};

}  // namespace vesk::revision::testing
