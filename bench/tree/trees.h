// The working trees of the benchmark, generated from fixed seeds so that every run and both tools
// see the same files: many small text files spread over directories, and a few large files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vesk::bench {

// A tree of `files` small files (`smallest` to `largest` bytes of prose) spread evenly over
// `directories` directories `depth` levels below the root.
struct SmallTreeShape {
  uint64_t files = 0;
  uint64_t directories = 0;
  uint32_t depth = 2;
  uint64_t smallest = 1024;
  uint64_t largest = 8192;
};

// Writes the tree below `root` (which must not exist) and returns the relative paths of its files,
// in the order they were made, and their total size through `bytes`. The files are dealt out over the
// directories in turn: file n lies in directory n % `directories`.
std::vector<std::string> write_small_tree(const std::filesystem::path& root, const SmallTreeShape& shape,
                                          uint64_t& bytes);

// Writes a file of `size` incompressible bytes and one of `text_size` bytes of prose below `root`.
void write_large_files(const std::filesystem::path& root, uint64_t size, uint64_t text_size);

// Rewrites each of `paths` below `root` with other bytes of the same size.
void change_files(const std::filesystem::path& root, const std::vector<std::string>& paths);

// Puts what the benchmark wrote below `dir` on disk before the steps run. A step that makes its
// files durable (ours does when it creates a repository; git init does not) would otherwise wait for
// the file system to write back the trees just written, which is the benchmark's work, not the step's.
void write_back_trees(const std::filesystem::path& dir);

}  // namespace vesk::bench
