#include "halvik/desktop/tray.h"

#include <QAction>
#include <QActionGroup>
#include <QPointer>

#include "halvik/desktop/controller/monitor_texts.h"
#include "halvik/desktop/controller/tray_texts.h"
#include "halvik/desktop/window_services.h"

namespace halvik::desktop {

namespace t = texts::tray;
using domain::RunMode;

namespace {

constexpr RunMode MODES[] = {RunMode::NOTIFY, RunMode::MANUAL, RunMode::AUTO};
constexpr std::string_view MODE_LABELS[] = {texts::monitor::MODE_NOTIFY,
                                            texts::monitor::MODE_MANUAL, texts::monitor::MODE_AUTO};

}  // namespace

TrayIcon::TrayIcon(WindowController& controller, const QIcon& icon,
                   std::function<void()> open_window, std::function<void()> quit, QObject* parent)
    : QObject(parent), controller_(controller), icon_(icon), notifier_(&icon_) {
  WindowController& c = controller_;
  Actions& a = actions_;
  a.open = menu_.addAction(q(t::OPEN));
  menu_.addSeparator();
  a.start = menu_.addAction(q(t::START));
  a.stop = menu_.addAction(q(t::STOP));
  a.modes = menu_.addMenu(QString());
  auto* group = new QActionGroup(a.modes);
  for (std::size_t i = 0; i < std::size(MODES); ++i) {
    a.mode[i] = a.modes->addAction(q(MODE_LABELS[i]));
    a.mode[i]->setCheckable(true);
    group->addAction(a.mode[i]);
    connect(a.mode[i], &QAction::triggered, this,
            [&c, mode = MODES[i]] { c.guarded(t::MODE, [&c, mode] { c.select_mode(mode); }); });
  }
  menu_.addSeparator();
  a.quit = menu_.addAction(q(t::QUIT));
  icon_.setContextMenu(&menu_);

  connect(a.open, &QAction::triggered, this, open_window);
  connect(a.quit, &QAction::triggered, this, quit);
  connect(a.start, &QAction::triggered, this,
          [&c] { c.guarded(t::START, [&c] { c.start_monitoring(); }); });
  connect(a.stop, &QAction::triggered, this,
          [&c] { c.guarded(t::STOP, [&c] { c.stop_monitoring(); }); });
  connect(&icon_, &QSystemTrayIcon::activated, this,
          [open_window](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
              open_window();
          });

  MonitorDisplay& monitor = c.monitor();
  QPointer<QAction> start(a.start), stop(a.stop);
  monitor.start_enabled.watch([start](const bool& on) {
    if (start) start->setEnabled(on);
  });
  monitor.stop_enabled.watch([stop](const bool& on) {
    if (stop) stop->setEnabled(on);
  });
  QPointer<TrayIcon> self(this);
  monitor.mode.watch([self](const RunMode& mode) {
    if (!self) return;
    for (std::size_t i = 0; i < std::size(MODES); ++i) {
      self->actions_.mode[i]->setChecked(MODES[i] == mode);
      if (MODES[i] == mode) self->actions_.modes->setTitle(q(t::MODE) + q(MODE_LABELS[i]));
    }
  });
  monitor.status.watch([self](const std::string&) {
    if (self) self->update_tooltip();
  });
  monitor.next_check.watch([self](const std::string&) {
    if (self) self->update_tooltip();
  });
  icon_.show();
}

TrayIcon::~TrayIcon() {
  icon_.hide();
}

void TrayIcon::update_tooltip() {
  const MonitorDisplay& monitor = controller_.monitor();
  icon_.setToolTip(QStringLiteral("Halvik · ") + q(monitor.status.get()) + QStringLiteral("\n") +
                   q(t::TOOLTIP_NEXT) + q(monitor.next_check.get()));
}

}  // namespace halvik::desktop
