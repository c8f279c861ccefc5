#include "api/frame/call_runner.h"

#include <source_location>
#include <string>
#include <system_error>

#include <fmt/core.h>

namespace vesk::api {
namespace {

constexpr int32_t kRepositoryNotFoundCode = 45;

TraceLine frame_here(std::source_location where = std::source_location::current()) {
  return TraceLine{where.file_name(), where.line(), where.column(), std::nullopt};
}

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
  return CallOutcome::failure(kRepositoryNotFoundCode, fmt::format("Repository not found: {}", root.native()),
                              {frame_here()});
}

}  // namespace vesk::api
