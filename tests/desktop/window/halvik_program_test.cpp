// The real halvik program on this test's private X display: its window, the automatic close,
// the start minimised to the tray, a second start while the first runs, and the crash report
// of a start that fails.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <optional>

#include "halvik/config/installed_layout.h"
#include "halvik/config/legal_documents.h"
#include "halvik/support/files.h"
#include "harness/tray_host.h"
#include "testing/testing.h"

namespace halvik::desktop {
namespace {

constexpr int WAIT_MS = 90000;  // a hang guard for a busy machine, not a speed check

QString run_xdotool(const QStringList& arguments) {
  QProcess xdotool;
  xdotool.start(QStringLiteral("xdotool"), arguments);
  if (!xdotool.waitForFinished(10000)) {
    xdotool.kill();
    xdotool.waitForFinished();
    ADD_FAILURE() << "xdotool did not answer (install 'xdotool')";
    return {};
  }
  return QString::fromUtf8(xdotool.readAllStandardOutput()).trimmed();
}

// The first window whose title matches `pattern`, once there is one.
std::optional<QString> window_named(const QString& pattern) {
  const QString found = run_xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                     QStringLiteral("--name"), pattern});
  if (found.isEmpty()) return std::nullopt;
  return found.split(QLatin1Char('\n')).first();
}

void press(const QString& window, const QStringList& keys) {
  run_xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
  QStringList arguments{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("80")};
  run_xdotool(arguments + keys);
}

QSize geometry(const QString& window) {
  const QString text = run_xdotool({QStringLiteral("getwindowgeometry"), window});
  const auto match = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(text);
  if (!match.hasMatch()) return {};
  return {match.captured(1).toInt(), match.captured(2).toInt()};
}

// One run of the program on a data folder of the test.
class Program {
 public:
  Program(const std::filesystem::path& data, const std::filesystem::path& runtime,
          const QString& autoclose, const QStringList& arguments = {}) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HALVIK_DATA_DIR"), QString::fromStdString(data.string()));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.string()));
    environment.insert(QStringLiteral("HALVIK_GUI_AUTOCLOSE_MS"), autoclose);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("HALVIK_WINDOW_SUFFIX"));
    // Qt keeps a buffer of libdbus to the end of the process, as in this test binary.
    const std::filesystem::path suppressions = runtime.parent_path() / "lsan.supp";
    files::write_file_atomic(suppressions, "leak:libdbus-1.so\n");
    environment.insert(
        QStringLiteral("LSAN_OPTIONS"),
        QStringLiteral("suppressions=") + QString::fromStdString(suppressions.string()));
    process_.setProcessEnvironment(environment);
    process_.setProcessChannelMode(QProcess::ForwardedChannels);
    process_.start(QStringLiteral(HALVIK_PROGRAM), arguments);
  }
  ~Program() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished();
    }
  }

  bool running() const { return process_.state() == QProcess::Running; }
  // The exit status, once the program has ended by itself.
  std::optional<int> finished() {
    if (!process_.waitForFinished(WAIT_MS) || process_.exitStatus() != QProcess::NormalExit)
      return std::nullopt;
    return process_.exitCode();
  }

 private:
  QProcess process_;
};

class HalvikProgram : public ::testing::Test {
 protected:
  HalvikProgram() {
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    // The documents are accepted beforehand, as at any start after the first.
    const config::DesktopPaths paths =
        config::prepare_installed_layout(halvik::testing::source_dir() / "installer", data_.path(),
                                         false)
            .paths;
    config::LegalAcceptanceStore(paths.consent_file())
        .accept(config::bundled_legal_document(), "test");
  }

