#include "core/policy/private_names.hpp"

#include <gtest/gtest.h>

#include "core/platform/names.hpp"

namespace policy = parvisel::policy;
using parvisel::platform::FoldedNamesForTest;

TEST(DeniedName, WholeNamesPrefixesAndSuffixesAreCaseSensitiveBytes) {
  FoldedNamesForTest bytes(false);
  struct Case {
    std::string name;
    bool denied;
  };
  const Case cases[] = {
      {".ssh", true},
      {".aws", true},
      {"credentials.json", true},
      {"Keychains", true},
      {".git-credentials", true},
      {".envrc", true},
      {".env.local", true},
      {".env.production", true},
      {"id_rsa.pub", true},
      {"id_ed25519", true},
      {"server.key", true},
      {"cert.pem", true},
      {"login.keychain-db", true},
      {"vault.kdbx", true},
      {"id_rsa\xff", true},
      {"Credentials", false},
      {"CREDENTIALS.JSON", false},
      {".SSH", false},
      {"env", false},
      {"key", false},
      {".ab", false},
      {".pem", true},
      {"my.ssh", false},
      {"notes.keys", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy::denied_name(c.name), c.denied) << c.name;
}

TEST(DeniedName, OtherSpellingsArePrivateWhereNamesCompareFolded) {
  // Where volumes ignore case and normalise, each of these opens what the private name names.
  struct Case {
    std::string name;
    bool plain, folded;
  };
  const Case cases[] = {
      {".ssh", true, true},
      {".SSH", false, true},
      {".Ssh", false, true},
      {"ID_RSA.pub", false, true},
      {"server.KEY", false, true},
      {"CREDENTIALS.JSON", false, true},
      {"KEYCHAINS", false, true},
      {"\u212Aeychains", false, true},  // KELVIN SIGN: K once decomposed
      {".\u017F\u017Fh", false, true},  // long s folds to s; kept private in case the volume folds it too
      {".\uFF53\uFF53\uFF48", false, false},  // full-width letters are other letters
      {".\u0455sh", false, false},             // Cyrillic dze only looks like s
      {".ssh\u0307", false, false},            // a combining mark makes another name
      {"ENV", false, false},
  };
  for (bool folded : {false, true}) {
    FoldedNamesForTest answer(folded);
    for (const auto& c : cases) EXPECT_EQ(policy::denied_name(c.name), folded ? c.folded : c.plain) << c.name << folded;
  }
  FoldedNamesForTest answer(true);
  EXPECT_EQ(policy::compared_form("Caf\u00E9"), policy::compared_form("CAFE\u0301"));
  EXPECT_NE(policy::compared_form("Cafe"), policy::compared_form("Caf\u00E9"));
}

TEST(PlainSpaces, MakesOnlyLookAlikeSpacesPlain) {
  EXPECT_EQ(policy::plain_spaces("a\u00A0b\u2000c\u200Ad\u202Fe\u205Ff\u3000g"), "a b c d e f g");
  // Neighbours of the look-alike range, other white space and bad bytes stay as they are.
  for (std::string keep : {"\u200B", "\u1680", "\u2028", "\t", "\xff\xfe", "caf\u00E9", "\xC2"})
    EXPECT_EQ(policy::plain_spaces("x" + keep + "y"), "x" + keep + "y");
}
