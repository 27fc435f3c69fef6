// The status-bar item: its picture, its menu and texts, and when the application makes none.
#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <gtest/gtest.h>

#include "desktop/shell/tray.hpp"
#include "desktop/shell/tray_icon.hpp"
#include "tests/support/env_guard.hpp"

namespace parvisel::shell {
namespace {

TEST(TrayIcon, RingAndDotInTheAccentOfEachPalette) {
  for (const Palette& palette : kPalettes) {
    const QImage image = tray_icon(palette);
    ASSERT_EQ(image.size(), QSize(36, 36));
    EXPECT_EQ(qAlpha(image.pixel(17, 17)), 255) << palette.name;  // the dot
    EXPECT_EQ(qAlpha(image.pixel(17, 4)), 255) << palette.name;   // on the ring
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << palette.name;
    EXPECT_EQ(qAlpha(image.pixel(17, 10)), 0) << palette.name;  // between ring and dot
    const QColor accent = palette.color(slot::kAccent);
    EXPECT_EQ(QColor(image.pixel(17, 17)).rgb(), accent.rgb()) << palette.name;
  }
}

TEST(TrayIcon, AWaitingCountIsDrawnOnADiscInTheCorner) {
  const Palette& palette = kPalettes[0];
  const QImage none = tray_icon(palette, 0);
  const QImage three = tray_icon(palette, 3);
  EXPECT_EQ(qAlpha(none.pixel(34, 34)), 0);
  EXPECT_EQ(qAlpha(three.pixel(34, 27)), 255);
  EXPECT_NE(three, tray_icon(palette, 4));
  EXPECT_EQ(three.pixel(5, 17), none.pixel(5, 17));  // the ring's left side stays
}

TEST(Tray, NoItemOffscreenOrWhileSnapshotting) {
  // The test platform has no status area; PARVISEL_SNAPSHOT, empty included, says no on any platform.
  EXPECT_FALSE(tray_wanted());
  test::EnvGuard snapshot("PARVISEL_SNAPSHOT", "");
  EXPECT_FALSE(tray_wanted());
  EXPECT_EQ(make_tray(kPalettes[0], {}), nullptr);
}

QStringList entries(const QMenu& menu) {
  QStringList out;
  for (const QAction* a : menu.actions())
    out << (a->isSeparator() ? QStringLiteral("--") : a->text() + (a->isEnabled() ? "" : " (off)"));
  return out;
}

TEST(Tray, MenuTextsAndClicks) {
  int wakes = 0;
  SystemTray tray(kPalettes[1], [&] { ++wakes; });
  EXPECT_EQ(entries(tray.menu()), (QStringList{"Not connected (off)", "--", "Open Parvisel", "Pause lending (off)",
                                               "Settings\u2026", "--", "Quit Parvisel"}));
  EXPECT_EQ(tray.tooltip(), "Parvisel");

  tray.show_texts({"Lent to Ada", "Pause lending", 2});
  EXPECT_EQ(entries(tray.menu())[0], "Lent to Ada (off)");
  EXPECT_EQ(entries(tray.menu())[3], "Pause lending");
  EXPECT_EQ(tray.tooltip(), "Parvisel: 2 waiting for you");
  tray.show_texts({"Paused: nothing passes", "Resume lending", 1});
  EXPECT_EQ(entries(tray.menu())[3], "Resume lending");
  EXPECT_EQ(tray.tooltip(), "Parvisel: 1 waiting for you");
  tray.show_texts({"Not connected", "", 0});
  EXPECT_EQ(entries(tray.menu())[3], "Pause lending (off)");
  EXPECT_EQ(tray.tooltip(), "Parvisel");

  // Clicks are kept in order until the poll takes them, each waking it.
  const auto actions = tray.menu().actions();
  actions[6]->trigger();  // Quit
  actions[2]->trigger();  // Open
  actions[4]->trigger();  // Settings
  EXPECT_EQ(wakes, 3);
  EXPECT_EQ(tray.take_commands(), (std::vector{TrayCommand::Quit, TrayCommand::Open, TrayCommand::Settings}));
  EXPECT_TRUE(tray.take_commands().empty());
  // A click on the item itself opens the window.
  emit const_cast<QSystemTrayIcon&>(tray.icon()).activated(QSystemTrayIcon::Trigger);
  EXPECT_EQ(tray.take_commands(), std::vector{TrayCommand::Open});
}

TEST(Tray, TheIconFollowsTheCountAndThePalette) {
  SystemTray tray(kPalettes[0], {});
  const QImage before = tray.icon().icon().pixmap(36, 36).toImage();
  tray.show_texts({"Lent to Ada", "Pause lending", 5});
  const QImage counted = tray.icon().icon().pixmap(36, 36).toImage();
  EXPECT_NE(before, counted);
  tray.set_palette(kPalettes[1]);
  EXPECT_NE(counted, tray.icon().icon().pixmap(36, 36).toImage());
  EXPECT_EQ(tray.icon().icon().pixmap(36, 36).toImage(), QPixmap::fromImage(tray_icon(kPalettes[1], 5)).toImage());
}

}  // namespace
}  // namespace parvisel::shell
