/*
 * Gives other code locked access to a state's header and to its address. Header accessors go
 * through `read_header` or `change_header`, which hold `header_mutex` while a small callback runs,
 * so a test and the update that depends on it form one step. Setters also raise `HeaderChanged` in
 * the same step, which `state_header_is_dirty` reports. The address lies in the body and is read
 * under `body_mutex` instead.
 */
#include "revision/state/state.h"

#include <mutex>

namespace vesk::revision {
namespace {

// The plain `auto` return type makes a copy, so no reference into the header outlives the lock.
// Callbacks must not call another header accessor: the mutex is not recursive.
template <class F>
auto read_header(const State& s, F&& read) {
  std::shared_lock guard(s.header_mutex);
  return read(s.header);
}

template <class F>
void change_header(State& s, F&& change) {
  std::unique_lock guard(s.header_mutex);
  change(s.header);
}

bool flag_set(const State& s, uint32_t bits) {
  return read_header(s, [&](const StateHeader& h) { return (h.flags & bits) != 0; });
}

void or_flags(State& s, uint32_t bits) {
  change_header(s, [&](StateHeader& h) { h.flags |= bits; });
}

}  // namespace

StateRef new_empty_state() { return std::make_shared<State>(); }

// Takes the body lock through `revision_state_address`, so it must not be called with that lock
// held.
std::string state_debug_text(const State& state) {
  return "State(" + base::address32_to_hex_string(revision_state_address(state)) + ")";
}

uint64_t state_revision_number(const State& s) {
  return read_header(s, [](const StateHeader& h) { return h.revision_number; });
}

void set_state_revision_number(State& s, uint64_t number) {
  change_header(s, [&](StateHeader& h) {
    // Compared before the assignment below; setting the number the header already has leaves it
    // unmarked.
    if (h.revision_number != number) h.flags |= header_flags::HeaderChanged;
    h.revision_number = number;
  });
}

base::Address state_parent(const State& s) {
  return read_header(s, [](const StateHeader& h) { return h.parent; });
}

void set_state_parent(State& s, const base::Address& parent) {
  change_header(s, [&](StateHeader& h) {
    h.parent = parent;
    h.flags |= header_flags::HeaderChanged;
  });
}

base::Address state_merge_parent(const State& s) {
  return read_header(s, [](const StateHeader& h) { return h.merge_parent; });
}

void set_state_merge_parent(State& s, const base::Address& parent) {
  change_header(s, [&](StateHeader& h) {
    h.merge_parent = parent;
    if (is_zero_address(parent)) {
      // The mask keeps bits 0x2, 0x8 and 0x10 and drops the rest: flags of 0x7 become 0x2 before
      // `HeaderChanged` is added.
      h.flags = (h.flags & 0x1A) | header_flags::HeaderChanged;
    } else {
      h.flags |= header_flags::Merging | header_flags::HeaderChanged;
    }
  });
}

// One lock covers both copies, so a writer cannot change either parent between them, as it could
// between two separate calls.
std::pair<base::Address, base::Address> state_parents(const State& s) {
  return read_header(s, [](const StateHeader& h) { return std::pair{h.parent, h.merge_parent}; });
}

base::Address state_metadata_address(const State& s) {
  return read_header(s, [](const StateHeader& h) { return h.metadata; });
}

void set_state_metadata_address(State& s, const base::Address& address) {
  change_header(s, [&](StateHeader& h) {
    h.metadata = address;
    h.flags |= header_flags::HeaderChanged;
  });
}

base::Address state_link_merge_address(const State& s) {
  return read_header(s, [](const StateHeader& h) { return h.link_merge_state; });
}

void set_state_link_merge_address(State& s, const base::Address& address) {
  change_header(s, [&](StateHeader& h) {
    h.link_merge_state = address;
    h.flags |= header_flags::HeaderChanged;
  });
}

void clear_state_link_merge_address(State& s) {
  change_header(s, [](StateHeader& h) {
    // An address that is zero already is no change, so the header is not marked for it.
    if (is_zero_address(h.link_merge_state)) return;
    h.link_merge_state = {};
    h.flags |= header_flags::HeaderChanged;
  });
}

bool state_header_is_dirty(const State& s) { return flag_set(s, header_flags::HeaderChanged); }
void mark_state_header_dirty(State& s) { or_flags(s, header_flags::HeaderChanged); }
bool state_has_conflicts(const State& s) { return flag_set(s, header_flags::UnresolvedConflicts); }
bool state_is_merge(const State& s) { return flag_set(s, header_flags::Merging); }
bool state_is_cherry_pick(const State& s) { return flag_set(s, header_flags::CherryPicking); }
bool state_has_merge_in_progress(const State& s) { return flag_set(s, 0x1C); }
// The masks of the three conflict setters share 0x3, and each adds one bit of the 0x1C tested
// above: 0x4, 0x8 or 0x10. The bits are or-ed in, so those set earlier remain.
void mark_state_merge_conflicted(State& s) { or_flags(s, 0x7); }
void mark_state_cherry_pick_conflicted(State& s) { or_flags(s, 0xB); }
void mark_state_revert_conflicted(State& s) { or_flags(s, 0x13); }
void mark_state_cherry_pick(State& s) { or_flags(s, header_flags::CherryPicking); }
void mark_state_revert(State& s) { or_flags(s, header_flags::Reverting); }

void clear_state_merge_flags(State& s) {
  // A header already marked changed stays marked; every other flag is dropped, while the parent
  // addresses are left alone.
  change_header(s, [](StateHeader& h) { h.flags &= header_flags::HeaderChanged; });
}

StateHeader copy_state_header(const State& s) {
  return read_header(s, [](const StateHeader& h) { return h; });
}

base::Address revision_state_address(const State& s) {
  std::shared_lock guard(s.body_mutex);
  return s.body.address;
}

}  // namespace vesk::revision
