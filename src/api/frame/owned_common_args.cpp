#include "api/frame/owned_common_args.h"

#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "base/allocator/memory_bound.h"

namespace vesk::api {
namespace {

// The copy of `view`, or the empty text with the failure kept when its size cannot be held.
OwnedText copy_text(const VeskStringView& view, std::optional<std::string>& failure) {
  const bool fits = view.ptr == nullptr || (view.len < SIZE_MAX && base::can_hold_in_memory(view.len + 1));
  if (fits) return OwnedText::copy_of(view);
  if (!failure) failure = fmt::format("argument text of {} bytes is too large to copy", view.len);
  return OwnedText();
}

}  // namespace

OwnedCommonArgs::OwnedCommonArgs() { point_at_texts(); }

OwnedCommonArgs OwnedCommonArgs::copy_of(const VeskCommonArgs& caller) {
  OwnedCommonArgs copy;
  copy.repository_path_ = copy_text(caller.repository_path, copy.failure_);
  copy.call_id_ = copy_text(caller.call_id, copy.failure_);
  copy.identity_ = copy_text(caller.identity, copy.failure_);
  copy.record_ = caller;
  copy.point_at_texts();
  return copy;
}

OwnedCommonArgs::OwnedCommonArgs(OwnedCommonArgs&& other) noexcept
    : record_(other.record_),
      repository_path_(std::move(other.repository_path_)),
      call_id_(std::move(other.call_id_)),
      identity_(std::move(other.identity_)),
      failure_(std::move(other.failure_)) {
  point_at_texts();
  other.repository_path_ = OwnedText();
  other.call_id_ = OwnedText();
  other.identity_ = OwnedText();
  other.point_at_texts();
}

OwnedCommonArgs& OwnedCommonArgs::operator=(OwnedCommonArgs&& other) noexcept {
  if (this != &other) {
    record_ = other.record_;
    repository_path_ = std::exchange(other.repository_path_, OwnedText());
    call_id_ = std::exchange(other.call_id_, OwnedText());
    identity_ = std::exchange(other.identity_, OwnedText());
    failure_ = std::move(other.failure_);
    point_at_texts();
    other.point_at_texts();
  }
  return *this;
}

void OwnedCommonArgs::set_repository_path(std::string_view path) {
  repository_path_ = OwnedText(path);
  point_at_texts();
}

void OwnedCommonArgs::set_call_id(std::string_view call_id) {
  call_id_ = OwnedText(call_id);
  point_at_texts();
}

void OwnedCommonArgs::point_at_texts() {
  record_.repository_path = repository_path_.view();
  record_.call_id = call_id_.view();
  record_.identity = identity_.view();
}

}  // namespace vesk::api
