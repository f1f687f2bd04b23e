// Desktop notifications through the platform's own mechanism: on Linux the freedesktop
// notification service on the session bus when one runs (or can be started), otherwise the
// tray icon's balloon; on Windows the tray icon's balloon, which the system shows as a toast.
// Clicking a notification calls `on_clicked` with the key it was shown with. UI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>

#ifndef _WIN32
#include <QDBusConnection>
#endif

class QSystemTrayIcon;

namespace halvik::desktop {

class DesktopNotifier : public QObject {
  Q_OBJECT

 public:
  enum class Mechanism { NONE, SERVICE, BALLOON };

  // `tray` shows the balloons; it must outlive the notifier (its owner holds both).
  explicit DesktopNotifier(QSystemTrayIcon* tray, QObject* parent = nullptr);

#ifndef _WIN32
  // The bus whose notification service is asked; the session bus unless a test gives its own.
  void use_bus(const QDBusConnection& bus);
#endif

  // Shows `heading` and `body`; `key` comes back through on_clicked when it is clicked (an
  // empty key: a notice that opens nothing). Returns how it was shown.
  Mechanism show(const QString& heading, const QString& body, const QString& key);

  std::function<void(const QString& key)> on_clicked;

 private Q_SLOTS:
  void action_invoked(uint id, const QString& action);
  void notification_closed(uint id, uint reason);

 private:
  bool service_available();

  QPointer<QSystemTrayIcon> tray_;
  QString balloon_key_;
#ifndef _WIN32
  std::optional<QDBusConnection> bus_;
  bool listening_ = false;
  // What each shown notification opens, by the service's identifier.
  std::map<uint, QString> keys_;
#endif
};

}  // namespace halvik::desktop
