/*
 * Follows a received file from its part in the private incoming folder to its place in the shared
 * folder. send() stores a part, prepare_save() checks its digest and returns a preview together
 * with a Save record, and apply_save() carries that record out later. The tests work on real
 * temporary folders, so they can change the part or the target between the two steps and then look
 * at what is left on disk. Refusals are compared by their exact text through error_of(), which
 * turns a success into "(no error)", so an unexpected success fails the comparison as well.
 */
#include <limits.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>

#include "core/util/sha256.hpp"
#include "core/util/syserr.hpp"
#include "tests/core/transfer/transfer_fixture.hpp"
#include "tests/support/file_size_limit.hpp"

namespace parvisel::transfer::test {

using parvisel::test::slurp;

TEST_F(Transfer, SaveIsPreviewedThenPutInPlaceAndThePartGoes) {
  auto prepared = received("s1", "report body", "report.txt");
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(prepared->preview, "save work/report.txt (file, 0.0 MB)");
  // The Save holds what is checked again on applying: the part's path, the digest, the size (11
  // bytes for "report body") and whether a file stood at the target.
  EXPECT_EQ(prepared->save, (Save{part("s1"), hex_lower(sha256("report body")), 11, false}));
  EXPECT_FALSE(stdfs::exists(work / "report.txt")) << "preparing changes nothing";

  auto saved = apply("report.txt", prepared->save);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(json::dump(*saved), R"({"path":"work/report.txt","bytes":11,"replaced":false})");
  EXPECT_EQ(slurp(work / "report.txt"), "report body");
  EXPECT_FALSE(stdfs::exists(part("s1")));
  // The temporary file is made beside the target, so a leftover would make this count 2.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(work), {}), 1) << "no temporary file is left";

  // Applying used up the part, so the same id with the correct digest has nothing left to save.
  EXPECT_EQ(error_of(prepare_save(roots, "work", "again.txt", "s1", prepared->save.sha256, false, false)),
            "nothing was received for that transfer");
}

TEST_F(Transfer, PreviewNamesPicturesAndSizes) {
  // The size of the example a person reads: 1.3 MB (zeros, so the part can be made sparse).
  ASSERT_TRUE(send("big", 0, ""));
  // MB here means 1048576 bytes: 1363149 / 1048576 is 1.30, while dividing by a million would show
  // 1.4.
  ASSERT_EQ(::truncate(part("big").c_str(), 1363149), 0);
  // The digest has to be taken after the file was stretched; that of the empty piece sent above
  // would no longer match.
  auto sum = sha256_hex(part("big"));
  ASSERT_TRUE(sum) << sum.error();
  auto doc = prepare_save(roots, "work", "return.pdf", "big", *sum, false, false);
  ASSERT_TRUE(doc) << doc.error();
  EXPECT_EQ(doc->preview, "save work/return.pdf (file, 1.3 MB)");

  // The name has no extension, so the type can only come from the leading bytes. The next case is
  // the reverse: the bytes say nothing and the upper-case extension decides.
  auto by_bytes = received("gif", "GIF89a....", "drawing");
  ASSERT_TRUE(by_bytes) << by_bytes.error();
  EXPECT_EQ(by_bytes->preview, "save work/drawing (image/gif, 0.0 MB)");
  auto by_name = received("jpg", "plain", "photo.JPG");
  ASSERT_TRUE(by_name) << by_name.error();
  EXPECT_EQ(by_name->preview, "save work/photo.JPG (image/jpeg, 0.0 MB)");
}

TEST_F(Transfer, DigestIsComparedWithoutRegardToCaseButOtherwiseExactly) {
  ASSERT_TRUE(send("d", 0, "payload"));
  const std::string hex = hex_lower(sha256("payload"));
  std::string upper = hex;
  // toupper is undefined for negative values, hence the step through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto accepted = prepare_save(roots, "work", "a.bin", "d", upper, false, false);
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->save.sha256, hex) << "the computed digest is kept, in lower case";

  const std::string mismatch = "what arrived does not match the file that was sent; send it again";
  // Padding on either side, a missing first digit, no digest at all and the digest of other bytes
  // are refused alike; nothing is trimmed before comparing.
  for (const std::string& given : {hex + " ", " " + hex, hex.substr(1), std::string(), hex_lower(sha256("payloaD"))})
    EXPECT_EQ(error_of(prepare_save(roots, "work", "a.bin", "d", given, false, false)), mismatch) << given;
  // No part exists for this id either, so this answer shows that the id's form is checked before
  // the part is looked for.
  EXPECT_EQ(error_of(prepare_save(roots, "work", "a.bin", "d_1", hex, false, false)),
            "a transfer id is letters, digits and dashes");
}

