// The error-set template: an error set is a closed list of kinds in a declared order, `Internal`
// last. A value of a set holds exactly one member kind with its payload (its trace lives beside it
// in `Traced`). Sets are declared with VESK_ERROR_SET; raising a kind a set lacks does not compile.
// Values are plain owned data, moved between tasks and threads.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <utility>

#include "error_set/kind.h"

namespace vesk::error_set {

// A position in the library's sources: repository-relative file, 1-based line and column.
struct SourcePosition {
  std::string_view file;
  uint32_t line = 0;
  uint32_t column = 0;

  static SourcePosition of(std::source_location location) {
    return SourcePosition{location.file_name(), location.line(), location.column()};
  }
};

template <class Members>
class ErrorSet {
 public:
  static constexpr std::string_view name = Members::name;

  static constexpr std::span<const ErrorKind> declared_order() { return Members::order; }

  static constexpr bool holds(ErrorKind kind) { return (kMemberMask >> kind_index(kind)) & 1; }

  // Where the set is declared (column 1): the position of frames its declaration makes.
  static constexpr SourcePosition declared_at() {
    return SourcePosition{Members::declared_file, Members::declared_line, 1};
  }

  template <ErrorKindType K>
  requires(holds(K::kind)) ErrorSet(K kind_value) : value_(std::move(kind_value)) {}

  // The member of `value`'s kind, or nothing (and `value` untouched) when the set lacks it.
  static std::optional<ErrorSet> from_member(KindValue&& value) {
    if (!holds(value.kind())) return std::nullopt;
    return ErrorSet(std::move(value));
  }

  ErrorKind kind() const { return value_.kind(); }
  int32_t code() const { return value_.code(); }
  template <ErrorKindType K>
  bool is() const {
    return value_.is<K>();
  }

  // Position of the value's member in the declared order.
  size_t variant_index() const {
    const auto order = declared_order();
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i] == kind()) return i;
    }
    return order.size() - 1;
  }

  const KindValue& value() const& { return value_; }
  KindValue take_value() && { return std::move(value_); }

  std::string_view text() const { return value_.text(); }
  const SharedError& source() const { return value_.source(); }

 private:
  static constexpr uint64_t member_mask() {
    uint64_t mask = 0;
    for (ErrorKind kind : Members::order) mask |= uint64_t{1} << kind_index(kind);
    return mask;
  }

  static constexpr bool well_formed() {
    const auto order = std::span<const ErrorKind>(Members::order);
    if (order.empty() || order.back() != ErrorKind::Internal) return false;
    return std::popcount(member_mask()) == static_cast<int>(order.size());
  }

  static constexpr uint64_t kMemberMask = member_mask();
  static_assert(kErrorKindCount <= 64);
  static_assert(well_formed(), "an error set lists each kind once and ends with Internal");

  explicit ErrorSet(KindValue&& value) : value_(std::move(value)) {}

  KindValue value_;
};

template <class T>
struct is_error_set : std::false_type {};
template <class Members>
struct is_error_set<ErrorSet<Members>> : std::true_type {};
template <class T>
concept ErrorSetType = is_error_set<T>::value;

}  // namespace vesk::error_set

// Declares the error set `Name` with its member kinds in declared order (`Internal` last).
#define VESK_ERROR_SET(Name, ...)                                          \
  struct Name##Members {                                                   \
    using enum ::vesk::error_set::ErrorKind;                               \
    static constexpr std::string_view name = #Name;                        \
    static constexpr ::vesk::error_set::ErrorKind order[] = {__VA_ARGS__}; \
    static constexpr std::string_view declared_file = __FILE__;            \
    static constexpr uint32_t declared_line = __LINE__;                    \
  };                                                                       \
  using Name = ::vesk::error_set::ErrorSet<Name##Members>;
