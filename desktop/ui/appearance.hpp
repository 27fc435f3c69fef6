#pragma once
// The platform's light or dark appearance and the observers of one window (appearance, activation,
// visibility, bounds). Qt 6.4 has no colour-scheme API: the appearance is inferred from the lightness of
// the application palette's window colour, which the platform theme sets (the views' own colours are
// applied per widget class and leave it alone).
#include <QObject>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>

namespace parvisel::ui {

enum class Appearance { Light, Dark };

Appearance platform_appearance();

class WindowObservers : public QObject {
 public:
  // Watches window; the callbacks run on the UI thread.
  explicit WindowObservers(QWidget* window);

  // Replaces where the appearance is read from (tests); the default is platform_appearance().
  void set_appearance_source(std::function<Appearance()> source) { source_ = std::move(source); }
  // Re-reads the appearance and reports it when it changed.
  void check_appearance();
  Appearance appearance() const { return last_; }

  std::function<void(Appearance)> on_appearance;
  std::function<void(bool active)> on_activation;
  // Shown and not minimised, reported on each show, hide and minimise or restore.
  std::function<void(bool visible)> on_visibility;
  std::function<void(QRect bounds)> on_bounds;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  std::function<Appearance()> source_;
  Appearance last_;
};

}  // namespace parvisel::ui