TEST_F(Transfer, WhatStandsAtTheTargetDecidesBetweenSaveReplaceAndRefusal) {
  t.write("work/there.txt", "old");
  t.mkdir("work/dir");
  make_fifo(work / "pipe");
  // Each call uses its own id and sends a good part, so the target alone causes the refusal. The
  // last two flags of received() are create_dirs and replace.
  EXPECT_EQ(error_of(received("a", "new", "there.txt")),
            "a file with that name is already there; choose another name, or set replace");
  EXPECT_EQ(error_of(received("b", "new", "pipe", false, true)), "there is a folder with that name");
  EXPECT_EQ(error_of(received("c", "new", "dir", false, true)), "that is a folder, not a file");
  EXPECT_EQ(error_of(received("d", "new", "../out.txt")), "that path leaves the shared folder");
  // create_dirs is set so that the missing .ssh folder cannot be the reason for the refusal.
  EXPECT_EQ(error_of(received("e", "new", ".ssh/config", true)), "that is private and never shared");

  auto replace = received("r", "new", "there.txt", false, true);
  ASSERT_TRUE(replace) << replace.error();
  EXPECT_EQ(replace->preview, "replace work/there.txt (file, 0.0 MB)\nthe file there now is replaced");
  EXPECT_TRUE(replace->save.exists);
  auto saved = apply("there.txt", replace->save);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(json::dump(*saved), R"({"path":"work/there.txt","bytes":3,"replaced":true})");
  EXPECT_EQ(slurp(work / "there.txt"), "new");
}

TEST_F(Transfer, MissingFoldersAreMadeOnlyWhenAskedAndOnlyAfterApproval) {
  EXPECT_EQ(error_of(received("m", "deep", "a/b/c.txt")), "no such file or folder");
  auto prepared = received("m", "deep", "a/b/c.txt", true);
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_FALSE(stdfs::exists(work / "a"));
  // The wish to create folders is not stored in the Save: it must be given again on applying. This
  // refusal leaves the part alone, so the next call succeeds with the same Save.
  EXPECT_EQ(error_of(apply("a/b/c.txt", prepared->save)), "no such file or folder");
  ASSERT_TRUE(apply("a/b/c.txt", prepared->save, true));
  EXPECT_EQ(slurp(work / "a" / "b" / "c.txt"), "deep");
}

TEST_F(Transfer, ChangesAfterTheOwnerSawTheSaveStopIt) {
  t.write("work/kept.txt", "kept");
  // Both saves are prepared before anything changes; one expects a file at its target (exists is
  // true), the other expects none.
  auto replace = received("x", "new", "kept.txt", false, true);
  auto fresh = received("y", "fresh", "fresh.txt");
  ASSERT_TRUE(replace && fresh);

  // The part was changed (a piece at offset 0 started over): the target stays, so does the part.
  ASSERT_TRUE(send("x", 0, "other"));
  EXPECT_EQ(error_of(apply("kept.txt", replace->save)), "the received file changed after the owner saw it");
  EXPECT_EQ(slurp(work / "kept.txt"), "kept");
  EXPECT_EQ(slurp(part("x")), "other");

  // The file to be replaced vanished, or one appeared where a new file was to go.
  ASSERT_TRUE(send("x", 0, "new"));
  // The part holds "new" again and matches its Save, so only the vanished target can stop this
  // one.
  stdfs::remove(work / "kept.txt");
  const std::string folder_changed = "the folder changed after the owner saw this; save again";
  EXPECT_EQ(error_of(apply("kept.txt", replace->save)), folder_changed);
  EXPECT_FALSE(stdfs::exists(work / "kept.txt"));
  t.write("work/fresh.txt", "someone else's");
  EXPECT_EQ(error_of(apply("fresh.txt", fresh->save)), folder_changed);
  EXPECT_EQ(slurp(work / "fresh.txt"), "someone else's");
  EXPECT_TRUE(stdfs::exists(part("y")));

  // The part is gone: the system's own words.
  stdfs::remove(part("y"));
  // With the intruding file removed the target is as the Save expects, which leaves the missing
  // part as the only cause.
  stdfs::remove(work / "fresh.txt");
  EXPECT_EQ(error_of(apply("fresh.txt", fresh->save)), os_error_text(ENOENT));
}

