/*
 * Checks how an update is found: the site's address, the order of dotted versions, the choice of a
 * signed release from a JSON list, and the whole request against a fake site. The picking test
 * builds its lists by hand and signs them with a ReleaseKey, so a refusal can be tied to the field
 * that was changed. The last test joins these parts: an environment variable points update::check
 * at the fake service, whose route reads its answer and status from local variables that the test
 * changes between calls.
 */
#include <gtest/gtest.h>

#include "core/update/update.hpp"
#include "tests/support/release_kit.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"

namespace update = parvisel::update;
using parvisel::Json;
using parvisel::test::Answer;
using parvisel::test::EnvGuard;
using parvisel::test::FakeService;
using parvisel::test::ReleaseKey;
using parvisel::test::Seen;

namespace {

// Has the 64 characters of a SHA-256 in hex. Being all letters, it has an upper-case twin, 64
// times 'A', which the tests of letter case use.
const std::string kDigest = std::string(64, 'a');
const std::string kBase = "https://updates.example.test";

// Builds a list with a single platform entry and checks nothing, so callers can put in broken
// names, digests and signatures.
Json list_with(const std::string& version, const std::string& file, const std::string& sha, const std::string& sig,
               const std::string& platform = "darwin-universal") {
  return Json{{"version", version}, {"platforms", {{platform, {{"file", file}, {"sha256", sha}, {"sig", sig}}}}}};
}

}  // namespace

// Each setting has a block of its own, so its guard is destroyed before the next one is made.
TEST(UpdateBase, EnvironmentThenBuiltIn) {
  const std::string built_in = std::string(update::built_in_site());
  {
    EnvGuard env("PARVISEL_UPDATE_URL", std::nullopt);
    EXPECT_EQ(update::base(), built_in);
  }
  {
    // Blank space alone counts as no address at all.
    EnvGuard env("PARVISEL_UPDATE_URL", " \t ");
    EXPECT_EQ(update::base(), built_in);
  }
  {
    // All the slashes at the end go, not just one.
    EnvGuard env("PARVISEL_UPDATE_URL", "http://127.0.0.1:1/site///");
    EXPECT_EQ(update::base(), "http://127.0.0.1:1/site");
  }
  {
    // The slash is followed by a space, so it does not count as trailing and stays.
    EnvGuard env("PARVISEL_UPDATE_URL", " http://x/ ");  // taken as given, not trimmed
    EXPECT_EQ(update::base(), " http://x/ ");
  }
  {
    // The byte 0xff cannot occur in UTF-8, and a value holding it is passed over for the built-in
    // site.
    EnvGuard env("PARVISEL_UPDATE_URL", "http://x/\xff");
    EXPECT_EQ(update::base(), built_in);
  }
}

TEST(UpdateVersions, NewerAndPlain) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  };
  // Parts compare as numbers, so 1.10 beats 1.9, and a missing part counts as 0, so 1.2 equals
  // 1.2.0. A part that is no number ranks no higher than 0: 26.x does not beat 26.0, but 26.1
  // beats 26.x. Twenty nines do not fit in 64 bits and do not beat 1 either.
  for (const Case& c : {Case{"26.1114.1", "26.1114.1", false}, Case{"26.1114.0", "26.1114.1", false},
                        Case{"26.1114.1.1", "26.1114.1", true}, Case{"26.1115", "26.1114.1", true},
                        Case{"1.10", "1.9", true}, Case{"1.2", "1.2.0", false}, Case{"1.2.0", "1.2", false},
                        Case{"26.x", "26.0", false}, Case{"26.1", "26.x", true}, Case{" +2 ", "1", true},
                        Case{"99999999999999999999", "1", false}, Case{"2", "", true}}) {
    EXPECT_EQ(update::newer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
  }
  // Plain means digits in every part with single dots between them. This is stricter than newer(),
  // which reads " +2 " as 2.
  for (const char* good : {"1", "26.1114.1", "0.0.10"}) EXPECT_TRUE(update::plain_version(good)) << good;
  for (const char* bad : {"", ".", "1.", ".1", "1..2", "1.2;rm -rf", "../1", "1/2", "1.2 ", "v1", "+1"})
    EXPECT_FALSE(update::plain_version(bad)) << bad;
}

