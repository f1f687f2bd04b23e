#include "halvik/desktop/desktop_notifier.h"

#include <QSystemTrayIcon>

#include "halvik/desktop/metrics.h"

#ifndef _WIN32
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#endif

namespace halvik::desktop {

namespace {

#ifndef _WIN32
const QString SERVICE = QStringLiteral("org.freedesktop.Notifications");
const QString PATH = QStringLiteral("/org/freedesktop/Notifications");
const QString INTERFACE = QStringLiteral("org.freedesktop.Notifications");
// The action a click on the notification's body invokes.
const QString DEFAULT_ACTION = QStringLiteral("default");
// Notifications dismissed without a click are never reported as such by every service.
constexpr std::size_t KEPT_KEYS = 64;
#endif

}  // namespace

DesktopNotifier::DesktopNotifier(QSystemTrayIcon* tray, QObject* parent)
    : QObject(parent), tray_(tray) {
  if (tray_)
    connect(tray_, &QSystemTrayIcon::messageClicked, this, [this] {
      if (on_clicked && !balloon_key_.isEmpty()) on_clicked(balloon_key_);
    });
}

#ifndef _WIN32
void DesktopNotifier::use_bus(const QDBusConnection& bus) {
  bus_ = bus;
  listening_ = false;
  keys_.clear();
}
#endif

bool DesktopNotifier::service_available() {
#ifdef _WIN32
  return false;
#else
  if (!bus_) bus_ = QDBusConnection::sessionBus();
  if (!bus_->isConnected()) return false;
  QDBusConnectionInterface* names = bus_->interface();
  if (!names) return false;
  if (!names->isServiceRegistered(SERVICE).value() &&
      !names->activatableServiceNames().value().contains(SERVICE))
    return false;
  if (!listening_) {
    listening_ = bus_->connect(SERVICE, PATH, INTERFACE, QStringLiteral("ActionInvoked"), this,
                               SLOT(action_invoked(uint, QString))) &&
                 bus_->connect(SERVICE, PATH, INTERFACE, QStringLiteral("NotificationClosed"), this,
                               SLOT(notification_closed(uint, uint)));
  }
  return listening_;
#endif
}

DesktopNotifier::Mechanism DesktopNotifier::show(const QString& heading, const QString& body,
                                                 const QString& key) {
#ifndef _WIN32
  if (service_available()) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("Notify"));
    const QStringList actions =
        key.isEmpty() ? QStringList() : QStringList{DEFAULT_ACTION, QStringLiteral("Открыть")};
    call << QStringLiteral("Halvik") << 0u << QStringLiteral("dialog-information") << heading
         << body << actions << QVariantMap{} << metrics::NOTIFICATION_MS;
    // Asked without waiting: the service answers with the notification's number, which
    // a click names.
    auto* watcher = new QDBusPendingCallWatcher(bus_->asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, key](QDBusPendingCallWatcher* done) {
              const QDBusPendingReply<uint> reply = *done;
              if (!reply.isError() && !key.isEmpty()) {
                keys_[reply.value()] = key;
                // The service numbers upwards: the oldest go first.
                while (keys_.size() > KEPT_KEYS) keys_.erase(keys_.begin());
              }
              done->deleteLater();
            });
    return Mechanism::SERVICE;
  }
#endif
  if (!tray_ || !tray_->isVisible()) return Mechanism::NONE;
  balloon_key_ = key;
  tray_->showMessage(heading, body, tray_->icon(), metrics::NOTIFICATION_MS);
  return Mechanism::BALLOON;
}

void DesktopNotifier::action_invoked(uint id, const QString& action) {
#ifndef _WIN32
  auto it = keys_.find(id);
  if (it == keys_.end() || action != DEFAULT_ACTION) return;
  const QString key = it->second;
  keys_.erase(it);
  if (on_clicked) on_clicked(key);
#else
  (void)id;
  (void)action;
#endif
}

void DesktopNotifier::notification_closed(uint id, uint reason) {
  (void)reason;
#ifndef _WIN32
  // A click closes the notification too, before or after its action comes (as the service
  // sends them): one dismissed by the user stays until a click's action or the cap.
  if (reason != 2) keys_.erase(id);
#else
  (void)id;
#endif
}

}  // namespace halvik::desktop
