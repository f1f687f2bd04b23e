// What the owner is told at once when pressing a card's button. The command listener asks
// before it hands the press to the monitoring worker, which carries it out and reports the
// result in the card's own message.
#pragma once

#include <string>

#include "halvik/workers/monitor_worker.h"

namespace halvik::workers {

struct PressVerdict {
  std::string text;  // at most 200 characters; shown at the top of the owner's chat
  // false: the press is only answered (the card is done, too old or unknown)
  bool hand_over = true;
};

// The answer to the owner's press of «Откликнуться» (approve) or «Пропустить» on the card
// with this approval token, from what the engine's state says of the card. Called on the
// listener's thread while the monitoring worker may run a cycle: it only reads.
PressVerdict answer_press(const WorkerContext& context, const std::string& token, bool approve,
                          bool monitor_alive);

}  // namespace halvik::workers
