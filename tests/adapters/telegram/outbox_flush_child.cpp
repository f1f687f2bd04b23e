// Runs one outbox delivery in a process of its own, so that a test can kill it at a chosen
// moment. Arguments: OUTBOX BASE-ADDRESS CHAT...
// No pacing, and the progress written into the outbox after every record, so that a kill
// finds the journal and the outbox in every state they pass through.
#include <iostream>
#include <memory>
#include <string>

#include "halvik/adapters/telegram/telegram_outbox_worker.h"

int main(int argc, char** argv) {
  using namespace halvik;
  if (argc < 4) {
    std::cerr << "usage: outbox_flush_child OUTBOX BASE-ADDRESS CHAT...\n";
    return 2;
  }
  config::TelegramSettings settings;
  settings.bot_token = "42:child";
  settings.chat_ids.assign(argv + 3, argv + argc);
  auto client = std::make_shared<telegram::TelegramApiClient>(settings.bot_token, 60, argv[2]);
  client->set_message_interval(0);
  telegram::DeliveryTiming timing = telegram::DeliveryTiming::real();
  timing.monotonic = [ticks = 0.0]() mutable { return ticks += telegram::CHECKPOINT_SECONDS; };
  telegram::TelegramOutboxWorker worker(argv[1], settings, client, nullptr, timing);
  const telegram::TelegramDeliveryReport report = worker.flush();
  std::cout << report.sent_messages << " " << report.delivered_items << " " << report.pending_items
            << " " << report.error << "\n";
  return 0;
}
