// The token store's key: its stored form, where it is looked for, and what happens when none is
// usable (a new key, every stored token cleared first).
#include <gtest/gtest.h>

#include <string>

#include "credential/key_material.h"
#include "credential/secret_store.h"
#include "credential/token_cipher.h"
#include "credential/token_map_toml.h"
#include "error_set/traced_text.h"
#include "token_store_fixture.h"

namespace vesk::credential {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::ScopedEnv;
using testing::TokenStoreTest;
using testing::run;

// Covers the life of the encryption key: its stored layout, the choice of store, and loading,
// replacing and saving it. A stored value is a four-byte counter followed by the key;
// prefix_counter joins the two and parse_key_material separates them. The loading tests plant a
// key file and sometimes a token file, call load_key_material or store_key_material, then examine
// the result, the files and the log. A missing or too short key is replaced, whereas one that
// cannot be read is an error and stays in place.
const std::string kKey(32, 'k');

TEST(KeyMaterialForm, TheCounterIsLittleEndianBeforeTheKey) {
  // The lowest byte comes first, so 0x04030201 is stored as 01 02 03 04. In the literal, the `k`
  // ends the hex escape because it is not a hex digit; a key starting with a to f would be
  // swallowed by it.
  EXPECT_EQ(prefix_counter("key", 0x04030201), std::string("\x01\x02\x03\x04key"));
  // The explicit length keeps the zero bytes, at which a string built from a plain literal would
  // end.
  EXPECT_EQ(prefix_counter("", 1), std::string("\x01\x00\x00\x00", 4));
  struct Case {
    std::string stored;
    // A nullopt here means that the stored value must be refused. Four bytes hold only a counter,
    // so five is the shortest value that parses; the length of the key is not judged at this
    // stage.
    std::optional<uint32_t> counter;
    std::string key;
  };
  const Case cases[] = {
      {"", std::nullopt, ""},
      {std::string("\x01\x00\x00\x00", 4), std::nullopt, ""},
      {std::string("\x01\x00\x00\x00k", 5), 1, "k"},
      {prefix_counter(kKey, 0xfffffffe), 0xfffffffe, kKey},
      {prefix_counter(kKey + "extra", 7), 7, kKey + "extra"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_key_material(c.stored);
    // Reports the size of the value rather than its text, which contains unprintable bytes.
    ASSERT_EQ(parsed.has_value(), c.counter.has_value()) << c.stored.size();
    if (!parsed) continue;
    EXPECT_EQ(parsed->counter, *c.counter);
    EXPECT_EQ(parsed->key, c.key);
  }
}

TEST(KeyMaterialForm, ANewKeyIsRandomWithCounterOne) {
  LogCapture log(base::LogLevel::Trace);
  const std::string first = generate_key_material().value();
  const std::string second = generate_key_material().value();
  // 36 bytes are the 4 of the counter and the 32 of the key.
  ASSERT_EQ(first.size(), 36u);
  EXPECT_EQ(first.substr(0, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_NE(first, second);
  EXPECT_TRUE(log.contains("Generated new encryption key"));
}

TEST(SecretStoreChoice, OnlyTheExactWordSelectsTheKeyFile) {
  // The comparison is exact: a capital letter or a trailing blank leaves the secure store
  // selected, just as an unset variable does.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"fallback", false}, {"FALLBACK", true}, {"fallback ", true}, {"", true}, {"Fallback", true},
  };
  for (const auto& [value, secure] : cases) {
    const ScopedEnv store("VESK_AUTH_STORE", value);
    EXPECT_EQ(use_secure_store(), secure) << value.value_or("<unset>");
  }
}

class KeyMaterialLoad : public TokenStoreTest {};

TEST_F(KeyMaterialLoad, WithoutAKeyANewOneIsPersistedAfterTheTokensAreCleared) {
  // Starting with one remote makes a cleared map distinguishable from an untouched one. The old
  // tokens have to go because a new key cannot open what was sealed under another.
  write_token_file("[[remotes]]\nremote = \"https://a\"\ntoken = []\n");
  LogCapture log(base::LogLevel::Trace);
  auto material = run(load_key_material());
  ASSERT_TRUE(material.has_value()) << error_set::traced_to_string(material.error());
  EXPECT_EQ(material->counter, 1u);
  EXPECT_EQ(material->key.size(), 32u);
  EXPECT_EQ(token_file_text(), "remotes = []\n");
  const std::string stored = read_file(key_file());
  // The returned material and the file must agree, or the next load would work with a different
  // key or counter.
  EXPECT_EQ(stored, prefix_counter(material->key, 1));
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_TRUE(log.contains("Encryption key not found in secure store or fallback, generate new key and reset tokens"));
}

TEST_F(KeyMaterialLoad, AnExistingKeyFileIsUsedAsItIs) {
  write_key_file(prefix_counter(kKey, 41));
  write_token_file("[[remotes]]\nremote = \"https://a\"\ntoken = []\n");
  auto material = run(load_key_material());
  ASSERT_TRUE(material.has_value());
  EXPECT_EQ(material->key, kKey);
  // Loading hands back the persisted counter unchanged; reading the key does not use up a number.
  EXPECT_EQ(material->counter, 41u);
  EXPECT_NE(token_file_text(), "remotes = []\n");
}

TEST_F(KeyMaterialLoad, AValueTooShortForAKeyIsReplaced) {
  // A lone counter of 5 without any key counts as no key at all, so the replacement starts again
  // from 1 and does not continue from 5.
  write_key_file(std::string("\x05\x00\x00\x00", 4));
  auto material = run(load_key_material());
  ASSERT_TRUE(material.has_value());
  EXPECT_EQ(material->counter, 1u);
  EXPECT_EQ(read_file(key_file()).size(), 36u);
}

TEST_F(KeyMaterialLoad, AOneByteKeyLoadsButSealsNothing) {
  // One byte is enough for the stored form to parse, so the wrong key length only shows when the
  // cipher is set up, for sealing and opening alike.
  write_key_file(std::string("\x01\x00\x00\x00k", 5));
  LogCapture log(base::LogLevel::Trace);
  auto encrypted = run(encrypt_user_token("token"));
  ASSERT_FALSE(encrypted.has_value());
  EXPECT_TRUE(error_set::traced_to_string(encrypted.error()).starts_with("Failed to create unbound key"));
  EXPECT_TRUE(log.contains("Failed to create unbound key: "));
  // These 28 characters are valid base64 for 21 bytes, so the refusal cannot be blamed on the
  // encoding.
  auto decrypted = run(decrypt_user_token("AAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
  ASSERT_FALSE(decrypted.has_value());
  EXPECT_TRUE(error_set::traced_to_string(decrypted.error()).starts_with("Failed to create unbound key"));
}

TEST_F(KeyMaterialLoad, AnUnreadableKeyFileFailsWithoutReplacingTheKey) {
  // A directory in place of the file makes reading fail for a reason other than absence.
  // Generating a new key in that case would clear every stored token over what may be a passing
  // fault.
  std::filesystem::create_directories(key_file());
  LogCapture log(base::LogLevel::Trace);
  auto material = run(load_key_material());
  ASSERT_FALSE(material.has_value());
  EXPECT_TRUE(error_set::traced_to_string(material.error()).starts_with("Failed to read secret from fallback path: "));
  EXPECT_TRUE(log.contains("Failed to read secret from fallback path: "));
  EXPECT_FALSE(log.contains("generate new key"));
}

TEST_F(KeyMaterialLoad, StoringIntoAMissingDirectoryCreatesAPrivateFile) {
  ASSERT_FALSE(std::filesystem::exists(auth_dir()));
  ASSERT_TRUE(run(store_key_material(prefix_counter(kKey, 9), kEncryptionKeyName)).has_value());
  EXPECT_EQ(read_file(key_file()), prefix_counter(kKey, 9));
  EXPECT_EQ(mode_of(key_file()), 0600u);
  // Loosens the mode of the existing file to show that each store restores 0600. A mode given at
  // creation has no effect on a file that is already there.
  std::filesystem::permissions(key_file(), std::filesystem::perms(0644));
  ASSERT_TRUE(run(store_key_material(prefix_counter(kKey, 10), kEncryptionKeyName)).has_value());
  EXPECT_EQ(mode_of(key_file()), 0600u);
  EXPECT_EQ(read_file(key_file()), prefix_counter(kKey, 10));
}

TEST_F(KeyMaterialLoad, AnUnwritableKeyFileIsAWarning) {
  std::filesystem::create_directories(auth_dir());
  // A directory at the path of the key file cannot be overwritten with a secret, which forces the
  // write to fail.
  std::filesystem::create_directories(key_file());
  LogCapture log(base::LogLevel::Trace);
  auto stored = run(store_key_material(prefix_counter(kKey, 2), kEncryptionKeyName));
  ASSERT_FALSE(stored.has_value());
  EXPECT_TRUE(error_set::traced_to_string(stored.error()).starts_with("Failed to write secret to fallback path: "));
  EXPECT_TRUE(log.contains("Failed to write secret to fallback path: "));
}

}  // namespace
}  // namespace vesk::credential
