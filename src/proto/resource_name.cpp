/*
 * Builds the name in one string, prefix first, then the id's digits.
 */
#include "proto/resource_name.h"

namespace vesk::proto {

std::string repository_resource_name(const base::Id16& repository_id) {
  std::string name = "zub-";
  base::fmt_id16_hex(name, repository_id);
  return name;
}

}  // namespace vesk::proto
