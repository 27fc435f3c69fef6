// Handing files to the agent through the Desk: dropped and pasted files copied by a job while the window
// goes on, refusals, the paste folder, the message the agent receives, and chip previews of pictures that
// must not exhaust memory.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/hand_job.hpp"
#include "desktop/ui/images.hpp"
#include "tests/desktop/shell/desk_host.hpp"
#include "tests/desktop/support/big_picture.hpp"
#include "tests/support/paths.hpp"

namespace parvisel::shell {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using test::eventually;

std::string tiny_png() {
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  picture.save(&buffer, "PNG");
  return bytes.toStdString();
}

// A Desk with a session on the fake service and, unless told otherwise, an open thread (room 5), and a
// handed-files folder of its own.
struct Handing {
  test::FakeService service;
  DeskHost host;
  test::TempDir handed_dir;
  test::EnvGuard handed_env{"PARVISEL_HANDED", handed_dir.path().string()};

  explicit Handing(bool session = true, bool thread = true) {
    if (!session) return;
    host.connect_to(service);
    if (!thread) return;
    plane::Thread t;
    t.id = 5;
    host.event(Event::Opened{t, "seat"}, [](App& app) { return app.chat.thread().has_value(); });
  }
  Desk& desk() { return *host.desk; }
  // Polls until every hand-over job has been taken, then draws.
  void settle() {
    EXPECT_TRUE(eventually(
        [&] {
          desk().poll();
          return !desk().handing().copying();
        },
        20s));
    desk().flush_saves();  // the handed folder shared again in config.json
    host.frame();
  }
  std::vector<std::string> notes() {
    std::vector<std::string> out;
    for (const auto& item : desk().session->app().chat.items()) {
      if (const auto* n = item.as<chat::Item::Notes>()) out.insert(out.end(), n->lines.begin(), n->lines.end());
      if (const auto* s = item.as<chat::Item::Status>()) out.push_back(s->text);
    }
    return out;
  }
  std::vector<std::string> attached() const {
    std::vector<std::string> out;
    for (const auto& a : host.desk->handing().attachments()) out.push_back(a.path);
    return out;
  }
  // The bodies of the messages the service received.
  std::vector<std::string> posted() {
    std::vector<std::string> out;
    for (const auto& seen : service.seen("/api/rooms/5/messages")) {
      if (seen.method == "POST") out.push_back(seen.json().value("body", ""));
    }
    return out;
  }
};

bool contains(const std::vector<std::string>& lines, std::string_view part) {
  return std::ranges::any_of(lines, [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

TEST(DeskHanding, DropsAreCopiedByAJobAndRefusalsBecomeLines) {
  Handing h;
  test::TempDir outside;  // no share holds it
  const stdfs::path notes = h.host.work.write("notes.txt", "plain words");
  const stdfs::path real = outside.write("real.txt", "behind a link");
  stdfs::create_symlink(real, h.host.work / "alias.txt");
  stdfs::create_symlink(outside / "gone.txt", h.host.work / "dangling.txt");
  const stdfs::path fifo = h.host.work / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // nothing ever writes to it: opening it must not wait
  const stdfs::path folder = h.host.work.mkdir("photos");

  h.desk().hand_files({notes.string(), folder.string(), (h.host.work / "alias.txt").string(), fifo.string(),
                       (h.host.work / "dangling.txt").string(), "/proc/self/mem", "/dev/null"});
  // The window's thread did not copy: nothing is attached until the poll takes the job's result.
  EXPECT_TRUE(h.desk().handing().attachments().empty());
  h.settle();

  const std::string stamp = h.attached().at(0).substr(0, 10);
  EXPECT_EQ(h.attached(), (std::vector<std::string>{stamp + "/notes.txt", stamp + "/alias.txt"}));
  EXPECT_TRUE(h.host.has("chip-0"));
  EXPECT_TRUE(h.host.has("chip-1"));
  EXPECT_EQ(test::slurp(h.handed_dir / stamp / "alias.txt"), "behind a link");
  const auto lines = h.notes();
  for (const std::string expected :
       {"not handed: photos is a folder; share it instead (Settings › Folders)",
        "not handed: pipe is not a regular file", "not handed: dangling.txt: No such file or directory (os error 2)",
        "not handed: mem: Input/output error (os error 5)", "not handed: null is not a regular file"}) {
    EXPECT_TRUE(contains(lines, expected)) << expected;
  }

  // The message the agent receives names both copies with the tool that opens each.
  EXPECT_TRUE(h.desk().submit("have a look"));
  EXPECT_TRUE(h.desk().handing().attachments().empty());
  ASSERT_TRUE(eventually(
      [&] {
        h.desk().poll();
        return !h.posted().empty();
      },
      10s));
  const std::string body = h.posted().back();
  EXPECT_TRUE(body.starts_with("have a look\n\n[I'm handing you 2 files on my computer")) << body;
  EXPECT_NE(body.find("- notes.txt (text, 1 KB): desktop_read(root=\"handed\", path=\"" + stamp + "/notes.txt\")"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("path=\"" + stamp + "/alias.txt\""), std::string::npos) << body;
}

TEST(DeskHanding, HundredsOfFilesKeepTheirOrderAndTwoJobsNeverShareACopy) {
  Handing h;
  std::vector<std::string> first;
  std::vector<std::string> second;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    first.push_back(h.host.work.write("a/" + name, "a" + std::to_string(i)).string());
    second.push_back(h.host.work.write("b/" + name, "b" + std::to_string(i)).string());
  }
  // Two drops of the same names at once: each copy is made exclusively, so neither overwrites the other.
  h.desk().hand_files(first);
  h.desk().hand_files(second);
  h.settle();
  ASSERT_EQ(h.desk().handing().attachments().size(), 600u);
  std::set<std::string> paths;
  for (std::size_t i = 0; i < 600; ++i) {
    const auto& a = h.desk().handing().attachments()[i];
    paths.insert(a.path);
    // The first drop's chips come first, each in the order dropped, whichever job finished first.
    const std::string wanted = (i < 300 ? "a" : "b") + std::to_string(i % 300);
    EXPECT_EQ(test::slurp(h.handed_dir / a.path), wanted) << a.path;
  }
  EXPECT_EQ(paths.size(), 600u);
  EXPECT_TRUE(h.host.has("chips-more"));

  // For people to look at: the composer with its chips, in the three palettes.
  const stdfs::path screens = parvisel::test::build_dir() / "screens" / "desk";
  stdfs::create_directories(screens);
  for (const Palette& palette : kPalettes) {
    h.desk().palette = palette;
    h.host.frame();
    h.host.window->render_image().save(
        QString::fromStdString((screens / ("handed-chips-" + std::string(palette.name) + ".png")).string()));
  }
}

TEST(DeskHanding, APastedPictureIsWrittenPrivatelyAndOnlyItsOwnFileIsRemoved) {
  Handing h;
  auto folder = paste_folder();
  ASSERT_TRUE(folder.has_value()) << folder.error();
  struct stat st{};
  ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(folder->filename().string().starts_with("parvisel-paste-"));
  // Files in the folder that this paste did not write stay, even ones named like a pasted picture.
  const stdfs::path other = *folder / "Pasted image 00.00.00.png";
  {
    std::ofstream(other) << "not this paste's";
  }
  const stdfs::path copied = h.host.work.write("elsewhere.txt", "copied in a file manager");

  const std::string png = tiny_png();
  h.desk().hand_pasted({PastedPicture{"png", [png] { return std::string(png); }}}, {copied.string()});
  h.settle();

  ASSERT_EQ(h.desk().handing().attachments().size(), 2u);
  const handed::Handed& picture = h.desk().handing().attachments()[0];
  EXPECT_TRUE(picture.name.starts_with("Pasted image ")) << picture.name;
  EXPECT_TRUE(picture.name.ends_with(".png")) << picture.name;
  EXPECT_EQ(picture.kind, "picture");
  EXPECT_EQ(test::slurp(h.handed_dir / picture.path), png);
  EXPECT_EQ(h.desk().handing().attachments()[1].name, "elsewhere.txt");
  EXPECT_TRUE(stdfs::exists(copied)) << "a file copied in another program stays where it is";
  EXPECT_TRUE(stdfs::exists(other));
  std::vector<std::string> left;
  for (const auto& entry : stdfs::directory_iterator(*folder)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"Pasted image 00.00.00.png"});
  stdfs::remove(other);

  // A picture that cannot be read from the clipboard is said, not lost silently.
  h.desk().hand_pasted({PastedPicture{"png", [] { return std::string(); }}}, {});
  h.settle();
  EXPECT_TRUE(contains(h.notes(), "could not be read from the clipboard"));
}

TEST(DeskHanding, WithoutASessionFilesAreListedAndRefusalsGoToTheNotice) {
  Handing h(false);
  const stdfs::path notes = h.host.work.write("notes.txt", "plain words");
  std::vector<std::string> dropped{notes.string()};
  for (int i = 0; i < 5; ++i) dropped.push_back(h.host.work.mkdir("folder" + std::to_string(i)).string());
  h.desk().hand_files(dropped);
  h.settle();
  EXPECT_EQ(h.desk().handing().attachments().size(), 1u);
  ASSERT_TRUE(h.desk().notice.has_value());
  EXPECT_EQ(*h.desk().notice,
            "not handed: folder0 is a folder; share it instead (Settings › Folders)\n"
            "not handed: folder1 is a folder; share it instead (Settings › Folders)\n"
            "not handed: folder2 is a folder; share it instead (Settings › Folders)\n"
            "and 2 more not handed");
}

TEST(DeskHanding, AMessageIsNeverLost) {
  Handing h(true, false);
  const stdfs::path notes = h.host.work.write("notes.txt", "plain words");
  h.desk().hand_files({notes.string()});
  h.settle();
  ASSERT_EQ(h.desk().handing().attachments().size(), 1u);

  // No thread yet: the text and the file stay for the owner to send again.
  ui::set_input_text(*h.desk().composer, "/quit this is about the file");
  h.host.frame();
  h.host.click("send-btn");
  EXPECT_EQ(h.desk().composer->text(), "/quit this is about the file");
  EXPECT_EQ(h.desk().handing().attachments().size(), 1u);
  ASSERT_TRUE(h.desk().notice.has_value());
  EXPECT_NE(h.desk().notice->find("kept"), std::string::npos) << *h.desk().notice;

  // With a thread, a text beginning with "/" that carries files is a message, never a command.
  plane::Thread t;
  t.id = 5;
  h.host.event(Event::Opened{t, "seat"}, [](App& app) { return app.chat.thread().has_value(); });
  h.host.click("send-btn");
  EXPECT_EQ(h.desk().composer->text(), "");
  EXPECT_TRUE(h.desk().handing().attachments().empty());
  EXPECT_FALSE(h.desk().notice.has_value());
  h.desk().poll();
  EXPECT_FALSE(h.desk().session->app().quit);
  ASSERT_TRUE(eventually(
      [&] {
        h.desk().poll();
        return !h.posted().empty();
      },
      10s));
  EXPECT_TRUE(h.posted().back().starts_with("/quit this is about the file\n\n[I'm handing you a file"))
      << h.posted().back();

  // A text that begins with a path names no command: it stays in the composer beside the note.
  ui::set_input_text(*h.desk().composer, "/home/me/notes.txt what is in here?");
  h.host.frame();
  h.host.click("send-btn");
  EXPECT_EQ(h.desk().composer->text(), "/home/me/notes.txt what is in here?");
  const auto* last = h.desk().session->app().chat.items().back().as<chat::Item::Status>();
  ASSERT_NE(last, nullptr);
  EXPECT_NE(last->text.find("unknown command"), std::string::npos) << last->text;
}

TEST(DeskHanding, HandingSharesTheHandedFolderAgainAfterTheOwnerStoppedSharingIt) {
  Handing h;  // the session started without a "handed" share, as after "Stop sharing"
  ASSERT_TRUE(std::ranges::none_of(h.desk().session->app().roots, [](const Root& r) { return r.name == "handed"; }));
  h.desk().hand_files({h.host.work.write("notes.txt", "plain words").string()});
  h.settle();
  const auto stored = Config::load().roots;
  auto handed_root = std::ranges::find_if(stored, [](const Root& r) { return r.name == "handed"; });
  ASSERT_NE(handed_root, stored.end());
  EXPECT_EQ(handed_root->mode, config::Mode::Careful);
  EXPECT_EQ(stdfs::path(handed_root->path), h.handed_dir.path());
  const auto& running = h.desk().session->app().roots;
  EXPECT_EQ(std::ranges::count_if(running, [](const Root& r) { return r.name == "handed"; }), 1);

  // Refusals alone share nothing.
  Handing refused;
  refused.desk().hand_files({refused.host.work.mkdir("photos").string()});
  refused.settle();
  EXPECT_TRUE(std::ranges::none_of(Config::load().roots, [](const Root& r) { return r.name == "handed"; }));
}

// "Stop sharing" on the handed folder after a drop whose copies are still being made: the drop's result
// does not share the folder again behind the owner's click; a hand-over after the stop does.
TEST(DeskHanding, StopSharingAfterADropHoldsWhenItsCopiesArrive) {
  Handing h(false);
  h.host.connect_to(h.service, {Root{"handed", h.handed_dir.path().string(), "careful"}});
  auto handed_shares = [&] {
    return std::ranges::count_if(h.desk().session->app().roots, [](const Root& r) { return r.name == "handed"; });
  };
  h.desk().hand_files({h.host.work.write("notes.txt", "plain words").string()});
  h.desk().unshare_folder("handed");  // before the poll takes the job's result
  ASSERT_EQ(handed_shares(), 0);
  h.settle();
  EXPECT_EQ(h.attached().size(), 1u);  // the copy is made and listed all the same
  EXPECT_EQ(handed_shares(), 0) << "the agent reaches the folder the owner stopped sharing";
  EXPECT_TRUE(std::ranges::none_of(h.desk().config.roots, [](const Root& r) { return r.name == "handed"; }));

  h.desk().hand_files({h.host.work.write("more.txt", "more words").string()});
  h.settle();
  EXPECT_EQ(handed_shares(), 1);
}

// The agent may rewrite a handed picture: a preview decodes at the chip's size, a 50-megapixel picture that
// would be decoded whole is refused, and a FIFO in its place is never waited on.
TEST(DeskHanding, ChipPreviewsDecodeSmallAndNeverWholeHugePictures) {
  Handing h;
  const stdfs::path picture = h.host.work.write("shot.png", tiny_png());
  h.desk().hand_files({picture.string()});
  h.settle();
  ASSERT_EQ(h.desk().handing().attachments().size(), 1u);
  const stdfs::path copy = h.handed_dir / h.desk().handing().attachments()[0].path;
  ui::ImageStore& store = ui::image_store();
  const QSize chip(72, 72);

  auto decoded = [&](const std::string& bytes) -> const QImage* {
    stdfs::remove(copy);
    {
      std::ofstream(copy, std::ios::binary) << bytes;
    }
    store.clear();
    (void)store.picture(copy, chip);
    store.wait_idle();
    return store.picture(copy, chip);
  };
  const QImage* photo = decoded(test::photo_png());
  ASSERT_NE(photo, nullptr) << "a picture that decodes at a smaller size is shown";
  EXPECT_LE(photo->width() * photo->height(), chip.width() * chip.height());
  // Pictures decoded whole for a 36-pixel chip: about 100 MB of pixels, then 200 MB.
  EXPECT_EQ(decoded(test::large_bmp()), nullptr) << "a format that cannot decode at a smaller size";
  EXPECT_EQ(decoded(test::big_bmp()), nullptr);
  EXPECT_EQ(decoded(test::big_png()), nullptr) << "a PNG the reader would decode whole";

  // A FIFO swapped in under the picture's name: reading its size must not wait for a writer.
  stdfs::remove(copy);
  ASSERT_EQ(::mkfifo(copy.c_str(), 0600), 0);
  store.clear();
  std::atomic<bool> done = false;
  std::thread reader([&] {
    (void)store.intrinsic(copy);
    done = true;
  });
  const bool returned = eventually([&] { return done.load(); });
  if (!returned) {
    const int fd = ::open(copy.c_str(), O_WRONLY | O_NONBLOCK);  // lets the blocked reader go
    if (fd >= 0) ::close(fd);
  }
  reader.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(store.failed(copy));
  h.host.frame();  // and the chip draws without it
  EXPECT_TRUE(h.host.has("chip-0"));
}

}  // namespace
}  // namespace parvisel::shell
