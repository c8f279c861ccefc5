/*
 * Loops over `read` and `write` until the whole buffer is transferred, since either call may
 * handle only part of it. A failed call is returned as a system error code, while an early end of
 * input gets a category of its own.
 */
#include "base/growvec/file_io.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace vesk::base {
namespace {

class EndOfInputCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vesk.input"; }
  std::string message(int) const override { return "unexpected end of file"; }
};

}  // namespace

// Never destroyed: tasks may still compare codes against it while the process exits.
std::error_code end_of_input_error() {
  static const auto* category = new EndOfInputCategory;
  // Error codes are equal when value and category address match, so the single category object is
  // what makes this one comparable.
  return std::error_code(1, *category);
}

std::expected<void, std::error_code> FdReader::read_exact(std::span<std::byte> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    // After 6 of 10 bytes, the next call asks for 4 at offset 6.
    const ssize_t n = ::read(fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    if (n == 0) return std::unexpected(end_of_input_error());
    done += static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> FdWriter::write_all(std::span<const std::byte> buffer) {
  size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::write(fd_, buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace vesk::base
