#pragma once
// The native context menu: Qt's own menu, opened with QMenu::popup so the caller returns at once and
// no nested event loop runs handlers under a tree that is being rebuilt. Main thread only.
#include <QMenu>
#include <QPoint>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

namespace parvisel::ui {

struct MenuItem {
  std::string label;          // an empty label makes a separator
  std::function<void()> run;  // runs once when the item is chosen
  bool enabled = true;
};

// Opens the menu at a global position and returns it while it shows; it deletes itself once closed.
// Items should name what they act on by identity (a message's id), not by a row index that may have
// moved while the menu was open.
QMenu* popup_menu(QWidget* parent, QPoint global, const std::vector<MenuItem>& items);

}  // namespace parvisel::ui
