// A revert of a revert whose lines touch a later edit of the same file: the revert stays pending
// with the file in conflict, whether the reverted revision was made on this line of history or
// brought in by a merge of another branch, and it never ends as a revision that left the file as
// it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/branch/offline_working_copy.h"

namespace vesk::api::testing {
namespace {

const std::string kFirst = "one\ntwo\nthree\nfour\n";
const std::string kWithoutOne = "two\nthree\nfour\n";
const std::string kWithoutTwo = "one\nthree\nfour\n";

struct RevertedOrigin {
  const char* name;
  // Makes the revision that takes "one" out of "a.txt" and its revert, ending on "main", and
  // returns the revert's address.
  std::function<std::string(OfflineWorkingCopy& copy)> make;
};

const std::vector<RevertedOrigin> kOrigins = {
    {"made on this line",
     [](OfflineWorkingCopy& copy) {
       copy.write("a.txt", kFirst);
       copy.commit("first");
       copy.write("a.txt", kWithoutOne);
       const std::string change = copy.commit("take one out");
       EXPECT_EQ(copy.revert(change).code, 0);
       return copy.last_revision();
     }},
    {"brought in by a merge",
     [](OfflineWorkingCopy& copy) {
       copy.write("a.txt", kFirst);
       copy.commit("first");
       EXPECT_EQ(copy.branch_off("x").code, 0);
       copy.write("a.txt", kWithoutOne);
       const std::string change = copy.commit("take one out");
       EXPECT_EQ(copy.revert(change).code, 0);
       const std::string revert = copy.last_revision();
       EXPECT_EQ(copy.switch_to("main").code, 0);
       EXPECT_EQ(copy.merge("x").code, 0);
       return revert;
     }},
};

TEST(RevertConflict, ARevertOfARevertOverALaterEditIsLeftInConflict) {
  for (const RevertedOrigin& origin : kOrigins) {
    SCOPED_TRACE(origin.name);
    OfflineWorkingCopy copy;
    const std::string first_revert = origin.make(copy);
    ASSERT_EQ(copy.tree().at("a.txt"), "f:" + kFirst);
    copy.write("a.txt", kWithoutTwo);
    copy.commit("take two out");
    const CallOutcome reverting = copy.revert(first_revert);
    ASSERT_EQ(reverting.code, 0) << reverting;
    EXPECT_NE(copy.tree().at("a.txt").find("<<<<<<<"), std::string::npos) << copy.tree().at("a.txt");
    EXPECT_EQ(copy.abort_revert().code, 0);
    EXPECT_EQ(copy.tree().at("a.txt"), "f:" + kWithoutTwo);
  }
}

}  // namespace
}  // namespace vesk::api::testing
