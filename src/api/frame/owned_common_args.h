// The call's own copy of VeskCommonArgs: the caller's record with its three strings replaced by
// library-owned NUL-terminated copies. The record returned by record() points into this object and
// stays valid while it lives (also after a move). A string too large to copy is left empty and the
// failure kept for the call to report. Not thread-safe for writing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/frame/owned_text.h"
#include "vesk/common.h"

namespace vesk::api {

class OwnedCommonArgs {
 public:
  OwnedCommonArgs();
  // Copies the strings (repository path, call id, identity, in that order), then every other field.
  static OwnedCommonArgs copy_of(const VeskCommonArgs& caller);

  OwnedCommonArgs(OwnedCommonArgs&& other) noexcept;
  OwnedCommonArgs& operator=(OwnedCommonArgs&& other) noexcept;

  const VeskCommonArgs& record() const { return record_; }
  std::string_view repository_path() const { return repository_path_.text(); }
  std::string_view call_id() const { return call_id_.text(); }
  std::string_view identity() const { return identity_.text(); }

  // What could not be copied, first failure only.
  const std::optional<std::string>& failure() const { return failure_; }

  void set_repository_path(std::string_view path);
  void set_call_id(std::string_view call_id);

 private:
  void point_at_texts();

  VeskCommonArgs record_{};
  OwnedText repository_path_;
  OwnedText call_id_;
  OwnedText identity_;
  std::optional<std::string> failure_;
};

}  // namespace vesk::api
