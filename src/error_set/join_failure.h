// Why a spawned task gave no result (it was cancelled, or it ended with a failure), as an error object
// that can be the source of a traced error: the join error of the task runtime, kept whole. Pure.
#pragma once

#include <cstdint>
#include <string>

#include "error_set/error_object.h"

namespace vesk::base {
struct JoinError;
}

namespace vesk::error_set {

class JoinFailure final : public ErrorObject {
 public:
  enum class Kind { Cancelled, Panicked };
  JoinFailure(uint64_t task_id, Kind kind, std::string message = {})
      : task_id_(task_id), kind_(kind), message_(std::move(message)) {}
  // "task 7 was cancelled", "task 7 panicked with message boom", "task 7 panicked".
  void write_display(std::string& out) const override;
  void write_debug(std::string& out) const override;
  ErrorTypeId type_id() const override { return type_id_of<JoinFailure>(); }

 private:
  uint64_t task_id_;
  Kind kind_;
  std::string message_;
};

// Carries the task's number and, for a task ended by an exception, the exception's text.
JoinFailure join_failure_of(const base::JoinError& error);

}  // namespace vesk::error_set
