// The program's icon in the tray: its menu (open the window, start, stop, the current mode,
// quit), a tooltip with the status and the next check, and the desktop notifications of
// suitable cards. It shows the controller's monitor record and hands the menu to the
// controller; the window says what opening and quitting do. UI thread only.
#pragma once

#include <QIcon>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>
#include <array>
#include <functional>

#include "halvik/desktop/controller/window_controller.h"
#include "halvik/desktop/desktop_notifier.h"

class QAction;

namespace halvik::desktop {

class TrayIcon : public QObject {
 public:
  // Shows the icon at once. `open_window` and `quit` run on "Открыть окно" (and a click on the
  // icon) and on "Выход".
  TrayIcon(WindowController& controller, const QIcon& icon, std::function<void()> open_window,
           std::function<void()> quit, QObject* parent = nullptr);
  ~TrayIcon() override;

  QSystemTrayIcon& icon() { return icon_; }
  QMenu& menu() { return menu_; }
  DesktopNotifier& notifier() { return notifier_; }

  struct Actions {
    QAction* open = nullptr;
    QAction* start = nullptr;
    QAction* stop = nullptr;
    QMenu* modes = nullptr;          // titled with the current mode
    std::array<QAction*, 3> mode{};  // Транслятор, Ручной, Автомат
    QAction* quit = nullptr;
  };
  const Actions& actions() const { return actions_; }

 private:
  void update_tooltip();

  WindowController& controller_;
  QMenu menu_;
  QSystemTrayIcon icon_;
  DesktopNotifier notifier_;
  Actions actions_;
};

}  // namespace halvik::desktop
