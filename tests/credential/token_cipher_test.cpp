// The encryption of stored tokens: the stored form, one persisted counter per encryption, and the
// refusal of anything that was not sealed under the current key.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "credential/key_material.h"
#include "credential/stored_base64.h"
#include "credential/token_cipher.h"
#include "error_set/traced_text.h"
#include "token_store_fixture.h"

namespace vesk::credential {
namespace {

using testing::LogCapture;
using testing::read_file;
using testing::TokenStoreTest;
using testing::forget_cached_state;
using testing::run;

// Seals and opens tokens under a fixed key and follows the counter in the key file. Each
// encryption takes the persisted counter, saves the next one and puts the number it used in front
// of the sealed bytes, where decryption finds it again. No number may serve twice under one key,
// whether the other user is a thread, another process or a wrapped counter. Whatever fails to open
// comes back as an Internal error with a single log record.
const std::string kCipherKey(32, 'k');

TEST(NonceFromCounter, EightZeroBytesThenTheCounterBigEndian) {
  // The nonce holds the counter highest byte first, the reverse of its order in the key file and
  // in the stored token.
  const std::array<uint8_t, 12> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(nonce_from_counter(0x01020304), expected);
}

TEST(StoredBase64, AcceptsOnlyCanonicalPaddedText) {
  EXPECT_EQ(encode_base64(""), "");
  EXPECT_EQ(encode_base64("f"), "Zg==");
  EXPECT_EQ(encode_base64(std::string("\xfb\xff", 2)), "+/8=");
  for (const char* good : {"", "Zg==", "Zm8=", "Zm9v", "+/8="}) {
    auto decoded = decode_base64(good);
    ASSERT_TRUE(decoded.has_value()) << good;
    EXPECT_EQ(encode_base64(*decoded), good);
  }
  // `Zh==` would decode to the same byte as `Zg==` if its unused low bits were ignored; refusing
  // it leaves one text for each value. `-_8=` is the URL alphabet's spelling of `+/8=` and is
  // refused too.
  for (const char* bad : {"Zg", "Zh==", "Zg=", "Zg===", "====", "Z===", "-_8=", "Zm 9", "Zg==Zg==", "Zm9v\n"}) {
    EXPECT_FALSE(decode_base64(bad).has_value()) << bad;
  }
}

class TokenCipher : public TokenStoreTest {
 protected:
  // The counter starts at 1, so the first encryption in a test uses 1 and leaves 2 in the file.
  void SetUp() override { write_key_file(prefix_counter(kCipherKey, 1)); }
  // Dereferences the parse result directly, so the key file must hold a valid value whenever this
  // is called.
  uint32_t persisted_counter() const { return parse_key_material(read_file(key_file()))->counter; }
};

TEST_F(TokenCipher, EachEncryptionUsesTheNextPersistedCounter) {
  const std::string token = "header.payload.signature";
  const std::string first = run(encrypt_user_token(token)).value();
  EXPECT_EQ(persisted_counter(), 2u);
  const std::string second = run(encrypt_user_token(token)).value();
  EXPECT_EQ(persisted_counter(), 3u);
  // The same token gives two different texts because each encryption had its own counter.
  EXPECT_NE(first, second);

  const std::string first_bytes = decode_base64(first).value();
  ASSERT_EQ(first_bytes.size(), token.size() + 36);
  // The stored form carries the counter that was used, while the key file already holds the next
  // one.
  EXPECT_EQ(first_bytes.substr(0, 4), std::string("\x01\x00\x00\x00", 4));
  EXPECT_EQ(decode_base64(second).value().substr(0, 4), std::string("\x02\x00\x00\x00", 4));
  EXPECT_EQ(run(decrypt_user_token(first)).value(), token);
  EXPECT_EQ(run(decrypt_user_token(second)).value(), token);
  // Decrypting consumes no counter.
  EXPECT_EQ(persisted_counter(), 3u);
  EXPECT_EQ(run(decrypt_user_token(run(encrypt_user_token("")).value())).value(), "");
}

TEST_F(TokenCipher, ConcurrentEncryptionsNeverShareACounter) {
  constexpr int kThreads = 8;
  std::vector<std::string> stored(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread writes only its own element of a vector sized beforehand, so the results need no
    // lock. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&stored, i] { stored[i] = run(encrypt_user_token("t" + std::to_string(i))).value(); });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> counters;
  for (int i = 0; i < kThreads; ++i) {
    counters.insert(decode_base64(stored[i]).value().substr(0, 4));
    EXPECT_EQ(run(decrypt_user_token(stored[i])).value(), "t" + std::to_string(i));
  }
  // The set merges equal prefixes, so a size below 8 would mean that two encryptions shared a
  // counter.
  EXPECT_EQ(counters.size(), size_t{kThreads});
  EXPECT_EQ(persisted_counter(), uint32_t{kThreads} + 1);
}

TEST_F(TokenCipher, ACounterAnotherProcessPersistedIsNeverReused) {
  ASSERT_TRUE(run(encrypt_user_token("a")).has_value());
  // Another process sharing the key sealed tokens 2 to 9 meanwhile.
  write_key_file(prefix_counter(kCipherKey, 10));
  const std::string stored = run(encrypt_user_token("b")).value();
  EXPECT_EQ(decode_base64(stored).value().substr(0, 4), std::string("\x0a\x00\x00\x00", 4));
  EXPECT_EQ(persisted_counter(), 11u);
}

TEST_F(TokenCipher, AnExhaustedCounterSealsNothing) {
  // Adding one to 0xffffffff would wrap to 0 and start repeating nonces under the same key, so the
  // encryption fails and the file keeps its value.
  write_key_file(prefix_counter(kCipherKey, 0xffffffff));
  auto stored = run(encrypt_user_token("a"));
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(persisted_counter(), 0xffffffffu);
}

TEST_F(TokenCipher, AnythingNotSealedUnderTheCurrentKeyIsRefused) {
  const std::string stored = run(encrypt_user_token("secret-token")).value();
  std::string bytes = decode_base64(stored).value();
  std::string flipped = bytes;
  // Byte 6 lies behind the four counter bytes, so this damages the sealed part. The next change
  // alters the counter alone, which yields another nonce and must fail as well.
  flipped[6] ^= 1;
  std::string other_counter = bytes;
  other_counter[0] ^= 1;
  const std::string cases[] = {
      "not base64!",
      encode_base64(""),
      encode_base64("abc"),
      encode_base64(std::string(19, 'x')),
      encode_base64(flipped),
      encode_base64(other_counter),
      encode_base64(bytes.substr(0, bytes.size() - 1)),
  };
  for (const std::string& text : cases) {
    // A fresh capture for each case allows the check for exactly one record.
    LogCapture log(base::LogLevel::Trace);
    auto opened = run(decrypt_user_token(text));
    ASSERT_FALSE(opened.has_value()) << text;
    EXPECT_EQ(opened.error().inner.kind(), error_set::ErrorKind::Internal);
    EXPECT_TRUE(error_set::traced_to_string(opened.error()).starts_with("Failed to decrypt user token: ")) << text;
    const auto records = log.take();
    ASSERT_EQ(records.size(), 1u) << text;
    EXPECT_EQ(records[0].level, 4u);
    EXPECT_TRUE(records[0].message.starts_with("Failed to decrypt user token: ")) << records[0].message;
    EXPECT_EQ(records[0].message.find("secret-token"), std::string::npos);
  }
  // A new key (the old one gone) refuses every token sealed before.
  std::filesystem::remove(key_file());
  // Removing the file is not enough while the key may still be held in memory; dropping the cached
  // state makes the next call load the key again.
  forget_cached_state();
  EXPECT_FALSE(run(decrypt_user_token(stored)).has_value());
}

TEST_F(TokenCipher, APlaintextThatIsNotUtf8IsRefused) {
  // The byte 0xff never occurs in UTF-8. Sealing accepts it, so the refusal comes only after the
  // token has been opened under the right key.
  const std::string stored = run(encrypt_user_token("ok\xff")).value();
  LogCapture log(base::LogLevel::Trace);
  auto opened = run(decrypt_user_token(stored));
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(log.contains("Failed to decrypt user token: "));
}

}  // namespace
}  // namespace vesk::credential
