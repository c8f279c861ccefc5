// A token store of its own for each test: the credential directory in a fresh temporary
// directory (VESK_AUTH_PATH), the key in the key file (VESK_AUTH_STORE=fallback), and the
// process-wide caches of the token map and the key emptied before and after the test.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "base/runtime/runtime.h"
#include "credential/key_material.h"
#include "credential/token_map_file.h"
#include "revision/util/log_capture.h"
#include "revision/util/temp_dir.h"
#include "support/scoped_env.h"

namespace vesk::credential::testing {

using revision::testing::LogCapture;
using revision::testing::read_file;
using revision::testing::TempDir;
using vesk_test::ScopedEnv;

// Tests run one at a time, so the caches can be emptied without their mutexes.
inline void forget_cached_state() {
  token_store_mutex().cache.reset();
  encryption_key_mutex().material.reset();
}

template <class T>
T run(asio::awaitable<T> task) {
  return base::block_on(std::move(task));
}

class TokenStoreTest : public ::testing::Test {
 protected:
  TokenStoreTest()
      : auth_path_("VESK_AUTH_PATH", (temp_.path() / "auth").string()), auth_store_("VESK_AUTH_STORE", "fallback") {
    forget_cached_state();
  }
  ~TokenStoreTest() override { forget_cached_state(); }

  std::filesystem::path auth_dir() const { return temp_.path() / "auth"; }
  std::filesystem::path token_file() const { return auth_dir() / "tokens.toml"; }
  std::filesystem::path key_file() const { return auth_dir() / "sec-vesk_encryption_key"; }
  std::string token_file_text() const { return read_file(token_file()); }
  void write_token_file(const std::string& text) const {
    std::filesystem::create_directories(auth_dir());
    temp_.write("auth/tokens.toml", text);
  }
  void write_key_file(const std::string& bytes) const {
    std::filesystem::create_directories(auth_dir());
    temp_.write("auth/sec-vesk_encryption_key", bytes);
  }

  static mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

  TempDir temp_;
  ScopedEnv auth_path_;
  ScopedEnv auth_store_;
};

}  // namespace vesk::credential::testing
