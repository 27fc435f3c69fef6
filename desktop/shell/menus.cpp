/*
 * Builds the window's menu bar and carries out what its items ask for. An item holds a string and
 * a guarded pointer to the window; triggering it either dispatches the string as an action on the
 * window or passes it to the edit commands, which work on the focused text input. The key texts
 * are labels only, so the bindings themselves have to exist elsewhere and agree with them.
 */
#include "desktop/shell/menus.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>

#include <string>
#include <utility>

namespace parvisel::shell {

namespace {

// The key is shown after a tab, which a menu draws as its shortcut column without binding it.
QString item_text(const char* text, const char* keys) {
  QString out = QString::fromUtf8(text);
  // Null or empty keys add no tab; "Quit Parvisel" with "Ctrl+Q" becomes "Quit Parvisel\tCtrl+Q".
  if (keys && *keys) out += '\t' + QString::fromUtf8(keys);
  return out;
}

void add_action_item(QMenu& menu, ui::Window& window, const char* text, const char* keys, std::string action) {
  QObject::connect(menu.addAction(item_text(text, keys)), &QAction::triggered,
                   [w = QPointer<ui::Window>(&window), action = std::move(action)] {
                     // The connection has no context object that would end it with the window, so
                     // the pointer, null once the window is destroyed, is checked here.
                     if (w) w->dispatch_action(action);
                   });
}

void add_edit_item(QMenu& menu, ui::Window& window, const char* text, const char* keys, std::string command) {
  QObject::connect(menu.addAction(item_text(text, keys)), &QAction::triggered,
                   [w = QPointer<ui::Window>(&window), command = std::move(command)] {
                     if (w) edit_command(*w, command);
                   });
}

}  // namespace

// True when the command was handed on, even if it changed nothing, such as an undo with no
// history. The words must match exactly; with an input focused, an unknown one gives false.
bool edit_command(ui::Window& window, std::string_view command) {
  auto* input = qobject_cast<QLineEdit*>(QApplication::focusWidget());
  // Focus is application-wide: an input in another window is left alone.
  if (input && window.isAncestorOf(input)) {
    if (command == "undo")
      input->undo();
    else if (command == "redo")
      input->redo();
    else if (command == "cut")
      input->cut();
    else if (command == "copy")
      input->copy();
    else if (command == "paste") {
      // Through the input's own key path, so a picture on the clipboard is handed like any other paste.
      QKeyEvent key(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
      // Delivered before the call returns, so the event can live on the stack.
      QCoreApplication::sendEvent(input, &key);
    } else if (command == "select all")
      input->selectAll();
    else
      return false;
    return true;
  }
  // Without a focused input only copy has a meaning, and the window's own action decides the
  // result.
  return command == "copy" && window.dispatch_action("copy");
}

void install_menus(QMenuBar& bar, ui::Window& window) {
  // The bar belongs to this window on every desktop, never a separate global one.
  bar.setNativeMenuBar(false);

  QMenu* app = bar.addMenu(QStringLiteral("Parvisel"));
  add_action_item(*app, window, "Check for Updates…", "", "parvisel::CheckUpdates");
  add_action_item(*app, window, "Settings…", "Ctrl+,", "parvisel::OpenSettings");
  app->addSeparator();
  add_action_item(*app, window, "Quit Parvisel", "Ctrl+Q", "parvisel::Quit");

  QMenu* edit = bar.addMenu(QStringLiteral("Edit"));
  add_edit_item(*edit, window, "Undo", "Ctrl+Z", "undo");
  add_edit_item(*edit, window, "Redo", "Ctrl+Shift+Z", "redo");
  edit->addSeparator();
  add_edit_item(*edit, window, "Cut", "Ctrl+X", "cut");
  add_edit_item(*edit, window, "Copy", "Ctrl+C", "copy");
  add_edit_item(*edit, window, "Paste", "Ctrl+V", "paste");
  add_edit_item(*edit, window, "Select All", "Ctrl+A", "select all");

  QMenu* view = bar.addMenu(QStringLiteral("View"));
  add_action_item(*view, window, "Bigger Text", "Ctrl+=", "parvisel::TextBigger");
  add_action_item(*view, window, "Smaller Text", "Ctrl+-", "parvisel::TextSmaller");
  add_action_item(*view, window, "Actual Size", "Ctrl+0", "parvisel::TextActual");
}

}  // namespace parvisel::shell
