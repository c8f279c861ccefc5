// The large files' case of the tree benchmark: a file of incompressible bytes and one of prose,
// staged and committed by both tools, then read back out of each one's store into files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "tool_steps.h"

namespace vesk::bench {

// `rounds` rounds on fresh trees below `dir` of a `size`-byte incompressible file and `text_size`
// bytes of prose; each step runs on `cores` (every core when empty). Prints the rows.
void run_large_files(Bench& bench, const std::filesystem::path& dir, uint64_t size, uint64_t text_size, int rounds,
                     const std::string& cores);

}  // namespace vesk::bench
