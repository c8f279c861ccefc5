// A few operations of different shapes, callable from a table with an all-zero argument record.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "vesk/vesk.h"

namespace vesk_test {

struct OperationCase {
  std::string name;
  std::function<int32_t(const VeskCommonArgs*, void*, VeskCallback)> blocking;
  std::function<void(const VeskCommonArgs*, void*, VeskCallback)> async;
};

#define VESK_TEST_OPERATION(function, Record)                                                        \
  ::vesk_test::OperationCase {                                                                       \
    #function,                                                                                       \
        [](const VeskCommonArgs* common, void* context, VeskCallback callback) {                     \
          Record record{};                                                                           \
          return function(common, &record, context, callback);                                       \
        },                                                                                           \
        [](const VeskCommonArgs* common, void* context, VeskCallback callback) {                     \
          Record record{};                                                                           \
          function##_async(common, &record, context, callback);                                      \
        }                                                                                            \
  }

// Operations that act on an existing repository (user information without ids runs in a frame of its
// own and needs none).
inline std::vector<OperationCase> repository_operations() {
  return {
      VESK_TEST_OPERATION(vesk_branch_create, VeskBranchCreateArgs),
      VESK_TEST_OPERATION(vesk_file_stage, VeskFileStageArgs),
      VESK_TEST_OPERATION(vesk_repository_status, VeskRepositoryStatusArgs),
      VESK_TEST_OPERATION(vesk_revision_commit, VeskRevisionCommitArgs),
      VESK_TEST_OPERATION(vesk_link_list, VeskLinkListArgs),
  };
}

}  // namespace vesk_test
