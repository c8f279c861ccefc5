// The call's own copy of an operation's argument record: a byte copy of the caller's record whose
// strings and lists point into library-owned copies. A record without fields is never read (null is
// accepted); a null pointer to a record with fields is read as an all-zero record. Movable; the
// record() view stays valid across moves.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "api/frame/copy_arena.h"
#include "api/frame/record_fields.h"

namespace vesk::api {

template <class Record>
class RecordCopy {
 public:
  static RecordCopy copy_of(const Record* caller) {
    RecordCopy copy;
    if constexpr (!std::is_empty_v<Record>) {
      if (caller != nullptr) {
        copy.record_ = *caller;
        copy_owned_fields(copy.arena_, copy.record_);
      }
    }
    return copy;
  }

  const Record& record() const { return record_; }
  // What could not be copied; the call is then refused before its body runs.
  const std::optional<std::string>& failure() const { return arena_.failure(); }

 private:
  Record record_{};
  CopyArena arena_;
};

}  // namespace vesk::api
