// The card history at its size after months of work: ROWS cards recorded the way a cycle
// records them (through the recording notifier, one or two notifications per card), then
// searched the way the history tab searches as the tutor types (a fresh reader per search,
// a page of 200 rows and the count of all). Prints the cost of recording a card, the search
// latency (median and 95th percentile, overall and per kind of search) and the file's size
// per 1,000 cards.
//
//   history_bench [ROWS] [ROUNDS]    (50000, 20)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "halvik/adapters/stores/recording_notifier.h"
#include "halvik/adapters/stores/sqlite.h"
#include "halvik/adapters/stores/sqlite_card_history.h"

namespace {

using namespace halvik;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

const char* const SUBJECTS[] = {"Математика",   "Физика",   "Английский язык", "Химия",
                                "Русский язык", "Биология", "История",         "Информатика"};
// Searches further down look for "АННА", "алё" and "пётр", so Анна, Алёна and Пётр have to stay in
// this list for those searches to have cards to look for.
const char* const NAMES[] = {"Анна",  "Алёна", "Сергей", "Пётр",  "Мария", "Дмитрий",
                             "Ольга", "Артём", "Ксения", "Фёдор", "Елена", ""};
const char* const CITIES[] = {"Москва", "Санкт-Петербург", "Казань", "Новосибирск", "Онлайн"};
// "в" stands here twice, so it is drawn twice as often as the other words. The searches rely on
// "ёлочные", "ЕГЭ" and "подготовка" being present.
const char* const WORDS[] = {
    "подготовка",  "к",          "ЕГЭ",     "ОГЭ",     "олимпиаде", "школьная", "программа",
    "пробелы",     "в",          "знаниях", "нужно",   "подтянуть", "оценки",   "дистанционно",
    "у",           "репетитора", "ученик",  "ученица", "класс",     "занятия",  "два",
    "раза",        "в",          "неделю",  "ёлочные", "задачи",    "с",        "нуля",
    "разговорный", "уровень",    "экзамен", "вуз",     "студент",   "домашние", "задания"};

// The recorder is given this clock instead of the system's. main sets now_ before it publishes a
// card, so the ninety days pass in simulated time while the run takes only as long as the
// recording.
class FixedClock : public ports::Clock {
 public:
  time::DateTime now() const override { return now_; }
  time::DateTime now_;
};

// The recorder's target drops what it gets, so the time per card holds no delivery cost.
class Discarding : public ports::Notifier {
 public:
  void publish(const domain::Notification&) override {}
};

// Sorts its own copy, so the caller's order stays. The index is rounded down: for 50,000 values
// and p = 0.95 it is 47,499, and p = 1.0 gives the largest value. The list must hold at least one
// value, because size() - 1 is unsigned.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
  return values[index];
}

