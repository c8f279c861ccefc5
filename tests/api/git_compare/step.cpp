/*
 * Holds the text form of steps: `step_line` writes a step and `parse_step_line` reads it back to
 * an equal one. Fields at their default are left out, and parsing starts from a default Step, so
 * what is missing comes back as it was. Values are escaped so that no separator of the format
 * occurs in them, which lets the parser split first and unescape afterwards. One table of names
 * serves writing, parsing and the list of all kinds, while the grouping of kinds goes by the order
 * of the enum.
 */
#include "api/git_compare/step.h"

#include <array>
#include <charconv>
#include <utility>

#include "api/git_compare/tree_files.h"

namespace vesk::git_compare {
namespace {

// Kept in the order of the enum, which `all_kinds` promises. That order also decides how
// StepGenerator's rolls fall, so moving an entry changes what a seed gives. A new kind needs the
// size raised as well; a size larger than the list would add entries that pair NewFile with an
// empty name.
constexpr std::array<std::pair<StepKind, std::string_view>, 29> kKindNames{{
    {StepKind::NewFile, "new-file"},
    {StepKind::Edit, "edit"},
    {StepKind::EmptyFile, "empty-file"},
    {StepKind::SameSizeEdit, "same-size"},
    {StepKind::SameSizeOldTimes, "same-size-old-times"},
    {StepKind::Truncate, "truncate"},
    {StepKind::Chmod, "chmod"},
    {StepKind::Remove, "remove"},
    {StepKind::RemoveDirectory, "remove-directory"},
    {StepKind::Rename, "rename"},
    {StepKind::RenameDirectory, "rename-directory"},
    {StepKind::CaseRename, "case-rename"},
    {StepKind::FileToDirectory, "file-to-directory"},
    {StepKind::DirectoryToFile, "directory-to-file"},
    {StepKind::DirectoryAway, "directory-away"},
    {StepKind::DirectoryBack, "directory-back"},
    {StepKind::Status, "status"},
    {StepKind::StagePaths, "stage-paths"},
    {StepKind::StageAll, "stage-all"},
    {StepKind::Commit, "commit"},
    {StepKind::BranchCreate, "branch-create"},
    {StepKind::Switch, "switch"},
    {StepKind::Merge, "merge"},
    {StepKind::Resolve, "resolve"},
    {StepKind::Abort, "abort"},
    {StepKind::BranchReset, "branch-reset"},
    {StepKind::Revert, "revert"},
    {StepKind::Sync, "sync"},
    {StepKind::Restore, "restore"},
}};

// Bytes that may stand as they are. Space, comma and '=' separate parts of a line and '%' starts
// an escape; control bytes and those from 0x7f up are escaped to keep the line printable ASCII.
bool plain_byte(unsigned char c) { return c > 0x20 && c < 0x7f && c != '%' && c != '=' && c != ',' && c != ' '; }

std::string escaped(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const char ch : text) {
    // Without the cast a byte above 0x7f could be negative and index before the digits.
    const auto c = static_cast<unsigned char>(ch);
    if (plain_byte(c)) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

std::optional<std::string> unescaped(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    unsigned value = 0;
    // Two digits have to follow the '%': "%41" gives "A", while "%4" at the end of the text is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16);
    // Parsing stops at the first character that is no digit without reporting an error, as in
    // "%4x", so the end is checked too.
    if (error != std::errc() || end != text.data() + i + 3) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

// Empty parts are kept: "a,,b" gives three parts and an empty text gives one, so the result is
// never empty. The parts are views and last only as long as the characters behind `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool set_field(Step& step, std::string_view key, std::string_view value) {
  if (key == "ps") {
    // Split before unescaping, so that an escaped comma stays inside its path: "a%2Cb,c" gives
    // "a,b" and "c".
    for (auto part : split(value, ',')) {
      auto path = unescaped(part);
      if (!path) return false;
      step.paths.push_back(*path);
    }
    return true;
  }
  auto text = unescaped(value);
  if (!text) return false;
  if (key == "p") {
    step.path = *text;
  } else if (key == "o") {
    step.other = *text;
  } else if (key == "c") {
    step.content = *text;
  } else if (key == "f" || key == "g") {
    (key == "f" ? step.flag : step.flag2) = *text == "1";
  } else if (key == "n") {
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), step.number);
    // The whole value must be a number that fits the field: "12x", an empty value and one too
    // large for 32 bits are refused.
    return error == std::errc() && end == text->data() + text->size();
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::string_view kind_name(StepKind kind) {
  for (const auto& [each, name] : kKindNames) {
    if (each == kind) return name;
  }
  return "?";
}

std::optional<StepKind> kind_named(std::string_view name) {
  for (const auto& [each, text] : kKindNames) {
    if (text == name) return each;
  }
  return std::nullopt;
}

const std::vector<StepKind>& all_kinds() {
  static const std::vector<StepKind> kinds = [] {
    std::vector<StepKind> out;
    for (const auto& [kind, name] : kKindNames) out.push_back(kind);
    return out;
  }();
  return kinds;
}

// Holds only while the enum lists the tree changes first and DirectoryBack last among them.
bool is_tree_change(StepKind kind) { return static_cast<int>(kind) <= static_cast<int>(StepKind::DirectoryBack); }

// Holds only while Switch and the kinds after it are the ones that write the tree. Status,
// staging, commit and branch creation lie between the two bounds and belong to neither group.
bool writes_working_tree(StepKind kind) { return static_cast<int>(kind) >= static_cast<int>(StepKind::Switch); }

std::string step_line(const Step& step) {
  std::string line(kind_name(step.kind));
  if (!step.path.empty()) line += " p=" + escaped(step.path);
  if (!step.other.empty()) line += " o=" + escaped(step.other);
  if (!step.content.empty()) line += " c=" + escaped(step.content);
  if (!step.paths.empty()) {
    line += " ps=";
    for (size_t i = 0; i < step.paths.size(); ++i) line += (i == 0 ? "" : ",") + escaped(step.paths[i]);
  }
  if (step.flag) line += " f=1";
  if (step.flag2) line += " g=1";
  // A number 0 is left out and comes back as the default, so "truncate p=a.txt" cuts the file to
  // length 0.
  if (step.number != 0) line += " n=" + std::to_string(step.number);
  return line;
}

std::string describe_step(const Step& step) {
  std::string text(kind_name(step.kind));
  if (!step.path.empty()) text += " " + step.path;
  if (!step.other.empty()) text += " -> " + step.other;
  for (const auto& path : step.paths) text += " " + path;
  if (!step.content.empty()) text += " \"" + printable(step.content, 40) + "\"";
  if (step.flag) text += " [flag]";
  if (step.flag2) text += " [flag2]";
  // For these kinds 0 is a real value and has to show, as in "truncate a.txt to 0". A sync with
  // the flag set goes to the branch's latest commit and does not use the number.
  const bool numbered = step.kind == StepKind::Truncate || step.kind == StepKind::BranchReset ||
                        step.kind == StepKind::Revert || (step.kind == StepKind::Sync && !step.flag);
  if (numbered) text += (step.kind == StepKind::Truncate ? " to " : " #") + std::to_string(step.number);
  return text;
}

std::optional<Step> parse_step_line(std::string_view line) {
  auto words = split(line, ' ');
  if (words.empty()) return std::nullopt;
  // The kind has to start the line. A leading space would make the first word empty, which names
  // no kind, so `read_step_file` strips the indentation first. Extra spaces between fields do no
  // harm.
  auto kind = kind_named(words[0]);
  if (!kind) return std::nullopt;
  Step step;
  step.kind = *kind;
  for (size_t i = 1; i < words.size(); ++i) {
    if (words[i].empty()) continue;
    const size_t equals = words[i].find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    if (!set_field(step, words[i].substr(0, equals), words[i].substr(equals + 1))) return std::nullopt;
  }
  return step;
}

}  // namespace vesk::git_compare
