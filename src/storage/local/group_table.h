// The 256 groups of a bucketed store, each made when it is first reached. A store opening on a
// repository with a few groups on disk then builds those few, not 256 objects with their paths.
// Safe from any thread: concurrent first users of a group agree on one object, and a group lives as
// long as the table, so a reference to it stays valid.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace vesk::storage {

template <class Group>
class GroupTable {
 public:
  // Builds the group of a number that the opening did not place; called from any thread.
  using Maker = std::function<std::unique_ptr<Group>(uint8_t number)>;

  GroupTable() = default;
  GroupTable(const GroupTable&) = delete;
  GroupTable& operator=(const GroupTable&) = delete;
  ~GroupTable() {
    for (auto& cell : cells_) delete cell.load();
  }

  // Both run while the store is opened, before it is shared.
  void set_maker(Maker make) { make_ = std::move(make); }
  void place(uint8_t number, std::unique_ptr<Group> group) { delete cells_[number].exchange(group.release()); }

  // The group of `number`, made on first use; never null.
  Group* operator[](uint8_t number) {
    Group* existing = cells_[number].load(std::memory_order_acquire);
    if (existing) return existing;
    std::unique_ptr<Group> fresh = make_(number);
    if (cells_[number].compare_exchange_strong(existing, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
    return existing;
  }

  // The group of `number` when it has been made, else null.
  Group* find(uint8_t number) const { return cells_[number].load(std::memory_order_acquire); }

  // Every group made so far, in ascending order. A group made after a change has been put into it is
  // seen by any walk that starts after that change.
  std::vector<Group*> made() const {
    std::vector<Group*> groups;
    for (const auto& cell : cells_) {
      if (Group* group = cell.load(std::memory_order_acquire)) groups.push_back(group);
    }
    return groups;
  }

 private:
  std::array<std::atomic<Group*>, 256> cells_{};
  Maker make_;
};

}  // namespace vesk::storage
