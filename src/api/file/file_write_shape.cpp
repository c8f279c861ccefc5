/*
 * Tells whether a file write goes under the repository's write token, judged by whether its output
 * path lies in the repository.
 */
#include <string>

#include "api/frame/write_shapes.h"
#include "revision/path/resolve.h"

namespace vesk::api {

bool takes_write_token(const VeskCommonArgs& common, const VeskFileWriteArgs& args) {
  // A null pointer is read as empty text whatever length comes with it.
  const std::string_view repository(common.repository_path.ptr == nullptr ? "" : common.repository_path.ptr,
                                    common.repository_path.ptr == nullptr ? 0 : common.repository_path.len);
  auto root = revision::normalize_repository_path(repository);
  if (!root) return true;
  const std::string_view output(args.output.ptr == nullptr ? "" : args.output.ptr,
                                args.output.ptr == nullptr ? 0 : args.output.len);
  return revision::fs_path_in_repository(root->native(), output);
}

}  // namespace vesk::api
