#include "api/frame/call_runner.h"

#include <string>
#include <system_error>

#include "error_set/sets.h"
#include "error_set/trace.h"

namespace vesk::api {
namespace {

}  // namespace

std::filesystem::path normalize_repository_path(OwnedCommonArgs& common) {
  const std::filesystem::path given(std::string(common.repository_path()));
  std::error_code error;
  std::filesystem::path absolute =
      given.empty() ? std::filesystem::current_path(error) : std::filesystem::absolute(given, error);
  if (error) return given;
  absolute = absolute.lexically_normal();
  if (absolute.has_relative_path() && !absolute.has_filename()) absolute = absolute.parent_path();
  common.set_repository_path(absolute.native());
  return absolute;
}

const char* repository_directory_name(const std::filesystem::path& root) {
  std::error_code error;
  return std::filesystem::is_directory(root / ".zub", error) ? ".zub" : ".vesk";
}

std::optional<CallOutcome> check_repository_exists(const std::filesystem::path& root) {
  std::error_code error;
  if (std::filesystem::exists(root / repository_directory_name(root), error)) return std::nullopt;
  const auto missing = error_set::new_traced<error_set::CallError>(error_set::RepositoryNotFound{root.native()});
  return CallOutcome::from_error(missing);
}

}  // namespace vesk::api
