// Figures of the window on a private X display, each next to its baseline from the same run:
//   1. start-up to the first painted frame, whole process, measured from outside: this
//      program started again as the window (the launcher's own steps: theme, controller,
//      window on a prepared data folder) against it started as a bare Qt window of the same
//      size; the parent's clock runs from the start of the process to its word that it painted;
//   2. peak resident memory of those two processes once painted;
//   3. the cost of one drain of 50 feed lines on the UI thread;
//   4. CPU used by the idle window while the Telegram command listener polls the local Bot API
//      stand-in (default 60 s; the first argument changes it), measured once the feed's
//      repaint after the drains is over;
//   5. the history tab's search over 50,000 recorded cards as the tutor types, on the UI
//      thread (the controller's query and count and the table's rebuild), beside the store's
//      own page and count of the same searches.
//
//   desktop_bench [IDLE_SECONDS]
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QProcess>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "halvik/adapters/stores/sqlite_card_history.h"
#include "halvik/config/legal_documents.h"
#include "halvik/demo/bot_api_stand_in.h"
#include "halvik/desktop/main_window.h"
#include "halvik/desktop/theme.h"
#include "halvik/platform/data_protection.h"
#include "halvik/platform/external_service_notices.h"
#include "halvik/support/files.h"
#include "halvik/support/json.h"
#include "testing/test_display.h"
#include "testing/testing.h"

namespace {

using namespace halvik;
using Clock = std::chrono::steady_clock;

// Quits `loop` once the widget has painted once.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !painted_) {
      painted_ = true;
      QTimer::singleShot(0, &loop_, &QEventLoop::quit);
    }
    return false;
  }
  void wait() {
    if (!painted_) loop_.exec();
  }

 private:
  bool painted_ = false;
  QEventLoop loop_;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * values.size()))];
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// VmHWM of this process, in MiB.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib / 1024;
    }
    std::getline(status, key);
  }
  return 0;
}

void run_loop_for(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(static_cast<int>(time.count()), &loop, &QEventLoop::quit);
  loop.exec();
}

// A data folder with the first-run files, the documents accepted and Telegram set up against
// `bot_api`, so the command listener polls from the first second.
struct Data {
  testing::TempDir dir;
  std::filesystem::path root = dir.path();
  config::InstalledLayout layout =
      config::prepare_installed_layout(testing::source_dir() / "installer", root, false);
  platform::KeyFileDataProtection protection{root / "keys" / "user.key"};

  Data() { prepare(); }
  // A folder that stays, for profiling one start by hand: desktop_bench --prepare DIR, then
  // valgrind --tool=callgrind desktop_bench --child window DIR.
  explicit Data(const std::filesystem::path& kept)
      : root(kept),
        layout(config::prepare_installed_layout(testing::source_dir() / "installer", root, false)),
        protection(root / "keys" / "user.key") {
    prepare();
  }

  void prepare() {
    protection.protect("first key");  // the key file exists before the child runs
    json::Json live = json::parse(files::read_file(layout.paths.live));
    live["telegram"] = {{"enabled", true},
                        {"bot_token", "4242:bench"},
                        {"allowed_chat_ids", json::Json::array({"500"})}};
    files::write_file_atomic(layout.paths.live, json::dump_indented(live));
    config::LegalAcceptanceStore(layout.paths.consent_file())
        .accept(config::bundled_legal_document(), "bench");
    platform::ExternalServiceNoticeStore notices(layout.paths.notices_file());
    notices.acknowledge("telegram");
    notices.acknowledge("profi");
  }

  desktop::WindowOptions options(const std::string& bot_api) {
    desktop::WindowOptions o;
    o.paths = layout.paths;
    o.protection = &protection;
    o.bot_api_base = bot_api;
    return o;
  }
};

// The child: paints the window on the data folder the parent prepared (or the bare window)
// once, says so with its peak memory, and ends. As the program does: the layout is prepared,
// the theme set, the controller and its window built, the window shown.
int child(int argc, char** argv, const std::string& what, const char* folder) {
  QApplication app(argc, argv);
  std::unique_ptr<platform::KeyFileDataProtection> protection;
  std::unique_ptr<desktop::WindowController> controller;
  desktop::MessageBoxDialogs dialogs;
  std::unique_ptr<QWidget> window;
  if (what == "window") {
    const config::InstalledLayout layout =
        config::prepare_installed_layout(testing::source_dir() / "installer", folder, false);
    protection = std::make_unique<platform::KeyFileDataProtection>(std::filesystem::path(folder) /
                                                                   "keys" / "user.key");
    desktop::configure_theme(app);
    desktop::WindowOptions options;
    options.paths = layout.paths;
    options.protection = protection.get();
    options.bot_api_base = "http://127.0.0.1:9";
    controller = std::make_unique<desktop::WindowController>(std::move(options));
    window = std::make_unique<desktop::HalvikDesktop>(*controller, dialogs);
  } else {
    window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Halvik"));
    window->resize(1120, 820);
    // The bare window with one line of text: what the font system alone costs.
    if (what == "text") new QLabel(QStringLiteral("Halvik - бот для репетитора"), window.get());
  }
  FirstPaint painted(window.get());
  window->show();
  painted.wait();
  std::printf("painted %.1f\n", peak_mib());
  std::fflush(stdout);
  if (controller) controller->close();
  return 0;
}

