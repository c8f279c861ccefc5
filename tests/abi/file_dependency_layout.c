/* Layout of the file dependency records: every size, alignment and offset is part of the interface.
 * Generated with the headers. */
#include <stddef.h>

#include "vesk/vesk.h"

/* Compile-time checks hold the add, list and remove argument records to fixed sizes, alignments
   and field offsets. Each macro expands to a file-scope static assertion, so a mismatch stops the
   build, nothing runs, and the checks can stand in any order. */
#define CHECK_SIZE(type, size) _Static_assert(sizeof(type) == (size), #type " size")
#define CHECK_ALIGN(type, align) _Static_assert(_Alignof(type) == (align), #type " alignment")
#define CHECK_OFFSET(type, field, offset) \
  _Static_assert(offsetof(type, field) == (offset), #type "." #field " offset")

/* The first five fields start 16 bytes apart, so force lands at 80. Alignment 8 then rounds the
   record up to 88. */
CHECK_SIZE(VeskFileDependencyAddArgs, 88);
CHECK_ALIGN(VeskFileDependencyAddArgs, 8);
CHECK_OFFSET(VeskFileDependencyAddArgs, paths, 0);
CHECK_OFFSET(VeskFileDependencyAddArgs, dependencies, 16);
CHECK_OFFSET(VeskFileDependencyAddArgs, tags, 32);
CHECK_OFFSET(VeskFileDependencyAddArgs, dep_counts, 48);
CHECK_OFFSET(VeskFileDependencyAddArgs, tag_counts, 64);
CHECK_OFFSET(VeskFileDependencyAddArgs, force, 80);

CHECK_SIZE(VeskFileDependencyListArgs, 64);
CHECK_ALIGN(VeskFileDependencyListArgs, 8);
CHECK_OFFSET(VeskFileDependencyListArgs, paths, 0);
CHECK_OFFSET(VeskFileDependencyListArgs, revision, 16);
CHECK_OFFSET(VeskFileDependencyListArgs, recursive, 32);
CHECK_OFFSET(VeskFileDependencyListArgs, reverse, 33);
CHECK_OFFSET(VeskFileDependencyListArgs, tags, 40);
CHECK_OFFSET(VeskFileDependencyListArgs, depth_limit, 56);

/* Shares its five offsets with VeskFileDependencyAddArgs but has no force field, so it ends at 80. */
CHECK_SIZE(VeskFileDependencyRemoveArgs, 80);
CHECK_ALIGN(VeskFileDependencyRemoveArgs, 8);
CHECK_OFFSET(VeskFileDependencyRemoveArgs, paths, 0);
CHECK_OFFSET(VeskFileDependencyRemoveArgs, dependencies, 16);
CHECK_OFFSET(VeskFileDependencyRemoveArgs, tags, 32);
CHECK_OFFSET(VeskFileDependencyRemoveArgs, dep_counts, 48);
CHECK_OFFSET(VeskFileDependencyRemoveArgs, tag_counts, 64);
