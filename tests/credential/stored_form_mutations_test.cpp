// Damaged stored forms fed to their readers: a token map text gives a map or an error, never a
// crash, and a map that was read writes a text that reads back as the same map; a damaged stored
// token is refused, never opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "credential/key_material.h"
#include "credential/stored_base64.h"
#include "credential/token_cipher.h"
#include "credential/token_map_toml.h"
#include "support/mutation_corpus.h"
#include "token_store_fixture.h"

namespace vesk::credential {
namespace {

using testing::TokenStoreTest;
using testing::run;

// Feeds systematically damaged inputs to the token map reader and to the token decryption. Each
// corpus starts from valid forms, and for_each hands every variant to a callback together with a
// description for the failure message. A map text may be refused or must survive a round trip,
// while a changed sealed token must be refused.
std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

TEST(TokenMapTextMutations, ReaderRejectsOrRoundTripsWhateverTheText) {
  // Covers the block form, with an array over several lines, a literal string that contains a
  // double quote, and a remote without tokens. The second seed adds inline tables and a unicode
  // escape.
  const std::string written =
      "[[remotes]]\nremote = \"https://auth.example\"\n\n[[remotes.token]]\nuser_id = \"u-1\"\n"
      "token = \"AAAA\"\nacceptable_root_domains = [\n    \"team.example\",\n    \"auth.example\",\n]\n"
      "refresh_token = \"BBBB\"\n\n[[remotes]]\nremote = 'q\"uote'\ntoken = []\n";
  const std::string inline_form =
      "remotes = [{ remote = \"r\", token = [{ user_id = \"\\u00e9\", token = \"t\", acceptable_root_domains = [] }] }]\n";
  ASSERT_TRUE(parse_token_map(written));
  ASSERT_TRUE(parse_token_map(inline_form));
  mutation::MutationPlan plan;
  plan.boundaries = {8, 16, 32, 64};
  plan.random_count = 1500;
  plan.field_width = 1;
  const mutation::MutationCorpus corpus({bytes_of(written), bytes_of(inline_form)}, plan);
  const size_t count = corpus.for_each([](std::span<const uint8_t> bytes, const std::string& what) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto map = parse_token_map(text);
    // Refusal is a valid outcome here; only texts that were read go on to the round trip.
    if (!map) return;
    const auto rendered = render_token_map(*map);
    ASSERT_TRUE(rendered.has_value()) << what;
    const auto again = parse_token_map(*rendered);
    ASSERT_TRUE(again.has_value()) << what << "\n" << *rendered;
    // Compares the maps and not the texts, because rendering need not keep the layout of the
    // input.
    EXPECT_EQ(*again, *map) << what;
  });
  // Guards against a corpus that yields too few variants, with which the test would pass without
  // checking much.
  EXPECT_GT(count, 1500u);
}

class StoredTokenMutations : public TokenStoreTest {};

TEST_F(StoredTokenMutations, ADamagedStoredTokenIsNeverOpened) {
  write_key_file(prefix_counter(std::string(32, 'k'), 1));
  const std::string stored = run(encrypt_user_token("header.payload.signature")).value();
  const std::string sealed = decode_base64(stored).value();
  mutation::MutationPlan plan;
  plan.boundaries = {4, 20, sealed.size() - 16};
  plan.random_count = 300;
  const mutation::MutationCorpus corpus({bytes_of(sealed)}, plan);
  corpus.for_each([&](std::span<const uint8_t> bytes, const std::string& what) {
    const std::string damaged(bytes.begin(), bytes.end());
    // A mutation can reproduce the original bytes, and those would rightly open.
    if (damaged == sealed) return;
    // Encoding the damaged bytes afresh keeps the base64 valid, so the refusal has to come from
    // the opening step and not from the text decoder.
    EXPECT_FALSE(run(decrypt_user_token(encode_base64(damaged))).has_value()) << what;
  });
}

}  // namespace
}  // namespace vesk::credential
