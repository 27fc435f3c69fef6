// The folder picker through Qt's dialog, opened without a nested event loop.
#include "desktop/shell/folder_picker.hpp"

#include <QFile>
#include <QFileDialog>

#include <memory>
#include <utility>

namespace parvisel::shell {

bool open_folder_picker(QWidget* parent, std::function<void(std::optional<std::string>)> done) {
  auto* dialog = new QFileDialog(parent, QStringLiteral("Share"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setOption(QFileDialog::ShowDirsOnly);
  dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Share"));
  // Exactly one answer, whichever way the dialog ends.
  auto pending = std::make_shared<std::function<void(std::optional<std::string>)>>(std::move(done));
  QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [pending](const QString& folder) {
    if (auto answer = std::exchange(*pending, {})) answer(QFile::encodeName(folder).toStdString());
  });
  QObject::connect(dialog, &QDialog::finished, dialog, [pending](int) {
    if (auto answer = std::exchange(*pending, {})) answer(std::nullopt);
  });
  dialog->open();
  return true;
}

}  // namespace parvisel::shell
