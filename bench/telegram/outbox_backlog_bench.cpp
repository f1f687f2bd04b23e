// The cost of delivering a backlog: 1,000 queued records on a 1 MB outbox, delivered by the
// outbox worker in flushes of 100 (the queue tab's batch), beside the earlier algorithm kept
// here as the baseline (a rewrite of the whole outbox after every send and again after every
// record, all under the outbox lock). The client accepts every message at once, so only the
// delivery's own work is measured. While each runs, a second thread publishes a card every
// 20 ms and the longest wait of such a publish is shown: the lock the delivery holds.
//
// Then the client's CPU for one getUpdates poll over TLS, with its connection kept or made anew,
// and the rate Telegram's flood control allows: cards sent against the Bot API stand-in,
// which answers 429 with a retry time once a burst reached the chat, paced as the program
// paces them and without the pace.
//
//   outbox_backlog_bench [RECORDS] [BURST_CARDS]    (1000, 12)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <time.h>
#endif

#include "halvik/adapters/outbox.h"
#include "halvik/adapters/telegram/telegram_outbox_worker.h"
#include "halvik/demo/bot_api_stand_in.h"
#include "halvik/support/crypto.h"
#include "halvik/support/files.h"
#include "halvik/support/numbers.h"
#include "halvik/support/time.h"

