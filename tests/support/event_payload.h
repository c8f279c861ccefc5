// The record an engine event carries, copied out of its data bytes (which need not be aligned for it).
#pragma once

#include <cstring>

#include "vesk/vesk.h"

namespace vesk_test {

template <class Record>
Record event_payload(const VeskEvent& event) {
  static_assert(sizeof(Record) <= sizeof(event.data.bytes), "the record does not fit an event");
  Record record;
  std::memcpy(&record, event.data.bytes, sizeof record);
  return record;
}

}  // namespace vesk_test
