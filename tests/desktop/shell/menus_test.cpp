// The menu bar: its items dispatch the same actions as the keys, and Edit reaches the focused text input.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/shell/launch.hpp"
#include "desktop/shell/menus.hpp"
#include "desktop/ui/text_input.hpp"

namespace parvisel::shell {
namespace {

// The drawn content under a menu bar, with one input; the root records the actions it is sent.
struct MenuHost {
  MenuHost() {
    window = new ui::Window([this] {
      ui::Element root = ui::div().id("root").flex_col().padding(ui::px(10));
      root.add_child(ui::text_input(*input, {.on_paste =
                                                 [this](const QMimeData& m) {
                                                   pastes.push_back(m.hasImage() ? "image" : "text");
                                                   return m.hasImage();
                                                 }})
                         .id("field")
                         .h(ui::px(30)));
      for (const auto& k : application_key_bindings()) {
        root = std::move(root).on_action(k.action, [this, a = k.action] { actions.push_back(a); });
      }
      root = std::move(root).on_action("parvisel::CheckUpdates",
                                       [this] { actions.push_back("parvisel::CheckUpdates"); });
      return root;
    });
    input = std::make_unique<ui::Input>(*window);
    frame.setCentralWidget(window);
    install_menus(*frame.menuBar(), *window);
    frame.resize(500, 300);
    frame.show();
    window->frame_now();
  }
  ~MenuHost() { input.reset(); }

  // The item whose text starts with `text` in the menu named `menu`.
  QAction* item(const QString& menu, const QString& text) {
    for (QAction* m : frame.menuBar()->actions()) {
      if (m->text() != menu || !m->menu()) continue;
      for (QAction* a : m->menu()->actions()) {
        if (a->text().section('\t', 0, 0) == text) return a;
      }
    }
    ADD_FAILURE() << "no item " << text.toStdString() << " in " << menu.toStdString();
    return nullptr;
  }
  void trigger(const QString& menu, const QString& text) {
    if (QAction* a = item(menu, text)) a->trigger();
  }

  QMainWindow frame;
  ui::Window* window = nullptr;
  std::unique_ptr<ui::Input> input;
  std::vector<std::string> actions;
  std::vector<std::string> pastes;
};

TEST(Menus, ItemsDispatchTheActionsTheirKeysDo) {
  MenuHost host;
  std::vector<QString> names;
  for (QAction* m : host.frame.menuBar()->actions()) names.push_back(m->text());
  EXPECT_EQ(names, (std::vector<QString>{"Parvisel", "Edit", "View"}));

  const std::vector<std::pair<QString, QString>> items = {{"Parvisel", "Check for Updates…"}, {"Parvisel", "Settings…"},
                                                          {"Parvisel", "Quit Parvisel"},      {"View", "Bigger Text"},
                                                          {"View", "Smaller Text"},           {"View", "Actual Size"}};
  for (const auto& [menu, text] : items) host.trigger(menu, text);
  EXPECT_EQ(host.actions,
            (std::vector<std::string>{"parvisel::CheckUpdates", "parvisel::OpenSettings", "parvisel::Quit",
                                      "parvisel::TextBigger", "parvisel::TextSmaller", "parvisel::TextActual"}));
  // The keys are shown, not bound twice: a key press dispatches once, through the window.
  EXPECT_TRUE(host.item("View", "Bigger Text")->shortcut().isEmpty());
  EXPECT_EQ(host.item("View", "Bigger Text")->text().section('\t', 1), "Ctrl+=");
}

TEST(Menus, EditReachesTheFocusedInputAndPastesThroughItsHook) {
  MenuHost host;
  host.input->focus();
  QApplication::processEvents();
  QLineEdit& edit = *host.input->widget();
  ASSERT_EQ(QApplication::focusWidget(), &edit);

  QTest::keyClicks(&edit, "hello");
  host.trigger("Edit", "Select All");
  EXPECT_EQ(edit.selectedText(), "hello");
  host.trigger("Edit", "Cut");
  EXPECT_EQ(edit.text(), "");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "hello");
  host.trigger("Edit", "Undo");
  EXPECT_EQ(edit.text(), "hello");
  host.trigger("Edit", "Redo");
  EXPECT_EQ(edit.text(), "");

  // Paste goes through the input's paste hook: a picture is handed, not typed.
  QGuiApplication::clipboard()->setText("pasted");
  host.trigger("Edit", "Paste");
  EXPECT_EQ(edit.text(), "pasted");
  QImage picture(4, 4, QImage::Format_RGB32);
  picture.fill(Qt::red);
  QGuiApplication::clipboard()->setImage(picture);
  host.trigger("Edit", "Paste");
  EXPECT_EQ(host.pastes, (std::vector<std::string>{"text", "image"}));
  EXPECT_EQ(edit.text(), "pasted");

  // With no input focused, the commands reach nothing but Copy, which goes to the window's own copy.
  edit.clearFocus();
  host.frame.setFocus();
  QApplication::processEvents();
  EXPECT_FALSE(edit_command(*host.window, "paste"));
  EXPECT_EQ(edit.text(), "pasted");
}

}  // namespace
}  // namespace parvisel::shell
