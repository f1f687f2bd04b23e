// The halvik program: the tutor's window.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "halvik/app/launcher.h"
#include "halvik/desktop/controller/background_threads.h"
#include "halvik/platform/start_with_system.h"
#include "halvik/support/errors.h"

namespace {

// An exception must not unwind through Qt's event loop: a handler that fails is reported and
// the window goes on.
class HalvikApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (...) {
      std::fprintf(stderr, "Halvik: an event handler failed: %s\n",
                   halvik::describe_current_exception().c_str());
      return false;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  HalvikApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Halvik"));
  // Qt has taken its own options out; what is left is ours.
  bool demo = false;
  bool minimized = false;
  const QStringList arguments = QApplication::arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == QStringLiteral("--demo")) {
      demo = true;
    } else if (arguments[i] == QString::fromLatin1(halvik::platform::START_MINIMIZED_ARGUMENT)) {
      minimized = true;
    } else if (arguments[i] == QStringLiteral("--help") || arguments[i] == QStringLiteral("-h")) {
      std::printf(
          "Usage: halvik [--demo] [--minimized]\n"
          "  --demo       try Halvik on local stand-ins of Profi and Telegram, with a data\n"
          "               directory of its own\n"
          "  --minimized  start in the tray (as the start with the system does)\n");
      return 0;
    } else {
      std::fprintf(stderr, "halvik: unknown argument '%s'\nUsage: halvik [--demo] [--minimized]\n",
                   arguments[i].toLocal8Bit().constData());
      return 2;
    }
  }
  const int status = halvik::app::launch_desktop(demo, minimized);
  // The window is gone and every worker was asked to end; they notice within three seconds
  // unless a browser or network step holds them. Such a thread is not waited for, and the
  // program's static objects must stay for it: the process ends without destroying them.
  if (!halvik::desktop::wait_for_background_threads(std::chrono::seconds(3))) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
