// Seeds of the text targets: configuration files of each kind, token map files in their written
// and inline forms, and identity tokens framed for the token target.
#include <string>

#include "credential/token_fixture.h"
#include "fuzz_input.h"
#include "seed_corpus.h"

namespace vesk::fuzz {
namespace {

// Copies just the characters of the view, so no terminating zero ends up in a seed.
std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

mutation::MutationPlan text_plan() {
  return {.boundaries = {8, 16, 32, 64}, .random_count = 1500, .field_width = 1};
}

TargetSeeds config_toml_seeds() {
  const std::string repository =
      "remote_url = \"https://u:p@h/r\"\nidentity = \"\u00e9\"\nfile = [true, false, true]\n"
      "[global_store_to_use]\nuse_global_store = true\n[store]\nmax_capacity = 18446744073709551615\n"
      "eviction_delay = 9999999999999999999\nignored = -170141183460469231731687303715884105728\n";
  // The quotes keep the URL a single key, as a bare TOML key may not hold colons or slashes.
  const std::string global =
      "use_global_store_automatically = true\n[default_shared_stores.\"https://h/x\"]\npath_to_store = \"/p\"\n";
  const std::string layers = "layers = [[\"t\", \"s\", \"" + std::string(32, 'a') + "\", \"m\", \"" +
                             std::string(64, 'B') + "\", \"" + std::string(64, '0') + "\"]]\n[[x]]\ny = 1e300\n";
  return {"config_toml", {bytes_of(repository), bytes_of(global), bytes_of(layers)}, text_plan()};
}

TargetSeeds token_toml_seeds() {
  // A [[remotes.token]] table belongs to the latest [[remotes]] above it, so the order of these
  // lines matters. The second remote uses a single-quoted string, which can hold a double quote
  // unescaped, and an empty array in place of token tables.
  const std::string written =
      "[[remotes]]\nremote = \"https://auth.example\"\n\n[[remotes.token]]\nuser_id = \"u-1\"\n"
      "token = \"AAAA\"\nacceptable_root_domains = [\n    \"team.example\",\n    \"auth.example\",\n]\n"
      "refresh_token = \"BBBB\"\n\n[[remotes]]\nremote = 'q\"uote'\ntoken = []\n";
  const std::string inline_form =
      "remotes = [{ remote = \"r\", token = [{ user_id = \"\\u00e9\", token = \"t\", acceptable_root_domains = [] }] }]\n";
  return {"token_toml", {bytes_of(written), bytes_of(inline_form)}, text_plan()};
}

TargetSeeds jwt_claims_seeds() {
  using credential::testing::kFullPayload;
  using credential::testing::kHeader;
  // Here aud is a single string, which a JWT may use instead of an array.
  const std::string_view service = R"({"iss":"i","sub":"svc","name":"n","is_service_account":true,"exp":4102444800,"aud":"single.example"})";
  // The leading byte is the selector that the target takes modulo 3: 0 for claims, 1 for a header,
  // 2 for a whole token. It must stay in step with the target's switch.
  return {"jwt_claims",
          {FuzzInputWriter().byte(0).text(kFullPayload).done(), FuzzInputWriter().byte(0).text(service).done(),
           FuzzInputWriter().byte(1).text(kHeader).done(),
           FuzzInputWriter().byte(2).text(credential::testing::make_token(kFullPayload)).done()},
          text_plan()};
}

}  // namespace

std::vector<TargetSeeds> text_seeds() { return {config_toml_seeds(), token_toml_seeds(), jwt_claims_seeds()}; }

}  // namespace vesk::fuzz