TEST_F(Transfer, TemporaryFileIsNeverReusedOrFollowed) {
  auto prepared = received("tmp", "content", "notes.md");
  ASSERT_TRUE(prepared);
  // The name carries the process id, and apply_save() runs in this process, so the test can occupy
  // it beforehand.
  const stdfs::path temp = work / (".notes.md.parvisel-" + std::to_string(::getpid()));
  // A stale temporary of this process id, then a link in its place: neither is written through.
  t.write("work/" + temp.filename().string(), "stale");
  EXPECT_EQ(error_of(apply("notes.md", prepared->save)), os_error_text(EEXIST));
  EXPECT_EQ(slurp(temp), "stale");
  stdfs::remove(temp);
  const stdfs::path victim = t.write("victim.txt", "victim");
  // EEXIST is expected for a link too: exclusive creation refuses an existing name without
  // following it.
  stdfs::create_symlink(victim, temp);
  EXPECT_EQ(error_of(apply("notes.md", prepared->save)), os_error_text(EEXIST));
  EXPECT_EQ(slurp(victim), "victim");
  EXPECT_FALSE(stdfs::exists(work / "notes.md"));
  EXPECT_TRUE(stdfs::exists(part("tmp")));
  stdfs::remove(temp);
  // The failed attempts kept the part, so the same Save works once the name is free.
  EXPECT_TRUE(apply("notes.md", prepared->save));
}

TEST_F(Transfer, WritesThatFailHalfwayLeaveNothingHalfDone) {
  ASSERT_TRUE(send("w", 0, "abcd"));
  t.write("work/big.txt", "");
  // The 64-byte part must be received before the limit is set, since it is itself larger than 10
  // bytes.
  auto prepared = received("big", std::string(64, 'b'), "big.txt", false, true);
  ASSERT_TRUE(prepared);
  {
    parvisel::test::FileSizeLimit limit(10);
    // Four bytes are stored and 20 more would end at 24. Some may be written before the limit of
    // 10 stops the rest, so the part must be brought back to "abcd", as checked below.
    EXPECT_EQ(error_of(send("w", 4, std::string(20, 'x'))), os_error_text(EFBIG));
    EXPECT_EQ(error_of(send("new", 0, std::string(20, 'x'))), os_error_text(EFBIG));
    EXPECT_EQ(error_of(apply("big.txt", prepared->save)), os_error_text(EFBIG));
  }
  EXPECT_EQ(slurp(part("w")), "abcd");
  EXPECT_FALSE(stdfs::exists(part("new")));
  // The target was empty before and stays so: the bytes go to the temporary file first, and the
  // failure strikes there.
  EXPECT_EQ(slurp(work / "big.txt"), "");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(work), {}), 1) << "the temporary file is removed";
  EXPECT_TRUE(stdfs::exists(part("big")));
}

TEST_F(Transfer, TargetOfTheLongestLegalNameIsSaved) {
  // With NAME_MAX at 255 this is 251 letters plus ".txt". Adding the usual dot and process id
  // suffix to the full name would pass the limit, so the temporary name has to be shorter here.
  const std::string name = std::string(NAME_MAX - 4, 'n') + ".txt";
  auto prepared = received("long", "long", name);
  ASSERT_TRUE(prepared) << prepared.error();
  auto saved = apply(name, prepared->save);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(slurp(work / name), "long");
}

TEST_F(Transfer, PartFileThatIsNoRegularFileIsNeverReadFrom) {
  ASSERT_TRUE(stdfs::create_directories(incoming()));
  make_fifo(part("pipe"));
  // The digest of no bytes, so that a FIFO taken for an empty file would pass the comparison and
  // be noticed.
  const std::string empty = hex_lower(sha256(""));
  EXPECT_EQ(error_of(sha256_hex(part("pipe"))), "that is not a file");
  EXPECT_EQ(error_of(prepare_save(roots, "work", "p.txt", "pipe", empty, false, false)), kPartNotAFile);
  // The Save is built by hand because prepare_save() refuses to make one; applying has to check
  // the kind of file for itself.
  EXPECT_EQ(error_of(apply("p.txt", Save{part("pipe"), empty, 0, false})), "that is not a file");
  EXPECT_FALSE(stdfs::exists(work / "p.txt"));
}

}  // namespace parvisel::transfer::test