TEST(UpdatePick, SignedReleasesOnly) {
  ReleaseKey key;
  const std::string& pub = key.public_key();
  // Covers version, file name and digest together, so the cases below can reuse it with one of
  // them changed and expect a refusal.
  const std::string sig = key.sign_release("2.0", "Parvisel-2.0.zip", kDigest);

  // Blank space and line breaks around the signature are dropped before it is decoded.
  auto release = update::pick(list_with("2.0", "Parvisel-2.0.zip", kDigest, "\n " + sig + " \n"), "darwin-universal",
                              pub, kBase);
  ASSERT_TRUE(release.has_value()) << release.error();
  EXPECT_EQ(release->version, "2.0");
  EXPECT_EQ(release->url, kBase + "/Parvisel-2.0.zip");
  EXPECT_EQ(release->sha256, kDigest);
  // Without a "dmg" entry the page is the root of the site.
  EXPECT_EQ(release->page, kBase + "/");

  // The signer's side of the contract: four lines, the digest in lower case, no newline at the end.
  const std::string signer_sig = key.sign("parvisel-release\n2.0\nParvisel-2.0.zip\n" + kDigest);
  EXPECT_TRUE(update::verify_with(pub, "2.0", "Parvisel-2.0.zip", std::string(64, 'A'), signer_sig));
  // One more newline makes other bytes, so this signature does not match the rebuilt text.
  EXPECT_FALSE(update::verify_with(pub, "2.0", "Parvisel-2.0.zip", kDigest,
                                   key.sign("parvisel-release\n2.0\nParvisel-2.0.zip\n" + kDigest + "\n")));

  // An upper-case digest is lower-cased before the signature is checked.
  auto upper = update::pick(list_with("2.0", "Parvisel-2.0.zip", std::string(64, 'A'), sig), "darwin-universal", pub,
                            kBase);
  ASSERT_TRUE(upper.has_value()) << upper.error();
  EXPECT_EQ(upper->sha256, kDigest);

  Json with_page = list_with("2.0", "Parvisel-2.0.zip", kDigest, sig);
  with_page["dmg"] = "Parvisel.dmg";
  EXPECT_EQ(update::pick(with_page, "darwin-universal", pub, kBase)->page, kBase + "/Parvisel.dmg");
  // A name with a slash is not used as the page. The release itself is still accepted, and the
  // page falls back to the root.
  with_page["dmg"] = "x/Parvisel.dmg";
  EXPECT_EQ(update::pick(with_page, "darwin-universal", pub, kBase)->page, kBase + "/");

  ReleaseKey other;
  const std::string not_signed = "the release is not signed by Parvisel's release key; it was ignored";
  struct Case {
    Json list;
    std::string platform;
    std::string error;
  };
  // The error texts also show the order of the checks: the odd names come with the signature
  // "junk" and are still reported as odd names, so names are looked at before signatures. A digest
  // of 63 characters gets the same answer as a wrong signature. A version that is the number 2 and
  // not a string counts as missing, as does a list that is no object.
  for (const Case& c : {
           Case{list_with("2.0", "Parvisel-2.0.zip", kDigest, other.sign_release("2.0", "Parvisel-2.0.zip", kDigest)),
                "darwin-universal", not_signed},
           Case{list_with("2.0", "Parvisel-2.0.zip", kDigest, key.sign_release("2.0", "Other.zip", kDigest)),
                "darwin-universal", not_signed},
           Case{list_with("2.1", "Parvisel-2.0.zip", kDigest, sig), "darwin-universal", not_signed},
           Case{list_with("2.0", "Parvisel-2.0.zip", kDigest.substr(1), sig), "darwin-universal", not_signed},
           Case{list_with("2.0", "Parvisel-2.0.zip", kDigest, "not base64!"), "darwin-universal", not_signed},
           Case{list_with("2.0", "Parvisel-2.0.zip", kDigest, ""), "darwin-universal", not_signed},
           Case{list_with("2.0", "../x.zip", kDigest, "junk"), "darwin-universal", "the release names an odd file"},
           Case{list_with("2.0", "a/b.zip", kDigest, "junk"), "darwin-universal", "the release names an odd file"},
           Case{list_with("2.0;rm", "x.zip", kDigest, "junk"), "darwin-universal", "the release names an odd version"},
           Case{list_with("2.0", "x.zip", kDigest, sig), "linux-x86_64", "no build for linux-x86_64 in this release"},
           Case{Json{{"version", "2.0"}}, "darwin-universal", "no build for darwin-universal in this release"},
           Case{Json{{"version", 2}}, "darwin-universal", "the release list has no version"},
           Case{Json::array(), "darwin-universal", "the release list has no version"},
       }) {
    auto picked = update::pick(c.list, c.platform, pub, kBase);
    ASSERT_FALSE(picked.has_value()) << c.list.dump();
    EXPECT_EQ(picked.error(), c.error) << c.list.dump();
  }
  // A public key that is one character short makes the check fail instead of passing.
  EXPECT_FALSE(update::verify_with(pub.substr(1), "2.0", "Parvisel-2.0.zip", kDigest, sig));
}

