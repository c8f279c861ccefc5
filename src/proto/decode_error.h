// Why a wire message could not be decoded: the cause, and the message and field where it happened,
// innermost first, followed by every enclosing message and field. Immutable once built; safe to
// share between threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error_set/error_object.h"

namespace vesk::proto {

class DecodeError final : public error_set::ErrorObject {
 public:
  // One step of the path; `field` is empty when the failure is in the message's framing rather
  // than in a field (a malformed key, for example). A field of a oneof is named by its oneof.
  struct Location {
    std::string message;
    std::string field;
    friend bool operator==(const Location&, const Location&) = default;
  };

  explicit DecodeError(std::string cause) : cause_(std::move(cause)) {}

  // Appends the next enclosing location.
  void push_location(std::string_view message, std::string_view field);

  const std::string& cause() const { return cause_; }
  const std::vector<Location>& locations() const { return locations_; }

  // "cannot decode Branch.name within BranchGetResponse.branch: string is not valid UTF-8"
  void write_display(std::string& out) const override;
  void write_debug(std::string& out) const override;
  error_set::ErrorTypeId type_id() const override { return error_set::type_id_of<DecodeError>(); }

 private:
  std::string cause_;
  std::vector<Location> locations_;
};

}  // namespace vesk::proto
