// Error kinds: result codes, display texts and debug texts.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "error_set/traced.h"
#include "kind_samples.h"

namespace vesk::error_set {
namespace {

using testing::all_kinds;
using testing::sample_address;

std::string display(const KindValue& kind) {
  std::string out;
  kind.write_display(out);
  return out;
}

std::string debug(const KindValue& kind) {
  std::string out;
  kind.write_debug(out);
  return out;
}

// insert().second is false for a code already seen, so a duplicate fails at the kind that repeats
// it. The set comparison then finds missing and surplus codes. The numbers fit together: 1 to 48
// less the three skipped codes gives 45, and Internal makes 46 kinds.
TEST(ErrorKinds, CodesAreOnePerKindSkipping27To29AndInternalIsMinusOne) {
  std::set<int32_t> codes;
  for (ErrorKind kind : all_kinds()) {
    // Internal is left out here because its code, -1, lies outside the 1 to 48 range compared
    // below; it has its own check.
    if (kind == ErrorKind::Internal) continue;
    EXPECT_TRUE(codes.insert(kind_code(kind)).second) << kind_name(kind);
  }
  std::set<int32_t> expected;
  for (int32_t code = 1; code <= 48; ++code) {
    if (code < 27 || code > 29) expected.insert(code);
  }
  EXPECT_EQ(codes, expected);
  EXPECT_EQ(kind_code(ErrorKind::Internal), -1);
  EXPECT_EQ(kErrorKindCount, 46u);
}

// Pins single codes, which the set comparison above cannot do: two kinds that trade codes would
// still give the same set. Oversized at 26 and WriteRequired at 30 sit on the two sides of the
// gap.
TEST(ErrorKinds, CodesOfSelectedKinds) {
  const std::vector<std::pair<ErrorKind, int32_t>> cases = {
      {ErrorKind::InvalidArguments, 1},    {ErrorKind::SlowDown, 5},
      {ErrorKind::NotFound, 13},           {ErrorKind::NotSupported, 18},
      {ErrorKind::NothingStaged, 21},      {ErrorKind::Oversized, 26},
      {ErrorKind::WriteRequired, 30},      {ErrorKind::InvalidPath, 31},
      {ErrorKind::InvalidAddress, 32},     {ErrorKind::TokenNotFound, 36},
      {ErrorKind::RepositoryNotFound, 45}, {ErrorKind::MissingIdentity, 48},
  };
  for (const auto& [kind, code] : cases) EXPECT_EQ(kind_code(kind), code) << kind_name(kind);
}

// Equal tags collapse in the set, so two types sharing an identity leave it short of 46 + 2 = 48.
// StringError and IoError are not kinds, yet their identities must differ from those of the kinds
// too.
TEST(ErrorKinds, EveryKindHasItsOwnIdentity) {
  std::set<const void*> identities;
  for (ErrorKind kind : all_kinds()) identities.insert(kind_type_id(kind).tag);
  identities.insert(type_id_of<StringError>().tag);
  identities.insert(type_id_of<IoError>().tag);
  EXPECT_EQ(identities.size(), kErrorKindCount + 2);
}

TEST(ErrorKinds, DisplayTexts) {
  // The empty braces zero the id, which prints as 32 hex zeros after the address and a dash.
  const base::AddressWithId zero_id{sample_address(), {}};
  const std::string address_text = base::address32_to_hex_string(sample_address());
  const std::vector<std::pair<KindValue, std::string>> cases = {
      {NotFound{}, "Not found"},
      {LocalModifications{}, "Local modifications prevent synchronization"},
      {BranchNotFound{"main"}, "branch not found: main"},
      {BranchNotFound{""}, "branch not found: "},
      {BranchAlreadyExists{"dev"}, "Branch dev already exists, use switch instead"},
      {Conflict{"a/b.txt"}, "Unable to commit when a/b.txt is still in conflict"},
      {RepositoryAlreadyExists{"/r"}, "Repository already exist in path /r"},
      {InvalidAddress{"zz"}, "invalid address: zz"},
      {MissingIdentity{},
       "No commit identity configured; pass --identity or set identity in .vesk/config.toml"},
      {InvalidNodeHierarchy{7, 2, 5}, "Node 7 has parent 2 but was reached as a child of 5"},
      {PayloadNotFound{sample_address()}, "Payload not found: " + address_text},
      {AddressNotFound{zero_id}, "Address not found: " + address_text + "-" + std::string(32, '0')},
      {Internal{new_string_error("disk on fire")}, "disk on fire"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(display(kind), text) << kind_name(kind.kind());
}

TEST(ErrorKinds, DebugTexts) {
  const std::string address_text = base::address32_to_hex_string(sample_address());
  const std::vector<std::pair<KindValue, std::string>> cases = {
      {LocalModifications{}, "LocalModifications"},
      {BranchNotFound{"main"}, "BranchNotFound { branch: \"main\" }"},
      {BranchNotFound{""}, "BranchNotFound { branch: \"\" }"},
      {FileNotFound{"say \"hi\"\\\n"}, "FileNotFound { resource: \"say \\\"hi\\\"\\\\\\n\" }"},
      {Oversized{"x"}, "Oversized { context: \"x\" }"},
      {InvalidAddress{"x"}, "InvalidAddress { address: \"x\" }"},
      {InvalidNodeHierarchy{7, 3, 5},
       "InvalidNodeHierarchy { node: 7, expected_parent: 3, actual_parent: 5 }"},
      {PayloadNotFound{sample_address()}, "PayloadNotFound(" + address_text + ")"},
      {AddressNotFound{{sample_address(), {}}},
       "AddressNotFound(" + address_text + "-" + std::string(32, '0') + ")"},
      {Internal{new_string_error("boom")}, "Internal { source: StringError(\"boom\") }"},
  };
  for (const auto& [kind, text] : cases) EXPECT_EQ(debug(kind), text) << kind_name(kind.kind());
}

// Accessors may be called on a kind of another shape and then give null, a default address or
// empty text, so callers need not check the shape first. address() also works for a kind that
// carries an address with an id, while is<> asks for the exact kind: AddressNotFound is not
// PayloadNotFound, though both hold an address.
TEST(ErrorKinds, PayloadAccessorsGiveEmptyValuesForOtherShapes) {
  const KindValue text = RevisionNotFound{"r1"};
  EXPECT_EQ(text.text(), "r1");
  EXPECT_EQ(text.source(), nullptr);
  EXPECT_EQ(text.address(), base::Address{});
  const KindValue ids = InvalidNodeHierarchy{1, 2, 3};
  EXPECT_EQ(ids.hierarchy().actual_parent, 3u);
  EXPECT_EQ(ids.text(), "");
  const KindValue payload = AddressNotFound{{sample_address(), base::Id16{{4}}}};
  EXPECT_EQ(payload.address(), sample_address());
  EXPECT_EQ(payload.address_with_id().id.bytes[0], 4);
  EXPECT_TRUE(payload.is<AddressNotFound>());
  EXPECT_FALSE(payload.is<PayloadNotFound>());
}

}  // namespace
}  // namespace vesk::error_set
