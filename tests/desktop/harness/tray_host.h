// A tray host on the test's X display: trayer, an XEmbed tray as a panel's notification area
// is. Construction waits until the display has a tray and throws when none comes (the tests
// that need it never skip).
#pragma once

#include <QProcess>

namespace halvik::desktop::testing {

class TrayHost {
 public:
  TrayHost();
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

 private:
  QProcess process_;
};

// Ends a process the test started: asked first, killed when it does not listen.
void stop_process(QProcess& process);

}  // namespace halvik::desktop::testing
