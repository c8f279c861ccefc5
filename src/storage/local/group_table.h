// The 256 groups of a bucketed store, each made when it is first reached. A store opening on a
// repository with a few groups on disk then builds those few, not 256 objects with their paths, and a
// group whose directory the opening only listed is opened (its directory read) at its first use, so
// that an opening costs one listing however many groups are on disk.
// Safe from any thread: concurrent first users of a group agree on one object, and a group lives as
// long as the table, so a reference to it stays valid.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "storage/local/local_store_error.h"

namespace vesk::storage {

template <class Group>
class GroupTable {
 public:
  // Builds the group of a number that the opening did not place and that is not on disk; called from
  // any thread, does no file work.
  using Maker = std::function<std::unique_ptr<Group>(uint8_t number)>;
  // Opens a group that is on disk from its directory; blocking file work, called at most once at a
  // time for a number and again after a failure.
  using Opener = std::function<StoreResult<std::unique_ptr<Group>>(uint8_t number)>;

  GroupTable() = default;
  GroupTable(const GroupTable&) = delete;
  GroupTable& operator=(const GroupTable&) = delete;
  ~GroupTable() {
    for (auto& cell : cells_) delete cell.load();
  }

  // These run while the store is opened, before it is shared.
  void set_maker(Maker make) { make_ = std::move(make); }
  void place(uint8_t number, std::unique_ptr<Group> group) { delete cells_[number].exchange(group.release()); }
  // The groups of `numbers` are on disk and opened by `open` at their first use; a number placed
  // already is left as it is.
  void defer(const std::bitset<256>& numbers, Opener open) {
    for (unsigned number = 0; number < 256; ++number) {
      if (numbers.test(number) && cells_[number].load() == nullptr) deferred_.set(number);
    }
    open_ = std::move(open);
  }

  // The group of `number`, opened or made on first use (blocking: an opening reads the group's
  // directory). An opening that fails returns its failure and leaves the group unopened, so that the
  // next use tries again.
  StoreResult<Group*> get(uint8_t number) {
    if (Group* existing = cells_[number].load(std::memory_order_acquire)) return existing;
    if (!deferred_.test(number)) return make(number);
    std::lock_guard opening(opening_[number]);
    if (Group* existing = cells_[number].load(std::memory_order_acquire)) return existing;
    StoreResult<std::unique_ptr<Group>> opened = open_(number);
    if (!opened) return std::unexpected(std::move(opened.error()));
    Group* group = opened->release();
    cells_[number].store(group, std::memory_order_release);
    return group;
  }

  // The group of `number` without file work, from any thread: made now when it is not on disk; null
  // for a group on disk that has not been opened yet (`get` opens it).
  Group* at_hand(uint8_t number) {
    if (Group* existing = cells_[number].load(std::memory_order_acquire)) return existing;
    if (deferred_.test(number)) return nullptr;
    return make(number);
  }

  // The group of `number` when it has been made or opened, else null.
  Group* find(uint8_t number) const { return cells_[number].load(std::memory_order_acquire); }

  // The group of `number` when it holds anything, in memory or on disk (blocking: a group on disk is
  // opened first); null for a group that was never made and has no directory.
  StoreResult<Group*> existing(uint8_t number) {
    if (Group* made = find(number)) return made;
    if (!deferred_.test(number)) return nullptr;
    return get(number);
  }

  // Whether `number` is on disk and not opened yet.
  bool unopened(uint8_t number) const { return deferred_.test(number) && find(number) == nullptr; }

  // Every group made so far, in ascending order. A group made after a change has been put into it is
  // seen by any walk that starts after that change. A group on disk that has not been opened holds
  // no change and is not in it: walks that must see every group on disk take `every_group`.
  std::vector<Group*> made() const {
    std::vector<Group*> groups;
    for (const auto& cell : cells_) {
      if (Group* group = cell.load(std::memory_order_acquire)) groups.push_back(group);
    }
    return groups;
  }

  // The groups of `made` together with every group on disk, in ascending order (blocking: the ones
  // not opened yet are opened). A group whose opening fails is left out and the first failure is
  // given to `failure` when it is not null; every other group is still opened.
  std::vector<Group*> every_group(std::optional<StoreError>* failure = nullptr) {
    for (unsigned number = 0; number < 256; ++number) {
      if (!unopened(static_cast<uint8_t>(number))) continue;
      auto opened = get(static_cast<uint8_t>(number));
      if (!opened && failure != nullptr && !*failure) *failure = std::move(opened.error());
    }
    return made();
  }

 private:
  Group* make(uint8_t number) {
    Group* existing = nullptr;
    std::unique_ptr<Group> fresh = make_(number);
    if (cells_[number].compare_exchange_strong(existing, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
    return existing;
  }

  std::array<std::atomic<Group*>, 256> cells_{};
  std::bitset<256> deferred_;  // on disk, opened on first use; fixed once the store is shared
  std::array<std::mutex, 256> opening_;  // one opening of a group at a time
  Maker make_;
  Opener open_;
};

}  // namespace vesk::storage
