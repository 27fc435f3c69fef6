#include "core/policy/private_names.hpp"

#include <gtest/gtest.h>

namespace policy = parvisel::policy;

TEST(DeniedName, WholeNamesPrefixesAndSuffixesAreCaseSensitiveBytes) {
  struct Case {
    std::string name;
    bool denied;
  };
  const Case cases[] = {
      {".ssh", true},          {".aws", true},           {"credentials.json", true}, {"Keychains", true},
      {".git-credentials", true}, {".envrc", true},      {".env.local", true},       {".env.production", true},
      {"id_rsa.pub", true},    {"id_ed25519", true},     {"server.key", true},       {"cert.pem", true},
      {"login.keychain-db", true}, {"vault.kdbx", true}, {"id_rsa\xff", true},
      {"Credentials", false},  {"CREDENTIALS.JSON", false}, {".SSH", false},          {"env", false},
      {"key", false},          {".ab", false},           {".pem", true},             {"my.ssh", false},
      {"notes.keys", false},   {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(policy::denied_name(c.name), c.denied) << c.name;
}

TEST(PlainSpaces, MakesOnlyLookAlikeSpacesPlain) {
  EXPECT_EQ(policy::plain_spaces("a\u00A0b\u2000c\u200Ad\u202Fe\u205Ff\u3000g"), "a b c d e f g");
  // Neighbours of the look-alike range, other white space and bad bytes stay as they are.
  for (std::string keep : {"\u200B", "\u1680", "\u2028", "\t", "\xff\xfe", "caf\u00E9", "\xC2"})
    EXPECT_EQ(policy::plain_spaces("x" + keep + "y"), "x" + keep + "y");
}