namespace {

using namespace halvik;
namespace fs = std::filesystem;
using json::Json;
using Steady = std::chrono::steady_clock;

double seconds_since(Steady::time_point start) {
  return std::chrono::duration<double>(Steady::now() - start).count();
}

// A folder of its own under the system's temporary folder, removed at the end.
struct Scratch {
  explicit Scratch(const std::string& name)
      : path(fs::temp_directory_path() / (name + crypto::random_hex(8))) {
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

class Accepting : public telegram::TelegramClient {
 public:
  void send_message(const std::string&, const std::string&) override { ++sent; }
  int sent = 0;
};

domain::Notification card(int n) {
  domain::Candidate candidate({.candidate_id = "order-" + std::to_string(n),
                               .title = "Математика, подготовка к ЕГЭ",
                               .url = "https://profi.ru/backoffice/o/" + std::to_string(n),
                               .price = domain::PriceRange(1500, 2500),
                               .location = "дистанционно",
                               .city = "Москва",
                               .person_name = "Анна",
                               .source = "profi-live"});
  std::string message = "Новая карточка №" + std::to_string(n) + "\nМатематика, подготовка к ЕГЭ";
  // About 900 bytes a record, as the cards' texts make them.
  for (int i = 0; i < 2; ++i)
    message += "\nУченик 11 класса, цель — 80+ баллов, занятия два раза в неделю.";
  return domain::Notification("qualified", candidate, domain::Evaluation(true, 72), message);
}

// An outbox of `pending` queued records behind as many delivered ones as make it 1 MB.
void write_backlog(const fs::path& path, int pending) {
  const time::DateTime now = time::now_local();
  std::vector<Json> records;
  std::size_t bytes = 0;
  for (int n = 0; n < pending; ++n) {
    records.push_back(adapters::outbox_record(card(n), now));
    bytes += json::dump_line(records.back()).size() + 1;
  }
  std::vector<Json> delivered;
  for (int n = pending; bytes < 1024 * 1024; ++n) {
    Json r = adapters::outbox_record(card(n), now);
    r["delivery_status"] = "delivered";
    r["delivered_chat_ids"] = Json::array({"500"});
    bytes += json::dump_line(r).size() + 1;
    delivered.push_back(std::move(r));
  }
  std::string text;
  for (const Json& r : delivered) text += json::dump_line(r) + "\n";
  for (const Json& r : records) text += json::dump_line(r) + "\n";
  files::write_file_atomic(path, text);
}

// The delivery as it was: every send and every finished record rewrote the whole file, with
// the outbox lock held throughout.
void old_flush(const fs::path& path, telegram::TelegramClient& client, int limit) {
  std::lock_guard lock(adapters::OUTBOX_FILE_LOCK);
  adapters::prune_outbox(path, adapters::OUTBOX_RETENTION_DAYS, time::now_local());
  std::vector<adapters::OutboxLine> lines = adapters::read_outbox(path);
  int handled = 0;
  for (adapters::OutboxLine& line : lines) {
    if (!line.record || (*line.record)["delivery_status"] != "pending") continue;
    if (handled++ >= limit) break;
    Json& record = *line.record;
    client.send_message("500", record["message"].get<std::string>());
    record["delivered_chat_ids"] = Json::array({"500"});
    adapters::write_outbox(path, lines);
    record["delivery_status"] = "delivered";
    record["delivered_at"] = time::format_iso(time::now_local(), time::Precision::SECONDS);
    adapters::write_outbox(path, lines);
  }
}

struct Figures {
  double seconds = 0;
  double longest_publish_wait = 0;
  int sent = 0;
};

// Delivers the whole backlog with `flush` while a publisher appends a card every 20 ms.
template <typename Flush>
Figures deliver_backlog(const fs::path& path, int records, Flush&& flush) {
  write_backlog(path, records);
  std::atomic<bool> done{false};
  std::atomic<double> longest{0};
  std::thread publisher([&] {
    adapters::JsonlOutboxNotifier notifier(path);
    for (int n = 0; !done; ++n) {
      const auto start = Steady::now();
      domain::Notification extra = card(1000000 + n);
      notifier.publish(extra);
      longest = std::max(longest.load(), seconds_since(start));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  Figures figures;
  const auto start = Steady::now();
  figures.sent = flush();
  figures.seconds = seconds_since(start);
  done = true;
  publisher.join();
  figures.longest_publish_wait = longest;
  return figures;
}

std::string ms(double seconds) {
  return numbers::format_fixed(seconds * 1000.0, 1) + " ms";
}

// Cards per second against the stand-in's flood control, and whether all came once in order.
void burst(int cards, bool paced) {
  demo::BotApiStandIn stand_in;
  // As Telegram does for one chat: a burst passes, then "retry after".
  stand_in.limit_rate(3, 2);
  Scratch dir("halvik-burst-");
  const fs::path outbox = dir.path / "live_outbox.jsonl";
  adapters::JsonlOutboxNotifier notifier(outbox);
  for (int n = 0; n < cards; ++n) notifier.publish(card(n));
  config::TelegramSettings settings;
  settings.bot_token = "1:bench";
  settings.chat_ids = {"500"};
  auto client =
      std::make_shared<telegram::TelegramApiClient>("1:bench", 5, stand_in.base_address());
  if (!paced) client->set_message_interval(0);
  telegram::TelegramOutboxWorker worker(outbox, settings, client);
  const auto start = Steady::now();
  const telegram::TelegramDeliveryReport report = worker.flush(cards);
  const double took = seconds_since(start);
  int in_order = 0;
  const auto chat = stand_in.chat();
  for (std::size_t i = 0; i < chat.size(); ++i)
    if (chat[i].text.starts_with("Новая карточка №" + std::to_string(i) + "\n")) ++in_order;
  int refused = 0;
  for (const auto& call : stand_in.calls()) refused += call.status == 429 ? 1 : 0;
  std::cout << (paced ? "  paced at a message a second: " : "  without the pace:            ")
            << report.delivered_items << " of " << cards << " delivered (" << in_order
            << " in order, " << chat.size() << " received), "
            << numbers::format_fixed(report.delivered_items / took, 2) << " messages/s, " << refused
            << " answered 429, " << stand_in.rate_violations() << " sent before the retry time\n";
}

#ifndef _WIN32
// CPU seconds of the calling thread: the client's side of a poll, not the stand-in's.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The listener's idle work: one getUpdates every few seconds, over TLS, with one client kept
// for its life or a new connection for every poll.
void poll_cost(int polls) {
  demo::BotApiStandIn stand_in(demo::BotApiTransport::AUTHORITY_SIGNED_TLS);
  Scratch dir("halvik-polls-");
  const fs::path authority = dir.path / "authority.pem";
  files::write_file_atomic(authority, stand_in.authority_pem());
  auto measure = [&](bool reuse) {
    telegram::TelegramApiClient kept("1:bench", 5, stand_in.base_address(), authority);
    const double start = thread_cpu_seconds();
    for (int i = 0; i < polls; ++i) {
      if (reuse) {
        kept.get_updates(0);
      } else {
        telegram::TelegramApiClient fresh("1:bench", 5, stand_in.base_address(), authority);
        fresh.get_updates(0);
      }
    }
    return (thread_cpu_seconds() - start) / polls;
  };
  const double fresh = measure(false);
  const double reused = measure(true);
  std::cout << "Polls over TLS, client CPU a poll: a new connection each " << ms(fresh)
            << ", one connection kept " << ms(reused) << " ("
            << numbers::format_fixed(fresh / reused, 1) << "x less); every 3 s that is "
            << numbers::format_fixed(reused / 3.0 * 100.0, 3) << " % of a core\n";
}
#endif

}  // namespace

int main(int argc, char** argv) {
  const int records = argc > 1 ? std::stoi(argv[1]) : 1000;
  const int cards = argc > 2 ? std::stoi(argv[2]) : 12;
  Scratch dir("halvik-backlog-");
  const fs::path outbox = dir.path / "live_outbox.jsonl";
  write_backlog(outbox, records);
  std::cout << "Backlog: " << records << " queued records, outbox of "
            << numbers::format_fixed(static_cast<double>(fs::file_size(outbox)) / 1048576.0, 2)
            << " MB\n";

  const Figures before = deliver_backlog(outbox, records, [&] {
    Accepting client;
    for (int i = 0; i * 100 < records; ++i) {
      old_flush(outbox, client, 100);
      // A publish waiting for the lock gets it between flushes, as between two cycles.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return client.sent;
  });
  const Figures after = deliver_backlog(outbox, records, [&] {
    auto client = std::make_shared<Accepting>();
    config::TelegramSettings settings;
    settings.chat_ids = {"500"};
    telegram::TelegramOutboxWorker worker(outbox, settings, client);
    for (int i = 0; i * 100 < records; ++i) {
      worker.flush(100);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return client->sent;
  });
  for (const auto& [name, f] : {std::pair{"before (rewrite per send)", before},
                                std::pair{"after (journal, rewrite per flush)", after}})
    std::cout << "  " << name << ": " << f.sent << " sent in "
              << numbers::format_fixed(f.seconds, 2) << " s, " << ms(f.seconds / f.sent)
              << " a record; longest publish wait " << ms(f.longest_publish_wait) << "\n";
  std::cout << "  ratio before/after: " << numbers::format_fixed(before.seconds / after.seconds, 1)
            << "x\n";

#ifndef _WIN32
  poll_cost(200);
#endif
  if (cards <= 0) return 0;
  std::cout << "Burst of " << cards << " cards, 429 with retry_after 2 after 3 in a second:\n";
  burst(cards, true);
  burst(cards, false);
  return 0;
}
