// The error kinds: what went wrong, each with a fixed display text, debug text and C result code
// (-1 for `Internal`, 1 to 48 for the others). Every kind is a small type of its own (used to raise
// it) and a value of `ErrorKind`; `KindValue` holds one kind with its payload. Kinds are immutable
// plain values; the shared source of `Internal` may be used from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "base/types/typed_bytes.h"
#include "error_set/error_object.h"
#include "error_set/kind_table.h"

namespace vesk::error_set {

enum class ErrorKind : uint8_t {
#define VESK_KIND_ENUMERATOR(name, code, shape, field, before, after) name,
  VESK_ERROR_KIND_LIST(VESK_KIND_ENUMERATOR)
#undef VESK_KIND_ENUMERATOR
};

inline constexpr size_t kErrorKindCount = static_cast<size_t>(ErrorKind::Internal) + 1;

constexpr size_t kind_index(ErrorKind kind) { return static_cast<size_t>(kind); }

// The result code at the C boundary.
int32_t kind_code(ErrorKind kind);
// The kind's name as written in debug text ("NotFound").
std::string_view kind_name(ErrorKind kind);
// The identity of the kind, shared by every error set that holds it.
ErrorTypeId kind_type_id(ErrorKind kind);

// Node ids of an `InvalidNodeHierarchy`.
struct NodeHierarchy {
  uint32_t node = 0;
  uint32_t expected_parent = 0;
  uint32_t actual_parent = 0;
};

// One type per kind, named as the kind, holding its payload.
#define VESK_KIND_TYPE_Unit(name, field)               \
  struct name {                                        \
    static constexpr ErrorKind kind = ErrorKind::name; \
  };
#define VESK_KIND_TYPE_Text(name, field)               \
  struct name {                                        \
    static constexpr ErrorKind kind = ErrorKind::name; \
    std::string field;                                 \
  };
#define VESK_KIND_TYPE_Address(name, field)            \
  struct name {                                        \
    static constexpr ErrorKind kind = ErrorKind::name; \
    base::Address field;                               \
  };
#define VESK_KIND_TYPE_AddressWithId(name, field)      \
  struct name {                                        \
    static constexpr ErrorKind kind = ErrorKind::name; \
    base::AddressWithId field;                         \
  };
#define VESK_KIND_TYPE_Hierarchy(name, field)          \
  struct name {                                        \
    static constexpr ErrorKind kind = ErrorKind::name; \
    uint32_t node = 0;                                 \
    uint32_t expected_parent = 0;                      \
    uint32_t actual_parent = 0;                        \
  };
#define VESK_KIND_TYPE_Source(name, field)             \
  struct name {                                        \
    static constexpr ErrorKind kind = ErrorKind::name; \
    SharedError field;                                 \
  };
#define VESK_KIND_TYPE(name, code, shape, field, before, after) VESK_KIND_TYPE_##shape(name, field)
VESK_ERROR_KIND_LIST(VESK_KIND_TYPE)
#undef VESK_KIND_TYPE
#undef VESK_KIND_TYPE_Unit
#undef VESK_KIND_TYPE_Text
#undef VESK_KIND_TYPE_Address
#undef VESK_KIND_TYPE_AddressWithId
#undef VESK_KIND_TYPE_Hierarchy
#undef VESK_KIND_TYPE_Source

template <class K>
concept ErrorKindType = requires {
  { K::kind } -> std::convertible_to<ErrorKind>;
};

// One kind with its payload, independent of any error set.
class KindValue {
 public:
  using Payload = std::variant<std::monostate, std::string, base::Address, base::AddressWithId,
                               NodeHierarchy, SharedError>;

  template <ErrorKindType K>
  KindValue(K kind_value) : kind_(K::kind), payload_(payload_of(std::move(kind_value))) {}

  ErrorKind kind() const { return kind_; }
  int32_t code() const { return kind_code(kind_); }
  template <ErrorKindType K>
  bool is() const {
    return kind_ == K::kind;
  }

  // Payload accessors; each gives an empty value for kinds of another shape.
  std::string_view text() const;
  base::Address address() const;
  base::AddressWithId address_with_id() const;
  NodeHierarchy hierarchy() const;
  const SharedError& source() const;

  void write_display(std::string& out) const;
  void write_debug(std::string& out) const;

  // The shared source of `Internal`, moved out; null for other kinds.
  SharedError take_source() &&;

 private:
  template <class K>
  static Payload payload_of(K&& value) {
    if constexpr (requires { value.source; }) {
      return std::move(value.source);
    } else if constexpr (requires { value.expected_parent; }) {
      return NodeHierarchy{value.node, value.expected_parent, value.actual_parent};
    } else if constexpr (requires { value.address; }) {
      return value.address;
    } else if constexpr (std::is_empty_v<K>) {
      return std::monostate{};
    } else {
      auto&& [text] = value;
      return std::move(text);
    }
  }

  ErrorKind kind_;
  Payload payload_;
};

// A kind held opaquely, as the source of an `Internal` of a set that lacks the kind.
class KindError final : public ErrorObject {
 public:
  explicit KindError(KindValue value) : value_(std::move(value)) {}
  void write_debug(std::string& out) const override { value_.write_debug(out); }
  void write_display(std::string& out) const override { value_.write_display(out); }
  const ErrorObject* source() const override { return value_.source().get(); }
  ErrorTypeId type_id() const override { return kind_type_id(value_.kind()); }
  const KindValue& value() const { return value_; }

 private:
  KindValue value_;
};

}  // namespace vesk::error_set
