/*
 * Checks how an agent's JSON record turns into what a window shows: initials, accent colour, name
 * and a picture cached on disk. look_of reads the record and passes on the avatar, a base64 data
 * URL, to be stored under a name made of the id and the picture type, such as avatar-i42.png.
 * cached_avatar later finds that file from the folder and the id alone. The avatar tests each use
 * their own temporary folder and look at both the returned path and the files left behind, since
 * an id should end up with a single picture.
 */
#include "core/look/look.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/util/base64.hpp"
#include "core/util/text.hpp"
#include "tests/support/temp_dir.hpp"

namespace look = parvisel::look;
namespace stdfs = std::filesystem;
using parvisel::Json;
using parvisel::test::slurp;
using parvisel::test::TempDir;

namespace {

// The signature is real but the rest is filler, so storing a picture must not depend on decoding
// it.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture one";
const std::string kJpeg = "\xff\xd8\xff" + std::string("picture two");

// The comma is added here, so the head is passed without it.
std::string url(std::string_view head, std::string_view bytes) {
  return std::string(head) + "," + parvisel::base64::encode(bytes);
}

// Without an avatar the key is left out altogether, which is a different input from an empty text.
Json record(std::int64_t id, std::optional<std::string> avatar) {
  Json r = {{"id", id}, {"name", "Ada"}};
  if (avatar) r["avatar"] = *avatar;
  return r;
}

std::vector<std::string> names_in(const stdfs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  // Directory iteration has no set order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(LookInitials, Cases) {
  // Two or more words give the first letters of the first and last, as in "GH" for four names; a
  // single word gives its first two letters. Without a letter or digit the result is "?".
  // Upper-casing can lengthen the text, as "ß" becomes "SS". One literal is split before "ada"
  // because the hex escape would otherwise take in those letters as digits.
  const std::pair<const char*, const char*> cases[] = {
      {"ada lovelace", "AL"},
      {"Ada", "AD"},
      {"x", "X"},
      {"", "?"},
      {"--", "?"},
      {"ada (b) lovelace", "AL"},
      {"ß", "SS"},
      {"grace brewster murray hopper", "GH"},
      {"\xe3\x80\x80"
       "ada\xc2\xa0lovelace ",
       "AL"},  // ideographic space and no-break space
      {"42 club", "4C"},
      {"élodie", "ÉL"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(look::initials(name), want) << name;
}

TEST(LookAccent, Cases) {
  // A dark accent wins over the top-level one. If it is there but not text, the result is empty
  // with no second try. The text loses outer white space and leading "#" signs, then must be
  // exactly six hex digits, so both "fff" and seven digits fail. The number 0x123456 is refused as
  // well, because only text counts.
  const std::pair<Json, std::optional<std::uint32_t>> dark_cases[] = {
      {{{"dark", {{"accent", "#1a2B3c"}}}, {"accent", "#000000"}}, 0x1A2B3C},
      {{{"accent", "##ffffff"}}, 0xFFFFFF},
      {{{"accent", " \t#00ff7f\n"}}, 0x00FF7F},
      {{{"dark", {{"other", 1}}}, {"accent", "123456"}}, 0x123456},  // no dark accent: the top-level one
      {{{"dark", "#111111"}, {"accent", "123456"}}, 0x123456},
      {{{"dark", {{"accent", 5}}}, {"accent", "123456"}}, std::nullopt},  // a dark accent that is not text
      {{{"accent", "fff"}}, std::nullopt},
      {{{"accent", "#12345g"}}, std::nullopt},
      {{{"accent", "#1234567"}}, std::nullopt},
      {{{"accent", 0x123456}}, std::nullopt},
      {{{"light", {{"accent", "#222222"}}}}, std::nullopt},
      {Json::array({"#123456"}), std::nullopt},
      {Json("#123456"), std::nullopt},
  };
  for (const auto& [colors, want] : dark_cases) EXPECT_EQ(look::accent_of(colors, true), want) << colors.dump();

  Json both = {{"light", {{"accent", "#ABCDEF"}}}, {"dark", {{"accent", "#010203"}}}};
  EXPECT_EQ(look::accent_of(both, false), 0xABCDEFu);
  EXPECT_EQ(look::accent_of(both, true), 0x010203u);
}

TEST(LookAvatar, CachedPictureFollowsTheRecord) {
  TempDir tmp;
  const stdfs::path cache = tmp / "cache/faces";  // made on first save

  auto first = look::look_of(cache, record(42, url("data:image/png;base64", kPng)), false);
  ASSERT_EQ(first.avatar, cache / "avatar-i42.png");
  EXPECT_EQ(slurp(*first.avatar), kPng);
  EXPECT_EQ(first.id, 42);
  EXPECT_EQ(first.name, "Ada");

  // The same picture again leaves the file alone: same inode, old time stamp kept.
  const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  // The file is set back to a time long past, so that any later write would show.
  ASSERT_EQ(::utimensat(AT_FDCWD, first.avatar->c_str(), old, 0), 0);
  struct stat before{}, after{};
  ASSERT_EQ(::stat(first.avatar->c_str(), &before), 0);
  EXPECT_EQ(look::look_of(cache, record(42, url("data:image/png;base64", kPng)), false).avatar, first.avatar);
  ASSERT_EQ(::stat(first.avatar->c_str(), &after), 0);
  // Writing in place would change the time, and renaming a new file over the old one would change
  // the inode; together the two checks rule out both.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000000);

  // A kJpeg replaces the kPng.
  auto second = look::look_of(cache, record(42, url("data:image/jpeg;base64", kJpeg)), false);
  EXPECT_EQ(second.avatar, cache / "avatar-i42.jpg");
  // The PNG has to go when the type changes, or two files would answer for the same id.
  EXPECT_EQ(names_in(cache), std::vector<std::string>{"avatar-i42.jpg"});

  // A picture that cannot be stored still shows the last good one.
  auto gif = look::look_of(cache, record(42, url("data:image/gif;base64", "GIF89a....")), false);
  EXPECT_EQ(gif.avatar, cache / "avatar-i42.jpg");

  // Other agents keep theirs when this one drops its picture.
  look::look_of(cache, record(7, url("data:image/webp;base64", "RIFFxxxxWEBP")), false);
  // A missing key, an empty text and a number all mean "no picture" and remove the cached file,
  // unlike the GIF above, which is a picture of a refused type. The second and third rounds run
  // with the file already gone and must still succeed.
  for (const auto& r : {record(42, std::nullopt), record(42, ""), Json{{"id", 42}, {"avatar", 3}}}) {
    EXPECT_EQ(look::look_of(cache, r, false).avatar, std::nullopt) << r.dump();
    EXPECT_EQ(names_in(cache), std::vector<std::string>{"avatar-i7.webp"});
  }
  EXPECT_EQ(look::cached_avatar(cache, 7), cache / "avatar-i7.webp");
  EXPECT_EQ(look::cached_avatar(cache, 42), std::nullopt);
}

TEST(LookAvatar, DataUrlRules) {
  TempDir tmp;
  // The largest picture accepted, 512 KiB. The limit applies to the decoded bytes: in base64 this
  // one is 699052 characters long. One more byte is refused.
  const std::string max(524288, 'p');
  // "data:image/png;base64" is 21 characters long, so its comma sits at index 21. White space
  // around the base64 is accepted, but a space inside it, a length that is not a multiple of four,
  // or the "-" and "_" of the URL alphabet is refused. The single letter stored as WebP shows that
  // the type comes from the head and the content need not match.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {url("data:image/jpg;base64", kJpeg), "avatar-i1.jpg"},  // comma at byte 21
      {url("data:image/jpeg;base64", kJpeg), "avatar-i1.jpg"},
      {url("data:image/webp;base64", "w"), "avatar-i1.webp"},
      {url("data:image/png;base64", max), "avatar-i1.png"},
      {"data:image/png;base64, " + parvisel::base64::encode(kPng) + "\n", "avatar-i1.png"},
      {url("data:image/png;base64", max + "p"), std::nullopt},
      {"data:image/png;base64,", std::nullopt},
      {url("data:image/gif;base64", "GIF89a"), std::nullopt},
      {url("data:image/png", kPng), std::nullopt},  // comma before byte 21
      {"data:image/png;base64" + parvisel::base64::encode(kPng), std::nullopt},
      {"data:image/png;base64,iVBO Rw0K", std::nullopt},
      {"data:image/png;base64,iVBORw0", std::nullopt},
      {"data:image/png;base64,iV-_Rw==", std::nullopt},
  };
  for (const auto& [data_url, want] : cases) {
    auto got = look::save_avatar(tmp.path(), 1, data_url);
    // The failure text is cut because some of these URLs are over half a megabyte long.
    EXPECT_EQ(got, want ? std::optional(tmp / *want) : std::nullopt) << data_url.substr(0, 40);
  }
  // The cases share one id and one folder, so this is the last picture accepted. The refused ones
  // after it left it untouched.
  EXPECT_EQ(slurp(tmp / "avatar-i1.png"), kPng);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"avatar-i1.png"});
}