// Takes seconds, as the timings are kept: 0.00123 becomes "1.23 ms".
std::string ms(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f ms", seconds * 1000);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::stoi(argv[1]) : 50000;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 20;
  // The folder name is fixed and its content is wiped at the start, so a kept database from an
  // earlier run never mixes in, and two runs at the same time would disturb each other.
  const fs::path dir = fs::temp_directory_path() / "halvik_history_bench";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path path = dir / "card_history.sqlite3";

  // A fixed seed repeats the same cards from run to run with the same standard library, which
  // keeps the figures comparable.
  std::mt19937 random(20240305);
  // The list is taken by reference so that std::size still sees an array. Both ends of the
  // distribution are inclusive, hence the - 1.
  auto pick = [&](auto& list) {
    return list[std::uniform_int_distribution<std::size_t>(0, std::size(list) - 1)(random)];
  };
  auto history = std::make_shared<stores::SqliteCardHistory>(path);
  auto clock = std::make_shared<FixedClock>();
  auto target = std::make_shared<Discarding>();
  stores::RecordingNotifier recorder(history, target, clock,
                                     [](std::string line) { std::cerr << line << "\n"; });
  // Ninety days of cards, the newest last.
  const time::DateTime start = *time::parse_iso("2024-01-01T08:00:00+03:00");
  // Seconds between two cards: 7,776,000 / 50,000 = 155.52 with the default row count.
  const double step = 90.0 * 86400 / rows;
  std::vector<double> per_card;
  per_card.reserve(static_cast<std::size_t>(rows));
  int notifications = 0;
  for (int i = 0; i < rows; ++i) {
    std::string description;
    const int length = std::uniform_int_distribution<int>(8, 40)(random);
    for (int w = 0; w < length; ++w) description += std::string(w ? " " : "") + pick(WORDS);
    description +=
        ", " + std::to_string(std::uniform_int_distribution<int>(1, 11)(random)) + " класс";
    // Prices run from 500 to 6,000 in steps of 500, so the 2,000 to 4,000 filter below covers five
    // of the twelve possible values.
    const double price = 500.0 * std::uniform_int_distribution<int>(1, 12)(random);
    const std::string subject = pick(SUBJECTS);
    domain::Candidate card(
        {.candidate_id = "order-" + std::to_string(i),
         .title = subject,
         .description = description,
         .url = "https://profi.ru/backoffice/o/" + std::to_string(100000 + i),
         .price = domain::PriceRange(price, price,
                                     std::to_string(int(price)) + " ₽ за 60 минут"),
         .subject = subject,
         .city = pick(CITIES),
         .person_name = pick(NAMES),
         .published_at = start.plus_seconds(step * i),
         .source = "profi-live",
         .metadata = json::Json{
             {"screenshot_path", "/data/runtime/screenshots/card-" + std::to_string(i) + ".png"}}});
    // Cards 0, 3, 6 and so on are rejected. Of six cards in a row two are skipped, two qualified
    // and two take the action path, which makes eight notifications; 50,000 cards give 66,667.
    const bool accepted = i % 3 != 0;
    domain::Evaluation verdict(
        accepted, 40 + (i % 60), {"maximum price 2000 +13.3", "subject +40"},
        accepted ? std::vector<std::string>{} : std::vector<std::string>{"grade 3 is not allowed"});
    clock->now_ = start.plus_seconds(step * i);
    // Odd cards run in AUTO and even ones in NOTIFY, in step with the i % 2 test that picks the
    // action path. This and the building of the card stay outside the timed part.
    recorder.configure(target, i % 2 ? domain::RunMode::AUTO : domain::RunMode::NOTIFY, 90);
    const auto begin = Steady::now();
    if (!accepted) {
      recorder.publish(domain::Notification("skipped", card, verdict, "текст"));
      ++notifications;
    } else if (i % 2 == 0) {
      recorder.publish(domain::Notification("qualified", card, verdict, "текст"));
      ++notifications;
    } else {
      // An action: the card first, then its result.
      recorder.publish(domain::Notification("action_candidate", card, verdict, "текст"));
      // Same card as the publish before it, and both calls fall into one timing, so the figure is
      // per card and not per notification.
      recorder.publish(domain::Notification(
          "action_result", card, verdict, "текст",
          domain::ActionResult(true, "sent", "Отклик отправлен", "", "Добрый день!")));
      notifications += 2;
    }
    per_card.push_back(std::chrono::duration<double>(Steady::now() - begin).count());
  }
  double total = 0;
  for (double t : per_card) total += t;
  std::cout << "cards recorded: " << rows << " (" << notifications << " notifications)\n"
            << "recording one card: mean " << ms(total / rows) << ", median "
            << ms(percentile(per_card, 0.5)) << ", 95th percentile "
            << ms(percentile(per_card, 0.95)) << "\n";
  history.reset();

  {
    stores::sqlite::Database db(path, false);
    // Moves the write-ahead log into the main file and cuts the log to zero bytes, so that the
    // main file's size covers the recorded data.
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::uintmax_t size = fs::file_size(path);
  // Whatever side files still exist are added to the size.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path extra = path;
    extra += suffix;
    if (fs::exists(extra)) size += fs::file_size(extra);
  }
  std::printf("file size: %.1f MB, %.0f KB per 1,000 cards\n", static_cast<double>(size) / 1e6,
              static_cast<double>(size) / 1024.0 / rows * 1000);

  // One step after the last card. With 50,000 rows the seven-day filter below reaches back to card
  // 46,112, which leaves 3,888 cards before the accepted filter.
  const time::DateTime now = start.plus_seconds(90.0 * 86400);
  struct Search {
    const char* kind;
    ports::CardHistoryQuery query;
  };
  std::vector<Search> searches;
  // One search per pause in typing, from a single letter, which narrows least, to the full word.
  for (const char* typed : {"м", "ма", "мат", "мате", "матем", "математика"})
    searches.push_back({"typing a word", {.words = typed, .limit = 200}});
  for (const char* words : {"ёлочные", "елочные", "АННА", "алё", "пётр ЕГЭ", "егэ москва 11"})
    searches.push_back({"words, ё and case", {.words = words, .limit = 200}});
  searches.push_back(
      {"filters only",
       {.seen_from = now.plus_seconds(-7 * 86400.0), .accepted = true, .limit = 200}});
  searches.push_back({"words and filters",
                      {.words = "подготовка егэ",
                       .outcomes = {"answered", "forwarded"},
                       .price_from = 2000,
                       .price_to = 4000,
                       .limit = 200}});
  searches.push_back({"every card, a page", {.limit = 200, .offset = 1000}});

  std::vector<double> all;
  std::map<std::string, std::vector<double>> by_kind;
  std::size_t found = 0;
  // A round runs the 15 searches in turn, so a slow moment of the machine spreads over the kinds;
  // 20 rounds give 300 timings.
  for (int round = 0; round < rounds; ++round) {
    for (const Search& s : searches) {
      // The clock starts before the reader is opened, so opening the database counts towards the
      // latency.
      const auto begin = Steady::now();
      auto reader = stores::open_card_history_reader(path);
      found += reader->query(s.query).size();
      found += static_cast<std::size_t>(reader->count(s.query));
      const double seconds = std::chrono::duration<double>(Steady::now() - begin).count();
      all.push_back(seconds);
      by_kind[s.kind].push_back(seconds);
    }
  }
  std::cout << "search (a fresh reader, a page of 200 and the count), " << all.size()
            << " searches: median " << ms(percentile(all, 0.5)) << ", 95th percentile "
            << ms(percentile(all, 0.95)) << ", slowest " << ms(percentile(all, 1.0)) << "\n";
  for (const auto& [kind, times] : by_kind)
    std::cout << "  " << kind << ": median " << ms(percentile(times, 0.5)) << ", 95th percentile "
              << ms(percentile(times, 0.95)) << "\n";
  std::cout << "(rows seen: " << found << ")\n";
  // Setting the variable to any value, even an empty one, keeps the database for inspection until
  // the next run.
  if (!std::getenv("HALVIK_BENCH_KEEP")) fs::remove_all(dir);
  return 0;
}
