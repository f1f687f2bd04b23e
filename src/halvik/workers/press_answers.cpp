#include "halvik/workers/press_answers.h"

namespace halvik::workers {

PressVerdict answer_press(const WorkerContext&, const std::string&, bool approve,
                          bool monitor_alive) {
  // The approval queue decides whether the card can still be answered, when the monitoring
  // worker takes the press; until it runs, the press waits for it.
  if (!monitor_alive) return {"Принято. Выполню, когда мониторинг будет запущен.", true};
  return {approve ? "Принято: отправляю отклик." : "Принято: карточка будет пропущена.", true};
}

}  // namespace halvik::workers
