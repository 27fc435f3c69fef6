/*
 * Builds a Qt menu from a list of items, shows it and returns without waiting for a choice.
 */
#include "desktop/ui/context_menu.hpp"

#include <QAction>

namespace parvisel::ui {

QMenu* popup_menu(QWidget* parent, QPoint global, const std::vector<MenuItem>& items) {
  auto* menu = new QMenu(parent);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const auto& item : items) {
    if (item.label.empty()) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromStdString(item.label));
    action->setEnabled(item.enabled);
    // The lambda owns a copy of run, so items may be gone when the choice comes.
    if (item.run) QObject::connect(action, &QAction::triggered, menu, [run = item.run] { run(); });
  }
  menu->popup(global);
  return menu;
}

}  // namespace parvisel::ui