TEST(LookAvatar, RecordFieldsAndOddIds) {
  TempDir tmp;
  const std::string png = url("data:image/png;base64", kPng);

  auto negative = look::look_of(tmp.path(), {{"id", -5}, {"avatar", png}, {"colors", {{"accent", "#0000ff"}}}}, true);
  EXPECT_EQ(negative.avatar, tmp / "avatar-i-5.png");
  EXPECT_EQ(negative.accent, 0x0000FFu);
  EXPECT_EQ(negative.name, "");

  // A float, a text, a number beyond the signed 64-bit range and null all fall back to id 0, so
  // each round stores to the same file. A name that is not text becomes empty.
  for (const Json& id : {Json(4.0), Json("42"), Json(18446744073709551615ull), Json(nullptr)}) {
    auto l = look::look_of(tmp.path(), {{"id", id}, {"name", 3}, {"avatar", png}}, false);
    EXPECT_EQ(l.id, 0) << id.dump();
    EXPECT_EQ(l.name, "");
    EXPECT_EQ(l.avatar, tmp / "avatar-i0.png");
  }

  // Not an object: id 0 with no picture, and the id-0 picture is dropped.
  auto none = look::look_of(tmp.path(), Json::array({1, 2}), false);
  EXPECT_EQ(none.id, 0);
  EXPECT_EQ(none.avatar, std::nullopt);
  EXPECT_EQ(none.accent, std::nullopt);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"avatar-i-5.png"});
}

