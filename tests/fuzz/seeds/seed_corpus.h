// The seed corpora of the fuzz targets: for each target the valid inputs its format's writers give
// and the plan by which the suite's mutation fixture derives damaged inputs from them, the same
// kinds of seeds and plans the mutation tests use. `vesk_fuzz_seeds` writes them out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/mutation_corpus.h"

namespace vesk::fuzz {

struct TargetSeeds {
  std::string target;
  std::vector<std::vector<uint8_t>> seeds;
  mutation::MutationPlan plan;
};

// Fragments, fragment lists, bucket files, level files and pack records; `scratch` takes the files
// the writers produce.
std::vector<TargetSeeds> storage_seeds(const std::filesystem::path& scratch);
// Records of stored revision states, metadata and dependency blobs.
std::vector<TargetSeeds> state_seeds();
// Configuration and token map texts, identity tokens.
std::vector<TargetSeeds> text_seeds();
// Wire messages and QUIC response streams.
std::vector<TargetSeeds> wire_seeds();

// Bytes that look like data (not all zero, not all alike).
std::vector<uint8_t> patterned_bytes(size_t size, uint32_t seed);
// English-like text that compresses well.
std::vector<uint8_t> text_bytes(size_t size, uint32_t seed);

}  // namespace vesk::fuzz
