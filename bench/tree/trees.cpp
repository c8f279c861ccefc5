#include "trees.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "../support/generated_data.h"

namespace vesk::bench {
namespace {

namespace fs = std::filesystem;

constexpr size_t kWriteBlock = size_t{1} << 22;

void write_bytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

void write_blocks(const fs::path& path, uint64_t size, const std::function<void(std::vector<uint8_t>&, uint64_t)>& fill) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) std::abort();
  std::vector<uint8_t> block;
  for (uint64_t offset = 0; offset < size; offset += block.size()) {
    block.assign(std::min<uint64_t>(kWriteBlock, size - offset), 0);
    fill(block, offset);
    if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) std::abort();
  }
  ::close(fd);
}

// g++ 12 at -O3 falsely reports the copy inside std::string's operator+ below as a copy between
// overlapping objects (-Wrestrict): the range it derives for the copied length includes lengths no
// string can have. The code is right.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
// The directory of number `n`: `depth` levels whose names spell `n` in base `fanout`.
std::string directory_name(uint64_t n, uint64_t fanout, uint32_t depth) {
  std::string name;
  for (uint32_t level = 0; level < depth; ++level) {
    name.insert(0, "d" + std::to_string(n % fanout) + (level == 0 ? "" : "/"));
    n /= fanout;
  }
  return name;
}
#pragma GCC diagnostic pop

// The smallest fan-out whose `depth` levels hold `directories` directories.
uint64_t fanout_for(uint64_t directories, uint32_t depth) {
  uint64_t fanout = 1;
  for (;;) {
    uint64_t capacity = 1;
    for (uint32_t level = 0; level < depth; ++level) capacity *= fanout;
    if (capacity >= directories) return fanout;
    ++fanout;
  }
}

}  // namespace

std::vector<std::string> write_small_tree(const fs::path& root, const SmallTreeShape& shape, uint64_t& bytes) {
  const uint64_t directories = std::max<uint64_t>(shape.directories, 1);
  const uint64_t fanout = fanout_for(directories, shape.depth);
  std::vector<std::string> names;
  for (uint64_t d = 0; d < directories; ++d) {
    names.push_back(directory_name(d, fanout, shape.depth));
    fs::create_directories(root / names.back());
  }
  TextMaker text;
  std::vector<std::string> paths;
  std::vector<uint8_t> content;
  bytes = 0;
  for (uint64_t n = 0; n < shape.files; ++n) {
    content.resize(shape.smallest + mix(n) % (shape.largest - shape.smallest + 1));
    text.fill(content);
    paths.push_back(names[n % directories] + "/f" + std::to_string(n) + ".txt");
    write_bytes(root / paths.back(), content);
    bytes += content.size();
  }
  return paths;
}

void write_large_files(const fs::path& root, uint64_t size, uint64_t text_size) {
  fs::create_directories(root);
  write_blocks(root / "noise.bin", size, fill_noise);
  TextMaker text;
  write_blocks(root / "prose.txt", text_size, [&text](std::vector<uint8_t>& block, uint64_t) { text.fill(block); });
}

void change_files(const fs::path& root, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::ifstream in(root / path, std::ios::binary);
    std::vector<uint8_t> content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto& byte : content) byte = static_cast<uint8_t>(byte ^ 0x01);
    write_bytes(root / path, content);
  }
}

// One sync writes the trees back but leaves work of the file system's own that the next sync waits
// for: 5 to 25 ms after this benchmark's trees, which the first step to sync a file would pay. A
// second sync takes it here.
void write_back_trees(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::syncfs(fd);
  ::close(fd);
}

}  // namespace vesk::bench
