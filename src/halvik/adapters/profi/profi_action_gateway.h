// Responses on the marketplace: in the card source's tab, open the order page, choose the
// free "Комиссия" tariff, fill in the message, take a picture of the filled form, and either
// leave it for the tutor (prepare) or send it (respond). It never pays: an order that can
// only be answered with a paid response is given up with a reason.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "halvik/adapters/profi/profi_browser_source.h"
#include "halvik/ports/ports.h"

namespace halvik::profi {

inline constexpr int ORDER_PAGE_READY_TIMEOUT_MS = 30000;
inline constexpr int MESSAGE_FORM_READY_TIMEOUT_MS = 20000;
inline constexpr int READY_STATE_POLLING_MS = 250;

// The longest waits for the two readiness scripts; tests shorten them.
struct ProfiActionTimeouts {
  std::chrono::milliseconds order_page_ready{ORDER_PAGE_READY_TIMEOUT_MS};
  std::chrono::milliseconds message_form_ready{MESSAGE_FORM_READY_TIMEOUT_MS};
};

class ProfiActionGateway : public ports::ActionGateway {
 public:
  ProfiActionGateway(ProfiBrowserSource& source, std::filesystem::path screenshots_dir,
                     ProfiActionTimeouts timeouts = {});

  // Everything up to the filled form, which stays open in the tab: "prepared".
  domain::ActionResult prepare(const domain::Candidate& candidate,
                               const domain::Evaluation& evaluation,
                               const std::string& message) override;
  // The same, then presses "Отправить сообщение": "sent".
  domain::ActionResult respond(const domain::Candidate& candidate,
                               const domain::Evaluation& evaluation,
                               const std::string& message) override;
  // Failures inside the page come back as results ("skipped" or "failed", a Russian reason,
  // a picture of the page); only a source that was never started throws (std::runtime_error
  // PROFI_NOT_STARTED_MESSAGE).

  // Runs a readiness script every READY_STATE_POLLING_MS until it answers true; false when
  // the time-out passes or the script fails.
  bool wait_until_ready(std::string_view script, std::chrono::milliseconds timeout);
  // Picks the commission tariff and continues: nothing on success, else the reason.
  std::optional<std::string> choose_commission_tariff();

 private:
  domain::ActionResult run(const domain::Candidate& candidate, const std::string& message,
                           bool send);
  domain::ActionResult failure(std::string_view status, const std::string& details);
  // A picture of the visible part of the page; the path, or empty.
  std::string take_picture(std::string_view prefix);
  // Finds the message field and fills it; false when there is none.
  bool fill_message(const std::string& message);
  void bring_message_into_view();
  bool clear_price_field();

  ProfiBrowserSource& source_;
  std::filesystem::path screenshots_dir_;
  ProfiActionTimeouts timeouts_;
};

}  // namespace halvik::profi