struct ChildRun {
  double ms = 0;
  double peak = 0;
};

ChildRun start_child(const QString& program, const QString& what) {
  // A data folder of the window's own for each start, prepared before the clock runs.
  Data data;
  QProcess process;
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const auto start = Clock::now();
  process.start(
      program, {QStringLiteral("--child"), what, QString::fromStdString(data.dir.path().string())});
  ChildRun run;
  while (process.waitForReadyRead(60000)) {
    const QString line = QString::fromUtf8(process.readLine()).trimmed();
    if (line.startsWith(QStringLiteral("painted "))) {
      run.ms = ms_since(start);
      run.peak = line.mid(8).toDouble();
      break;
    }
  }
  process.waitForFinished(60000);
  return run;
}

// Figure 5: CARDS cards recorded as a cycle records them, then the tab's searches timed.
void history_search(desktop::WindowController& controller, desktop::HalvikDesktop& window,
                    const config::DesktopPaths& paths) {
  constexpr int CARDS = 50000;
  const char* const subjects[] = {"Математика", "Физика",       "Английский язык",
                                  "Химия",      "Русский язык", "История"};
  const char* const words[] = {"подготовка", "к",         "ЕГЭ",     "ОГЭ", "ёлочные", "задачи",
                               "школьная",   "программа", "пробелы", "в",   "знаниях", "студент"};
  const char* const names[] = {"Анна", "Алёна", "Пётр", "Мария", "Фёдор", ""};
  {
    stores::SqliteCardHistory writer(stores::card_history_path(paths));
    time::DateTime at = *time::parse_iso("2026-03-02T12:00:00+03:00");
    for (int i = 0; i < CARDS; ++i) {
      std::string description;
      for (int w = 0; w < 8; ++w) description += std::string(words[(i * 7 + w * 3) % 12]) + " ";
      const domain::Candidate card(
          {.candidate_id = "c" + std::to_string(i),
           .title = std::string(subjects[i % 6]) + ", заказ " + std::to_string(i),
           .description = description,
           .url = "https://profi.ru/o/" + std::to_string(i),
           .price = domain::PriceRange(1000 + i % 3000, 1000 + i % 3000),
           .subject = subjects[i % 6],
           .person_name = names[i % 6]});
      const bool accepted = i % 3 != 0;
      writer.record(domain::Notification(accepted ? "qualified" : "skipped", card,
                                         domain::Evaluation(accepted, 40 + i % 60), "текст"),
                    domain::RunMode::NOTIFY, at.plus_seconds(-60.0 * (CARDS - i)));
    }
  }
  window.select_tab(desktop::WindowTab::HISTORY);
  const std::vector<desktop::HistoryFilter> searches = {
      {},
      {.words = "м"},
      {.words = "мат"},
      {.words = "математика"},
      {.words = "ЁЛОЧН задачи"},
      {.words = "пётр", .accepted = desktop::HistoryAccepted::ACCEPTED},
      {.period = desktop::HistoryPeriod::WEEK, .price_from = "2000", .price_to = "3000"},
  };
  auto reader = stores::open_card_history_reader(stores::card_history_path(paths));
  std::vector<double> tab_ms, store_ms;
  for (int round = 0; round < 15; ++round) {
    for (const desktop::HistoryFilter& filter : searches) {
      auto start = Clock::now();
      controller.search_history(filter);
      tab_ms.push_back(ms_since(start));
      ports::CardHistoryQuery query = desktop::history_query(filter, controller.local_now());
      start = Clock::now();
      reader->count(query);
      query.limit = desktop::HISTORY_PAGE_ROWS;
      reader->query(query);
      store_ms.push_back(ms_since(start));
    }
  }
  std::printf(
      "history tab search over %d cards, %zu searches: median %.1f ms, 95th percentile %.1f ms; "
      "the store's own page and count: median %.1f ms, 95th percentile %.1f ms; ratio of "
      "medians %.2f\n",
      CARDS, tab_ms.size(), median(tab_ms), percentile(tab_ms, 0.95), median(store_ms),
      percentile(store_ms, 0.95), median(tab_ms) / median(store_ms));
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "ru_RU.UTF-8");
  if (argc > 2 && std::string(argv[1]) == "--prepare") {
    Data kept{std::filesystem::path(argv[2])};
    return 0;
  }
  if (argc > 3 && std::string(argv[1]) == "--child") {
    qputenv("QT_QPA_PLATFORM", "xcb");
    return child(argc, argv, argv[2], argv[3]);
  }
  const int idle_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  testing::TestDisplay display(testing::TestDisplay::Mode::private_server);
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  desktop::configure_theme(app);
  demo::BotApiStandIn bot;
  desktop::MessageBoxDialogs dialogs;

  // Whole processes, alternately, so a busy moment of the machine falls on both.
  const QString self = QApplication::applicationFilePath();
  constexpr int ROUNDS = 11;
  std::vector<double> bare_ms, text_ms, window_ms, bare_peak, window_peak;
  start_child(self, QStringLiteral("bare"));  // the system's caches warm up, not counted
  start_child(self, QStringLiteral("window"));
  for (int i = 0; i < ROUNDS; ++i) {
    const ChildRun bare = start_child(self, QStringLiteral("bare"));
    const ChildRun text = start_child(self, QStringLiteral("text"));
    const ChildRun window = start_child(self, QStringLiteral("window"));
    bare_ms.push_back(bare.ms);
    bare_peak.push_back(bare.peak);
    text_ms.push_back(text.ms);
    window_ms.push_back(window.ms);
    window_peak.push_back(window.peak);
  }
  std::printf(
      "start-up to the first painted frame, whole process (median of %d): window %.1f ms, "
      "bare Qt window %.1f ms, ratio %.2f (bare window with one label %.1f ms, ratio %.2f)\n",
      ROUNDS, median(window_ms), median(bare_ms), median(window_ms) / median(bare_ms),
      median(text_ms), median(window_ms) / median(text_ms));
  std::printf(
      "peak resident memory once painted (median): window %.1f MiB, bare Qt window %.1f MiB, "
      "ratio %.2f\n",
      median(window_peak), median(bare_peak), median(window_peak) / median(bare_peak));

  Data data;
  desktop::WindowController controller(data.options(bot.base_address()));
  desktop::HalvikDesktop window(controller, dialogs);
  window.show();
  run_loop_for(std::chrono::milliseconds(500));

  // One drain of 50 card lines, with the feed at its 500 entries (the steady state).
  const std::string line =
      "Карточка «Математика, подготовка к ОГЭ»: имя Пётр, город Москва, цена 2000 "
      "₽, "
      "максимум "
      "для рейтинга 2000 ₽, рейтинг 77.8/100. Статус: "
      "отправлена "
      "в "
      "Telegram.";
  for (int i = 0; i < 500; ++i) controller.events().put(workers::Log{line});
  while (controller.events().size() > 0) controller.poll_events();
  std::vector<double> drain_us;
  for (int round = 0; round < 200; ++round) {
    for (int i = 0; i < 50; ++i) controller.events().put(workers::Log{line});
    const auto start = Clock::now();
    controller.poll_events();
    drain_us.push_back(ms_since(start) * 1000);
  }
  std::printf(
      "one drain of 50 feed lines: median %.0f us, 95th percentile %.0f us (the drain runs "
      "every %d ms)\n",
      median(drain_us), percentile(drain_us, 0.95), desktop::WindowController::POLL_UI_MS);
  controller.activity_writer().stop(std::chrono::seconds(30));
  // The feed's repaint after the drains, and the writer's last lines, before the idle clock.
  run_loop_for(std::chrono::seconds(2));

  const std::size_t calls_before = bot.call_count();
  const double cpu_before = cpu_seconds();
  run_loop_for(std::chrono::seconds(idle_seconds));
  const double cpu = cpu_seconds() - cpu_before;
  std::printf(
      "idle window for %d s with the command listener polling the stand-in: CPU %.2f s "
      "(%.2f%% of one core), %zu Bot API calls\n",
      idle_seconds, cpu, 100 * cpu / idle_seconds, bot.call_count() - calls_before);
  history_search(controller, window, data.layout.paths);
  std::printf("peak resident memory of this process after all of it: %.1f MiB\n", peak_mib());
  controller.close();
  controller.wait_for_jobs(std::chrono::seconds(30));
  return 0;
}
