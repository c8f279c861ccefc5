#include "api/git_compare/kind_selection.h"

#include <algorithm>
#include <vector>

namespace vesk::git_compare {
namespace {

// What a run makes unless told otherwise: the steps and variants on which the library agrees with
// git today. Each of the others has a recorded sequence in sequences/ that shows what keeps it out:
// some differ by design (such a sequence holds our answer with "# designed:" lines): change-staged
// (a commit reads the working file of a staged path, where git commits the bytes staged),
// conflicts (a merge or revert over a changed working file is refused before anything is written),
// file-meets-directory (a file of this side keeps its path against an incoming directory; an
// incoming file that meets a directory of this side is refused before anything is written),
// empty-history (a
// merge or revert commits even when the tree stays the same), merge-renamed (changes are paired by
// path), untracked-in-the-way, untracked-equals-target and reset-staged (a reset keeps what no
// revision holds, and an untracked file that holds the target's bytes stands in nobody's way), local-equals-target and
// merge-local-changes (a working file that equals the target is no local change; every change of a
// merge is checked against the working tree), restore (it needs the server's head), remove-untracked
// (a new directory emptied of its untracked files is an entry of its own, staged and committed),
// emptied-directory (a directory emptied of its files stays in our commit, so a file or nothing in
// its place is a local change, and its deletion staged alone is a staged state), empty-meets-content
// (an empty file is no text, so it meets the other side's bytes as a conflict), modify-delete (the
// side that deleted a file keeps it deleted, the other side's bytes beside it), criss-cross (a merge
// takes one base, the newest common revision, where git merges the best common ancestors into one),
// conflict-over-removal (a conflict at a path the working tree holds no file at keeps it so, the
// sides beside it), directory-over-renewed-file (a file both revisions hold with the same bytes as
// files of their own is a change, which a directory standing at its path refuses),
// and case-rename (a
// tree's hash takes names without regard to letter case, so trees that differ in case alone are one
// tree).
const std::vector<std::string_view> kDefaultNames = {
    "new-file",        "edit",          "empty-file",     "same-size",          "same-size-old-times",
    "truncate",        "chmod",         "remove",         "remove-directory",   "rename",
    "rename-directory", "file-to-directory", "directory-to-file", "directory-away", "status",
    "stage-paths",     "stage-all",     "commit",         "branch-create",      "switch",
    "merge",           "resolve",       "abort",          "branch-reset",       "revert",
    "sync",            "status-no-scan", "check-dirty",   "stage-no-scan",      "dirty",
    "local-changes",   "switch-reset",  "commit-unstaged", "sync-branch-point",
    "grown-directory", "reset-same-size", "chmod-empty",
    "local-mode-change", "removal-meets-directory", "stage-in-replaced", "stage-while-away", "stage-gone-directory",
    "merge-mode-change", "no-scan-kind-change", "no-scan-after-history",
};

std::vector<std::string_view> split_list(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view token = text.substr(start, end - start);
    while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
    while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
    if (!token.empty()) out.push_back(token);
    start = end + 1;
  }
  return out;
}

}  // namespace

const std::set<std::string, std::less<>>& variant_names() {
  static const std::set<std::string, std::less<>> names = {"status-no-scan", "check-dirty", "stage-no-scan", "dirty",
                                                           "local-changes",  "conflicts",   "switch-reset", "change-staged",
                                                           "commit-unstaged", "remove-untracked", "empty-history",
                                                           "sync-branch-point", "grown-directory",
                                                           "merge-renamed", "untracked-in-the-way", "untracked-equals-target", "conflict-over-removal",
                                                           "local-equals-target", "merge-local-changes",
                                                           "no-scan-after-history", "reset-staged", "chmod-empty",
                                                           "removal-meets-directory", "no-scan-kind-change",
                                                           "local-mode-change", "merge-mode-change", "reset-same-size",
                                                           "stage-in-replaced", "stage-gone-directory",
                                                           "stage-while-away", "emptied-directory", "empty-meets-content",
                                                           "modify-delete", "file-meets-directory", "criss-cross",
                                                           "directory-over-renewed-file"};
  return names;
}

KindSelection KindSelection::defaults() {
  KindSelection selection;
  for (auto name : kDefaultNames) selection.set(name, true);
  return selection;
}

KindSelection KindSelection::everything() {
  KindSelection selection;
  for (StepKind kind : all_kinds()) selection.set(kind_name(kind), true);
  for (const auto& name : variant_names()) selection.set(name, true);
  return selection;
}

std::optional<KindSelection> KindSelection::parse(std::string_view text, std::string& error) {
  KindSelection selection = defaults();
  for (std::string_view token : split_list(text)) {
    if (token == "all") {
      selection = everything();
    } else if (token == "none") {
      selection = KindSelection{};
    } else if (token == "default") {
      selection = defaults();
    } else {
      const bool on = token.front() != '-';
      if (token.front() == '-' || token.front() == '+') token.remove_prefix(1);
      if (!selection.set(token, on)) {
        error = "unknown step kind or variant \"" + std::string(token) + "\"";
        return std::nullopt;
      }
    }
  }
  selection.set("status", true);
  return selection;
}

bool KindSelection::has(StepKind kind) const {
  if (kind == StepKind::DirectoryBack) kind = StepKind::DirectoryAway;
  return names_.count(kind_name(kind)) != 0;
}

bool KindSelection::has(std::string_view variant) const { return names_.count(variant) != 0; }

std::string KindSelection::text() const {
  std::string out;
  for (const auto& name : names_) out += (out.empty() ? "" : ",") + name;
  return out;
}

bool KindSelection::covers(const KindSelection& other) const {
  return std::all_of(other.names_.begin(), other.names_.end(), [this](const std::string& name) { return names_.count(name) != 0; });
}

bool KindSelection::set(std::string_view name, bool on) {
  if (!kind_named(name) && variant_names().count(name) == 0) return false;
  if (on) {
    names_.emplace(name);
  } else {
    auto found = names_.find(name);
    if (found != names_.end()) names_.erase(found);
  }
  return true;
}

}  // namespace vesk::git_compare
