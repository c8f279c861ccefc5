// Whether a working-tree file still holds the marker lines a three-way text merge wrote. A file
// starting with a UTF-16 byte-order mark is decoded whole; any other is read line by line, and a
// line that is not UTF-8 ends the scan. A file that cannot be opened or read holds no markers.
// Blocking: run it on the blocking pool.
#pragma once

#include <filesystem>

namespace vesk::revision {

bool working_file_has_conflict_markers(const std::filesystem::path& file);

}  // namespace vesk::revision