  // Waits for the main window. An acceptance store that keeps nothing between runs asks
  // again: the tutor's keys answer it (tick the box, then "Принять и продолжить").
  std::optional<QString> main_window() {
    bool accepted = false;
    std::optional<QString> window;
    (void)QTest::qWaitFor(
        [&] {
          window = window_named(QStringLiteral("^Halvik - бот для репетитора$"));
          if (window) return true;
          if (auto dialog = window_named(QStringLiteral("^Halvik - перед началом работы$"));
              dialog && !accepted) {
            // Keys go to it once it has the focus, not after a guessed pause.
            run_xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), *dialog});
            (void)QTest::qWaitFor(
                [&] { return run_xdotool({QStringLiteral("getactivewindow")}) == *dialog; }, 10000);
            press(*dialog, {QStringLiteral("shift+Tab"), QStringLiteral("shift+Tab"),
                            QStringLiteral("space"), QStringLiteral("Tab"), QStringLiteral("Tab"),
                            QStringLiteral("space")});
            accepted = true;
          }
          return false;
        },
        WAIT_MS);
    return window;
  }

  halvik::testing::TempDir data_;
  halvik::testing::TempDir runtime_root_;
  std::filesystem::path runtime_ = runtime_root_ / "xdg";
};

TEST_F(HalvikProgram, OpensIts1120By820WindowAndClosesWhenAsked) {
  Program program(data_.path(), runtime_, QStringLiteral("4000"));
  const std::optional<QString> window = main_window();
  ASSERT_TRUE(window) << "the main window did not open";
  EXPECT_EQ(geometry(*window), QSize(1120, 820));
  EXPECT_EQ(program.finished(), 0);
  EXPECT_FALSE(std::filesystem::exists(data_ / "runtime" / "gui_crash.log"));
  // The feed's lines reached the technical log before the program ended.
  const std::string log = files::read_file(data_ / "runtime" / "gui.log");
  EXPECT_NE(log.find("GUI запущен. Настройки загружены."), std::string::npos) << log;
}

// As the start with the system runs it: the window stays in the tray for the program's whole
// life, and the time given still ends the program.
TEST_F(HalvikProgram, StartedMinimisedItStaysInTheTrayAndStillEndsWhenAsked) {
  testing::TrayHost tray;
  Program program(data_.path(), runtime_, QStringLiteral("6000"), {QStringLiteral("--minimized")});
  bool shown = false;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        shown = shown || window_named(QStringLiteral("^Halvik - бот для репетитора$"));
        return !program.running();
      },
      WAIT_MS));
  EXPECT_FALSE(shown);
  EXPECT_EQ(program.finished(), 0);
  const std::string log = files::read_file(data_ / "runtime" / "gui.log");
  EXPECT_NE(log.find("GUI запущен. Настройки загружены."), std::string::npos) << log;
}

TEST_F(HalvikProgram, ASecondStartShowsTheMessageAndLeavesTheFirstRunning) {
  Program first(data_.path(), runtime_, QStringLiteral("120000"));
  ASSERT_TRUE(main_window()) << "the first window did not open";
  Program second(data_.path(), runtime_, QStringLiteral("120000"));
  std::optional<QString> message;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (message = window_named(QStringLiteral("^Halvik уже работает$"))).has_value(); },
      WAIT_MS));
  press(*message, {QStringLiteral("Return")});
  EXPECT_EQ(second.finished(), 0);
  EXPECT_TRUE(first.running());
  EXPECT_TRUE(window_named(QStringLiteral("^Halvik - бот для репетитора$")));
}

TEST_F(HalvikProgram, AFailedStartLeavesTheCrashReportAndSaysSo) {
  Program program(data_.path(), runtime_, QStringLiteral("soon"));
  std::optional<QString> box;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return (box = window_named(QStringLiteral("^Halvik$"))).has_value(); }, WAIT_MS));
  const std::filesystem::path report = data_ / "runtime" / "gui_crash.log";
  ASSERT_TRUE(std::filesystem::exists(report));
  const std::string text = files::read_file(report);
  EXPECT_NE(text.find("autoclose_milliseconds"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(
      "ValueError: HALVIK_GUI_AUTOCLOSE_MS is not a whole number of milliseconds: 'soon'\n"))
      << text;
  EXPECT_FALSE(window_named(QStringLiteral("^Halvik - бот для репетитора$")));
  press(*box, {QStringLiteral("Return")});
  EXPECT_EQ(program.finished(), 1);
}

}  // namespace
}  // namespace halvik::desktop
