// A checksum list of a working tree: every regular file below the root (the repository directories
// ".vesk" and ".git" left out) with its relative path and a 128-bit hash of its bytes, sorted by
// path. Two trees with equal lists hold the same files byte for byte, as far as the hash tells.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace vesk::bench {

using ChecksumList = std::map<std::string, std::string>;

ChecksumList tree_checksums(const std::filesystem::path& root);

// The first path whose checksum differs or that only one list holds; empty when they are equal.
std::string first_difference(const ChecksumList& a, const ChecksumList& b);

}  // namespace vesk::bench
