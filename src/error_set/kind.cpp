/*
 * Keeps one table row per error kind and answers code, name and identity lookups from the kind's
 * position. KindValue uses the row's shape to decide which payload to read and how to print it, so
 * a kind's row and its stored payload must agree. Both writers append to the caller's string and
 * never clear it.
 */
#include "error_set/kind.h"

#include <array>

#include "error_set/debug_text.h"

namespace vesk::error_set {
namespace {

enum class Shape : uint8_t { Unit, Text, Address, AddressWithId, Hierarchy, Source };

struct KindInfo {
  std::string_view name;
  int32_t code;
  Shape shape;
  std::string_view field;
  std::string_view before;  // display text before the payload
  std::string_view after;   // display text after the payload
};

// Rows line up with ErrorKind because both expand the same list. The index is not the result code:
// WriteRequired sits at index 26 but has code 30.
constexpr std::array<KindInfo, kErrorKindCount> kKinds{{
#define VESK_KIND_INFO(name, code, shape, field, before, after) \
  {#name, code, Shape::shape, #field, before, after},
    VESK_ERROR_KIND_LIST(VESK_KIND_INFO)
#undef VESK_KIND_INFO
}};

const KindInfo& info(ErrorKind kind) { return kKinds[kind_index(kind)]; }

// Only the addresses matter: each kind owns one element, which gives it a distinct type id.
const char kKindTags[kErrorKindCount] = {};

// Lets source() return a reference even when the payload holds no source.
const SharedError kNoSource;

void append_hierarchy_display(std::string& out, const NodeHierarchy& ids) {
  out += "Node ";
  out += std::to_string(ids.node);
  out += " has parent ";
  out += std::to_string(ids.expected_parent);
  out += " but was reached as a child of ";
  out += std::to_string(ids.actual_parent);
}

void append_hierarchy_debug(std::string& out, const NodeHierarchy& ids) {
  out += " { node: ";
  out += std::to_string(ids.node);
  out += ", expected_parent: ";
  out += std::to_string(ids.expected_parent);
  out += ", actual_parent: ";
  out += std::to_string(ids.actual_parent);
  out += " }";
}

}  // namespace

int32_t kind_code(ErrorKind kind) { return info(kind).code; }

std::string_view kind_name(ErrorKind kind) { return info(kind).name; }

ErrorTypeId kind_type_id(ErrorKind kind) { return ErrorTypeId{&kKindTags[kind_index(kind)]}; }

std::string_view KindValue::text() const {
  // The returned view points into payload_, so it must not outlive this KindValue.
  const auto* text = std::get_if<std::string>(&payload_);
  return text ? std::string_view(*text) : std::string_view();
}

base::Address KindValue::address() const {
  if (const auto* address = std::get_if<base::Address>(&payload_)) return *address;
  // Covers kinds that store an address with an id; other shapes end up with a default address.
  // InvalidAddress is one of those, as its address field is text.
  return address_with_id().address;
}

base::AddressWithId KindValue::address_with_id() const {
  const auto* value = std::get_if<base::AddressWithId>(&payload_);
  return value ? *value : base::AddressWithId{};
}

NodeHierarchy KindValue::hierarchy() const {
  const auto* ids = std::get_if<NodeHierarchy>(&payload_);
  return ids ? *ids : NodeHierarchy{};
}

const SharedError& KindValue::source() const {
  const auto* source = std::get_if<SharedError>(&payload_);
  return source ? *source : kNoSource;
}

SharedError KindValue::take_source() && {
  auto* source = std::get_if<SharedError>(&payload_);
  return source ? std::move(*source) : nullptr;
}

void KindValue::write_display(std::string& out) const {
  const KindInfo& kind = info(kind_);
  // Source and Hierarchy return early and skip the row's before and after texts; the "{}" template
  // in the InvalidNodeHierarchy row is therefore never printed.
  switch (kind.shape) {
    case Shape::Source:
      if (const auto& cause = source()) cause->write_display(out);
      return;
    case Shape::Hierarchy:
      append_hierarchy_display(out, hierarchy());
      return;
    case Shape::Unit:
      out += kind.before;
      break;
    case Shape::Text:
      out += kind.before;
      out += text();
      break;
    case Shape::Address:
      out += kind.before;
      base::fmt_address32_hex(out, address());
      break;
    case Shape::AddressWithId:
      out += kind.before;
      base::fmt_address_with_id(out, address_with_id());
      break;
  }
  // For Conflict with path a.txt this completes "Unable to commit when a.txt is still in
  // conflict".
  out += kind.after;
}

void KindValue::write_debug(std::string& out) const {
  const KindInfo& kind = info(kind_);
  out += kind.name;
  switch (kind.shape) {
    case Shape::Unit:
      return;
    case Shape::Text:
      out += " { ";
      out += kind.field;
      out += ": ";
      append_debug_quoted(out, text());
      out += " }";
      return;
    case Shape::Address:
      out += '(';
      base::fmt_address32_hex(out, address());
      out += ')';
      return;
    case Shape::AddressWithId:
      out += '(';
      base::fmt_address_with_id(out, address_with_id());
      out += ')';
      return;
    case Shape::Hierarchy:
      append_hierarchy_debug(out, hierarchy());
      return;
    case Shape::Source:
      out += " { source: ";
      // A null source adds nothing, but the braces around it are still written.
      if (const auto& cause = source()) cause->write_debug(out);
      out += " }";
      return;
  }
}

}  // namespace vesk::error_set
