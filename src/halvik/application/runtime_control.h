// The record through which the window, the monitoring thread and the Telegram listener steer
// one another: whether monitoring runs, in which mode, and how far the listener has read.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "halvik/domain/records.h"
#include "halvik/ports/ports.h"

namespace halvik::application {

using domain::RunMode;

struct RuntimeControl {
  bool monitoring_enabled = true;
  RunMode mode = RunMode::NOTIFY;
  std::int64_t last_update_id = 0;
  bool operator==(const RuntimeControl&) const = default;
};

inline constexpr std::array<RunMode, 3> LIVE_MODES = {RunMode::NOTIFY, RunMode::MANUAL,
                                                      RunMode::AUTO};
bool is_live_mode(RunMode mode);
// "Транслятор", "Ручной", "Автомат"; any other mode by its value.
std::string mode_label(RunMode mode);

// Shared by every thread through one object: its re-entrant lock makes each call, and the
// load + save of update(), one step for all users of that object.
class RuntimeControlStore {
 public:
  // The store is not owned and must outlive this object.
  explicit RuntimeControlStore(ports::StateStore& state_store) : store_(state_store) {}

  // Read afresh every time. Throws std::invalid_argument for a last_update_id that is not a
  // whole number; errors of the state store propagate.
  RuntimeControl load();
  // Throws std::invalid_argument "Only notify, manual and auto are valid live modes" for
  // any other mode and writes nothing.
  RuntimeControl save(const RuntimeControl& control);
  // Changes only the given fields; last_update_id never moves backwards nor below 0.
  RuntimeControl update(std::optional<bool> monitoring_enabled = std::nullopt,
                        std::optional<RunMode> mode = std::nullopt,
                        std::optional<std::int64_t> last_update_id = std::nullopt);

 private:
  ports::StateStore& store_;
  std::recursive_mutex lock_;
};

}  // namespace halvik::application
