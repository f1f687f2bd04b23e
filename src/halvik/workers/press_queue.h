// Presses of a card's buttons in Telegram, on their way from the command listener, which
// answers them, to the monitoring worker, which owns the browser and carries them out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace halvik::workers {

struct Press {
  std::string token;     // application::approval_token of the card
  bool approve = false;  // «Откликнуться»; false for «Пропустить»
  std::int64_t chat_id = 0;
  std::int64_t message_id = 0;
  std::string callback_query_id;
  bool operator==(const Press&) const = default;
};

// Thread-safe FIFO: the listener pushes, the monitoring worker takes. Nothing here is
// durable: a press lost with the process leaves its card pressable.
class PressQueue {
 public:
  void push(Press press) {
    {
      std::lock_guard guard(lock_);
      presses_.push_back(std::move(press));
    }
    arrived_.notify_all();
  }
  // Every press waiting, oldest first; never blocks.
  std::vector<Press> take_all() {
    std::lock_guard guard(lock_);
    return std::exchange(presses_, {});
  }
  bool empty() const {
    std::lock_guard guard(lock_);
    return presses_.empty();
  }
  // Waits up to `timeout` for a press to be waiting; true when one is.
  bool wait_for(std::chrono::milliseconds timeout) {
    std::unique_lock guard(lock_);
    return arrived_.wait_for(guard, timeout, [this] { return !presses_.empty(); });
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable arrived_;
  std::vector<Press> presses_;
};

}  // namespace halvik::workers