TEST(UpdateCheck, AsksTheSiteAndComparesVersions) {
  ReleaseKey key;
  FakeService site;
  Json list = parvisel::test::release_list(key, "26.1115.0", "Parvisel-26.1115.0.zip", "archive bytes");
  list["dmg"] = "download.html";
  // The route captures answer and status by reference, so assigning to them later changes what the
  // next request gets.
  std::string answer = parvisel::json::dump(list);
  int status = 200;
  site.route("GET", "/latest.json", [&](const Seen&) { return Answer::text(answer, status, "application/json"); });
  // The two extra slashes must be gone from the addresses expected below.
  EnvGuard env("PARVISEL_UPDATE_URL", site.base() + "//");

  auto found = update::check("26.1114.1", key.array());
  ASSERT_TRUE(found.has_value()) << found.error();
  // The result has two layers: the outer one holds an error, the inner one is empty when the site
  // has nothing newer.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->url, site.base() + "/Parvisel-26.1115.0.zip");
  EXPECT_EQ((*found)->page, site.base() + "/download.html");
  EXPECT_EQ(site.seen("/latest.json").at(0).header("user-agent"), "Parvisel/26.1114.1");

  // The site's version equals the running one, which is a success with nothing to offer.
  auto same = update::check("26.1115.0", key.array());
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->has_value());

  // The list is still signed by the first key, so checking it against another key must end in an
  // error and not in "nothing newer".
  ReleaseKey stranger;
  EXPECT_EQ(update::check("1", stranger.array()).error(),
            "the release is not signed by Parvisel's release key; it was ignored");

  answer = "{\"version\": ";
  auto broken = update::check("1", key.array());
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("Failed to read JSON: ")) << broken.error();

  answer = "{\"error\":\"down for the night\"}";
  status = 503;
  // The message joins the address without its extra slashes, the status and the "error" text from
  // the JSON body.
  EXPECT_EQ(update::check("1", key.array()).error(), "could not reach " + site.base() + ": 503: down for the night");

  // A build without a release key takes no release at all, and asks nothing.
  const size_t asked = site.count("/latest.json");
  EXPECT_EQ(update::check("1", std::nullopt).error(),
            "this build of Parvisel has no release key, so it takes no updates");
  // The call without a key argument is tried just where release_key() is empty, as the test is
  // about builds that have none.
  if (!update::release_key()) {
    EXPECT_FALSE(update::check("1").has_value());
  }
  EXPECT_EQ(site.count("/latest.json"), asked);
}