// The window draws the agent's name, and its initials, in every frame: a name of any length is kept as
// a name from outside goes into a line.
TEST(LookName, ALongNameIsCutSayingHowMuch) {
  TempDir tmp;
  const std::string name = "Ada " + std::string(std::size_t{1} << 20, 'x');
  const auto l = look::look_of(tmp.path(), {{"id", 1}, {"name", name}}, false);
  // The 64 bytes on top leave room for the note about what was cut.
  ASSERT_LE(l.name.size(), parvisel::text::kNameShownMax + 64);
  EXPECT_EQ(l.name, parvisel::text::shown_name(name));
  EXPECT_EQ(look::look_of(tmp.path(), {{"id", 1}, {"name", "Ada"}}, false).name, "Ada");
}

TEST(LookAvatar, OddFilesUnderTheCachedNames) {
  TempDir tmp;
  // A folder and a FIFO under the names are not pictures; saving must neither block nor keep them.
  tmp.mkdir("avatar-i9.png");
  ASSERT_EQ(::mkfifo((tmp / "avatar-i9.jpg").c_str(), 0600), 0);
  // Opening a FIFO that has no writer blocks, so a lookup that simply opened each name would hang
  // here.
  EXPECT_EQ(look::cached_avatar(tmp.path(), 9), std::nullopt);

  EXPECT_EQ(look::save_avatar(tmp.path(), 9, url("data:image/jpeg;base64", kJpeg)), tmp / "avatar-i9.jpg");
  EXPECT_EQ(slurp(tmp / "avatar-i9.jpg"), kJpeg);
  EXPECT_EQ(look::cached_avatar(tmp.path(), 9), tmp / "avatar-i9.jpg");

  // A link to a picture counts, as does its target.
  stdfs::create_symlink(tmp / "avatar-i9.jpg", tmp / "avatar-i3.webp");
  EXPECT_EQ(look::cached_avatar(tmp.path(), 3), tmp / "avatar-i3.webp");
}

TEST(LookAvatar, ConcurrentSavesOfOneAgentLeaveOneWholePicture) {
  TempDir tmp;
  // Both pictures share their head and length and differ only in the filler, so a file mixed from
  // the two would equal neither.
  const std::string a = kPng + std::string(200000, 'a');
  const std::string b = kPng + std::string(200000, 'b');
  const std::string urls[] = {url("data:image/png;base64", a), url("data:image/png;base64", b)};

  std::vector<std::thread> threads;
  // Each thread counts in its own element, so no lock is needed, and the totals are read only
  // after the joins.
  std::vector<int> saved(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Neighbouring threads start on different pictures and swap each round, so both are being
      // saved under the one name throughout.
      for (int i = 0; i < 20; ++i)
        if (look::save_avatar(tmp.path(), 42, urls[(t + i) % 2]) == tmp / "avatar-i42.png") ++saved[t];
    });
  for (auto& th : threads) th.join();

  for (int n : saved) EXPECT_EQ(n, 20);
  const std::string kept = slurp(tmp / "avatar-i42.png");
  // Which save comes last is left to chance; the file only has to be one of the two, whole.
  EXPECT_TRUE(kept == a || kept == b);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"avatar-i42.png"});  // no temporaries left
}
