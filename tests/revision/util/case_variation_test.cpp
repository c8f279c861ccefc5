/*
 * Checks the lookup that turns a path in arbitrary letter case into the spelling found on disk,
 * against real files in temporary directories. The first test resolves whole paths, where several
 * directories may match one component and the rest of the path decides between them. The second
 * lists the variants of a single name and checks what is logged. Both need a case-sensitive file
 * system, since they create names that differ only in case.
 */
#include "revision/util/case_variation.h"

#include <gtest/gtest.h>

#include "base/runtime/runtime.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace vesk::revision {
namespace {

using testing::LogCapture;
using testing::TempDir;

// `error` decides which outcome a row expects. The "root" row leaves `found` empty and still
// succeeds, because the empty path resolves to itself.
struct Case {
  std::string name;
  std::vector<std::string> on_disk;  // files to create (directories follow from them)
  std::string wanted;
  std::string found;  // empty: the lookup fails
  std::string error = {};
};

TEST(CaseVariation, FindsThePathAsWrittenOnDisk) {
  // In the fork row both Docs and DOCS match, but only DOCS holds a.txt, so it wins. When both
  // lead on, the lookup refuses to choose. A component ".." is treated as a name to find, so that
  // row fails although the path would end up inside the directory.
  const Case cases[] = {
      {"exists as written", {"docs/README.md"}, "docs/README.md", "docs/README.md"},
      {"root", {"x"}, "", ""},
      {"both levels differ", {"Docs/ReadMe.md"}, "docs/README.md", "Docs/ReadMe.md"},
      {"decoy neighbour", {"Docs/a.txt", "docs2/x"}, "docs/a.txt", "Docs/a.txt"},
      {"fork keeps the one that leads on", {"Docs/other", "DOCS/a.txt"}, "docs/a.txt", "DOCS/a.txt"},
      {"non-ASCII names", {"\xC3\x84rger/\xCE\xA3\xCE\x91\xCE\xA3"},
       "\xC3\xA4rger/\xCF\x83\xCE\xB1\xCF\x82", "\xC3\x84rger/\xCE\xA3\xCE\x91\xCE\xA3"},
      // Before ".txt" the last capital sigma is not final, so it lower-cases to a plain sigma.
      {"sigma before a suffix", {"\xCE\xA3\xCE\x91\xCE\xA3.txt"}, "\xCF\x83\xCE\xB1\xCF\x83.TXT",
       "\xCE\xA3\xCE\x91\xCE\xA3.txt"},
      {"two forks lead on", {"Docs/a.txt", "DOCS/a.txt"}, "docs/a.txt", "",
       "Ambiguous case variations found for path docs/a.txt"},
      {"last component ambiguous", {"readme.md", "README.md"}, "ReadMe.md", "",
       "Ambiguous case variations for path ReadMe.md"},
      {"nothing matches", {"other"}, "missing/file", "", "Matching file not found"},
      {"never steps out", {"inside/x"}, "inside/../inside/x", "", "Matching file not found"},
  };
  for (const auto& c : cases) {
    // A fresh directory for each row keeps one row's files from becoming variants in the next.
    TempDir dir;
    for (const auto& f : c.on_disk) dir.write(f, "");
    auto found = find_path_case_variation_blocking(dir.path(), repo_path_from_str(c.wanted));
    if (c.error.empty()) {
      ASSERT_TRUE(found) << c.name << ": " << found.error().text();
      EXPECT_EQ(*found, c.found) << c.name;
    } else {
      ASSERT_FALSE(found) << c.name;
      EXPECT_EQ(found.error().text(), c.error) << c.name;
    }
  }
}

TEST(CaseVariation, VariationsOfOneNameAndTheirLog) {
  TempDir dir;
  dir.write("ReadMe", "");
  dir.write("README", "");
  dir.write("readme.txt", "");
  LogCapture log;
  auto several = find_case_variations_blocking(dir.path(), "readme");
  ASSERT_TRUE(several);
  std::vector<std::string> sorted = *several;
  // Directory order is unspecified, so the names are sorted before comparing. The whole name has
  // to match, which is why readme.txt is absent.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"README", "ReadMe"}));
  auto records = log.take();
  // All variants go into one record, each on a line of its own.
  ASSERT_EQ(records.size(), 1u);
  EXPECT_TRUE(records[0].message.starts_with("Found case variations for file readme in path "));
  EXPECT_NE(records[0].message.find("\n  README"), std::string::npos);

  // ReadMe also differs only in case, but an exact hit returns alone.
  auto exact = base::block_on(find_case_variations(dir.path(), "README"));
  EXPECT_EQ(*exact, (std::vector<std::string>{"README"}));
  EXPECT_TRUE(log.take().empty()) << "an exact hit needs no listing";

  // No match is a not-found error, not an empty list, and it is logged.
  auto none = find_case_variations_blocking(dir.path(), "absent");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is_not_found());
  EXPECT_TRUE(log.contains("Found NO case variation for file absent in path "));

  auto async = base::block_on(find_path_case_variation(dir.path(), repo_path_from_str("readme.TXT")));
  EXPECT_EQ(*async, "readme.txt");
}

}  // namespace
}  // namespace vesk::revision
