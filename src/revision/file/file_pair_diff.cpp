#include "revision/file/file_pair_diff.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "error_set/convert.h"
#include "revision/file/file_side.h"
#include "revision/text/libgit2_setup.h"

namespace vesk::revision {
namespace {

using error_set::FileInfoError;
using Text = std::optional<std::string>;

asio::awaitable<Result<Text, FileInfoError>> read_side(RepositoryRef repository, StateRef state, RepoPath path) {
  DiffSide side{std::move(repository), std::move(state), std::move(path)};
  auto read = co_await diff_one_file(std::move(side));
  co_return read;
}

std::expected<std::string, std::string> moved_text(const Text& older, const Text& newer, const RepoPath& older_path,
                                                    const RepoPath& newer_path, const State* older_state,
                                                    const State* newer_state, const DiffTextOptions& options) {
  std::string text = fmt::format("move from {}\nmove to {}\n", older_path.text(), newer_path.text());
  if (older && newer) {
    auto diff = build_unified_diff(*older, *newer, diff_side_label(older_path.text(), older_state),
                                   diff_side_label(newer_path.text(), newer_state), options);
    if (!diff) return diff;
    text += *diff;
    return text;
  }
  const std::string_view older_text = older ? std::string_view(*older) : std::string_view();
  const std::string_view newer_text = newer ? std::string_view(*newer) : std::string_view();
  if (older_text != newer_text) text += kBinaryFilesDiffer;
  return text;
}

}  // namespace

asio::awaitable<FileInfoResult> diff_file_pair(DiffFileKind kind, RepoPath path, StateRef older, StateRef newer,
                                               RepositoryRef repository, DiffTextOptions options) {
  const std::string older_label = diff_side_label(path.text(), older.get());
  const std::string newer_label = diff_side_label(path.text(), newer.get());
  Text older_text = std::string();
  Text newer_text = std::string();
  if (kind != DiffFileKind::Added) {
    auto read = co_await read_side(repository, older, path);
    VESK_CO_TRY(text, std::move(read));
    older_text = std::move(text);
  }
  if (kind != DiffFileKind::Deleted) {
    auto read = co_await read_side(repository, newer, path);
    VESK_CO_TRY(text, std::move(read));
    newer_text = std::move(text);
  }
  if (!older_text || !newer_text) {
    send_binary_diff_event(path.text(), kind);
    co_return FileInfoResult{};
  }
  const std::string_view old_label = kind == DiffFileKind::Added ? kMissingSideLabel : older_label;
  const std::string_view new_label = kind == DiffFileKind::Deleted ? kMissingSideLabel : newer_label;
  co_await set_up_libgit2_off_workers();
  co_return send_file_diff_event(*older_text, *newer_text, old_label, new_label, path.text(), kind, options);
}

asio::awaitable<FileInfoResult> diff_moved_file(RepoPath older_path, RepoPath newer_path, StateRef older,
                                                StateRef newer, RepositoryRef repository, DiffTextOptions options) {
  auto older_read = co_await read_side(repository, older, older_path);
  VESK_CO_TRY(older_text, std::move(older_read));
  auto newer_read = co_await read_side(repository, newer, newer_path);
  VESK_CO_TRY(newer_text, std::move(newer_read));
  co_await set_up_libgit2_off_workers();
  auto text = moved_text(older_text, newer_text, older_path, newer_path, older.get(), newer.get(), options);
  if (!text) co_return std::unexpected(error_set::internal_from_owned_text<FileInfoError>(std::move(text.error())));
  send_diff_text_event(newer_path.text(), std::move(*text), DiffFileKind::Moved);
  co_return FileInfoResult{};
}

}  // namespace vesk::revision
