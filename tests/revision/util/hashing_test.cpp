#include "revision/util/hashing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/blake3_reference.h"

namespace vesk::revision {
namespace {

std::string hex_of_byte(uint8_t b) {
  constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Node records store these values: they must stay exactly XXH3-64 of the full lower-case form.
TEST(NameHash, IsTheHashOfTheLowerCaseForm) {
  struct Case {
    std::string name;
    uint64_t expected;
  };
  const Case cases[] = {
      {"", 0x2D06800538D394C2ull},
      {"README.md", 0x632296BDE1ECF183ull},
      {"readme.MD", 0x632296BDE1ECF183ull},
      {"\xC3\x84" "B", 0x8A7D99AE93CC7C38ull},                  // ÄB, hashed as äb
      {"\xC3\xA4" "b", 0x8A7D99AE93CC7C38ull},
      {"\xCE\xA3\xCE\x91\xCE\xA3", 0xEFE2B6C85A743EA8ull},     // ΣΑΣ, hashed as σας
      {"\xCF\x83\xCE\xB1\xCF\x82", 0xEFE2B6C85A743EA8ull},
      {"\xC4\xB0STANBUL", 0xF1C909F6E5C82711ull},               // İSTANBUL, hashed as i̇stanbul
      {"STRA\xC3\x9F" "E", 0x862B1B43F40932BCull},              // ß has no single-letter upper case
  };
  for (const auto& c : cases) EXPECT_EQ(hash_name_casefolded(c.name), c.expected) << c.name;
  EXPECT_NE(hash_name_casefolded("STRASSE"), hash_name_casefolded("stra\xC3\x9F" "e"))
      << "lower-casing is not case folding";
}

// Long names, and names past the room lowered in place, hash as their lower-case text does.
TEST(NameHash, LongNamesHashAsTheirLowerCaseText) {
  struct Case {
    std::string name;
    std::string lower;
  };
  const Case cases[] = {
      {std::string(40, 'Q') + ".TXT", std::string(40, 'q') + ".txt"},
      {std::string(256, 'Z'), std::string(256, 'z')},
      {std::string(257, 'Z'), std::string(257, 'z')},
      {std::string(300, 'A') + "\xC3\x84", std::string(300, 'a') + "\xC3\xA4"},  // ending in Ä
  };
  for (const Case& c : cases) EXPECT_EQ(hash_name_casefolded(c.name), hash_bytes_xxh3(c.lower)) << c.name.size();
}

TEST(NameHash, PlainHashKeepsCase) {
  EXPECT_EQ(hash_bytes_xxh3(std::string_view()), 0x2D06800538D394C2ull);
  EXPECT_NE(hash_bytes_xxh3("Readme"), hash_bytes_xxh3("readme"));
  EXPECT_EQ(hash_bytes_xxh3("readme.md"), hash_name_casefolded("README.md"));
}

TEST(KeyHash, PartsAreFedWithoutSeparators) {
  // b3sum of "abc".
  const base::Address abc = {{0x64, 0x37, 0xb3, 0xac, 0x38, 0x46, 0x51, 0x33, 0xff, 0xb6, 0x3b,
                          0x75, 0x27, 0x3a, 0x8d, 0xb5, 0x48, 0xc5, 0x58, 0x46, 0x5d, 0x79,
                          0xdb, 0x03, 0xfd, 0x35, 0x9c, 0x6c, 0xd5, 0xbd, 0x9d, 0x85}};
  EXPECT_EQ(hash_two_parts(bytes("a"), bytes("bc")), abc);
  EXPECT_EQ(hash_two_parts(bytes("ab"), bytes("c")), abc);
  EXPECT_EQ(hash_three_parts(bytes("ab"), bytes("c"), bytes("")), abc);
  EXPECT_EQ(hash_four_parts(bytes(""), bytes("a"), bytes("b"), bytes("c")), abc);
  EXPECT_NE(hash_two_parts(bytes("a"), bytes("bd")), abc);
}

using vesk::testing::blake3_reference;

// The keys are stored: whatever way a message is hashed, and however it is split into parts, the
// value is the library's BLAKE3 of the whole. Every length up to past one chunk (1024 bytes) is
// tried, which covers an empty message, partial and whole last blocks and the first message of
// more than one chunk.
TEST(KeyHash, EveryLengthHashesAsTheLibraryHashesTheWhole) {
  std::vector<uint8_t> message(1100);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i % 251);
  const std::span<const uint8_t> all(message);
  for (size_t size = 0; size <= message.size(); ++size) {
    const std::span<const uint8_t> whole = all.first(size);
    const base::Address expected = blake3_reference(whole);
    // Splits at the start, in the middle, at a block's end and at the end.
    const size_t splits[] = {0, size / 2, std::min<size_t>(size, 64), size};
    for (size_t split : splits) {
      EXPECT_EQ(hash_two_parts(whole.first(split), whole.subspan(split)), expected) << size << " at " << split;
    }
    const size_t third = size / 3;
    EXPECT_EQ(hash_three_parts(whole.first(third), whole.subspan(third, third), whole.subspan(2 * third)), expected)
        << size;
    // One byte, an empty part, a third and the rest: the form of a key with fixed leading parts.
    const size_t one = std::min<size_t>(size, 1);
    const size_t middle = std::min(third, size - one);
    EXPECT_EQ(hash_four_parts(whole.first(one), whole.subspan(one, 0), whole.subspan(one, middle),
                              whole.subspan(one + middle)),
              expected)
        << size;
  }
}

// A laid-out prefix hashes with each tail as the library hashes the two together: prefixes within a
// block, filling it, within the second, filling both and past them, with tails that end within the
// first block, at its end, within the second, at its end and past it.
TEST(KeyHash, APrefixWithATailHashesAsTheLibraryHashesTheWhole) {
  std::vector<uint8_t> message(300);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 7 % 253);
  const std::span<const uint8_t> all(message);
  for (size_t prefix_size :
       {size_t{0}, size_t{1}, size_t{29}, size_t{63}, size_t{64}, size_t{70}, size_t{127}, size_t{128}, size_t{130}}) {
    // Laid out from two parts, as a key's fixed leading parts are.
    const size_t half = prefix_size / 2;
    const HashPrefix prefix({all.first(half), all.subspan(half, prefix_size - half)});
    for (size_t tail_size = 0; prefix_size + tail_size <= message.size(); ++tail_size) {
      EXPECT_EQ(prefix.hash_with(all.subspan(prefix_size, tail_size)),
                blake3_reference(all.first(prefix_size + tail_size)))
          << prefix_size << " + " << tail_size;
    }
  }
}

// A batch gives each message the value its prefix gives it alone, in the order they were added and
// after what the list held: messages of one block and of two, hashed together, between longer ones,
// and prefixes that fill a block, go past it, fill both or go past them, the last leaving no short
// message at all.
TEST(KeyHash, ABatchGivesEachTailWhatThePrefixGivesItAlone) {
  std::vector<uint8_t> message(160);
  for (size_t i = 0; i < message.size(); ++i) message[i] = static_cast<uint8_t>(i * 11 % 251);
  const std::span<const uint8_t> all(message);
  for (size_t prefix_size : {size_t{0}, size_t{29}, size_t{64}, size_t{70}, size_t{128}, size_t{130}}) {
    const HashPrefix prefix({all.first(prefix_size)});
    PrefixHashBatch batch(prefix);
    std::vector<base::Address> expected = {blake3_reference(all.first(1))};
    for (size_t n = 0; n < 90; ++n) {
      const std::span<const uint8_t> tail = all.subspan(n % 7, (n * 13) % 81);
      batch.add(tail);
      expected.push_back(prefix.hash_with(tail));
    }
    std::vector<base::Address> out = {expected.front()};
    batch.finish(out);
    EXPECT_EQ(out, expected) << prefix_size;
  }
}

TEST(KeyHash, KnownValues) {
  struct Case {
    std::string message;
    std::string hex;
  };
  const Case cases[] = {
      {"", "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262"},
      {"abc", "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85"},
  };
  for (const Case& c : cases) {
    const base::Address hash = hash_two_parts(bytes(c.message), {});
    std::string hex;
    for (uint8_t b : hash.bytes) hex += hex_of_byte(b);
    EXPECT_EQ(hex, c.hex) << c.message;
  }
}

}  // namespace
}  // namespace vesk::revision
