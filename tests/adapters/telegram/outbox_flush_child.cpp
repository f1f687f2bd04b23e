// Runs one outbox delivery in a process of its own, so that a test can kill it at a chosen
// moment. Arguments: OUTBOX BASE-ADDRESS CHAT...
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
  telegram::TelegramOutboxWorker worker(argv[1], settings, client);
  const telegram::TelegramDeliveryReport report = worker.flush();
  std::cout << report.sent_messages << " " << report.delivered_items << " " << report.pending_items
            << " " << report.error << "\n";
  return 0;
}
