// Read-exactly and write-all over an open file descriptor, the reader and writer of `GrowVec`.
// They do not own the descriptor. One user at a time.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <system_error>

namespace vesk::base {

// The error of a read that met the end of its input too early: "unexpected end of file".
std::error_code end_of_input_error();

class FdReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  // Fills `buffer` completely; an end of input before that is `end_of_input_error()`.
  std::expected<void, std::error_code> read_exact(std::span<std::byte> buffer);

 private:
  int fd_;
};

class FdWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  std::expected<void, std::error_code> write_all(std::span<const std::byte> buffer);

 private:
  int fd_;
};

}  // namespace vesk::base
