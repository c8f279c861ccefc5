// Rewrites every byte of the large files of a tree in place (each byte flipped in its lowest bit),
// block by block, so that a tree of gigabytes changes without being held in memory.
#pragma once

#include <filesystem>

namespace vesk::bench {

void change_large_files(const std::filesystem::path& root);

}  // namespace vesk::bench
