/*
 * Answers one order through the card source's browser tab. Both public actions go through run,
 * which works in a fixed order: open the order, pass the tariff choice, wait for the form, fill
 * it, take a picture, empty the price, then stop or press send. Each step relies on the page state
 * the step before it left, so the steps cannot be swapped. Helpers report trouble as false, an
 * empty value or a reason text, and run turns that, or an exception from the page, into a result
 * through failure. The tab belongs to the source and stays open afterwards.
 */
#include "halvik/adapters/profi/profi_action_gateway.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "halvik/adapters/profi/card_reading.h"
#include "halvik/adapters/profi/page_scripts.h"
#include "halvik/support/crypto.h"
#include "halvik/support/files.h"
#include "halvik/support/regex.h"
#include "halvik/support/text.h"

namespace halvik::profi {
namespace {

namespace fs = std::filesystem;
using cdp::Element;
using cdp::Selector;
using std::chrono::milliseconds;

// The failure statuses also serve as file name prefixes for the pictures that failure takes.
constexpr std::string_view STATUS_PREPARED = "prepared";
constexpr std::string_view STATUS_SENT = "sent";
constexpr std::string_view STATUS_SKIPPED = "skipped";
constexpr std::string_view STATUS_FAILED = "failed";

// The seconds in the two time-out texts are written out and repeat the header's defaults, so a
// change of those defaults needs a change here.
constexpr std::string_view NO_LINK = "У карточки не найдена ссылка на заказ";
constexpr std::string_view EMPTY_MESSAGE = "Шаблон сообщения пуст";
constexpr std::string_view ORDER_PAGE_NOT_READY = "Страница заказа не загрузилась за 30 секунд";
constexpr std::string_view PAID_ONLY = "Доступен только платный отклик";
constexpr std::string_view NO_CONTINUE = "Кнопка «Продолжить» не найдена";
constexpr std::string_view NO_COMMISSION_PANEL = "Не найден блок с тарифом «Комиссия»";
constexpr std::string_view COMMISSION_GREY = "Комиссия недоступна: серый текст";
constexpr std::string_view CONTINUE_FAILED = "Не удалось нажать «Продолжить» в блоке комиссии";
constexpr std::string_view FORM_NOT_READY = "Форма сообщения не загрузилась за 20 секунд";
constexpr std::string_view NO_MESSAGE_FIELD = "Поле сообщения не найдено";
constexpr std::string_view NO_SEND_BUTTON = "Кнопка «Отправить сообщение» не найдена";
constexpr std::string_view MESSAGE_FILLED = "Сообщение вставлено";
constexpr std::string_view PRICE_CLEARED = "цена очищена после скриншота";
constexpr std::string_view PRICE_NOT_FOUND = "поле цены не найдено";
constexpr std::string_view PICTURE_NOTE = "; скриншот: ";

// These must match the page's wording. Some of the same words also stand in page_scripts.h, so a
// renamed button has to be changed in both places.
constexpr std::string_view PAY_BUTTON = "Откликнуться";
constexpr std::string_view CONTINUE_BUTTON = "Продолжить";
constexpr std::string_view SEND_BUTTON = "Отправить сообщение";
constexpr std::string_view TARIFF_HEADING = "Выберите тариф";
constexpr std::string_view COMMISSION = "Комиссия";

// The AFTER_ values are fixed pauses that are slept in full; the _TIMEOUT values are upper limits
// handed to the browser calls.
constexpr milliseconds NAVIGATION_TIMEOUT{60000};
constexpr milliseconds LOOKUP_TIMEOUT{10000};
constexpr milliseconds COMMISSION_CLICK_TIMEOUT{2500};
constexpr milliseconds AFTER_COMMISSION_CLICK{500};
constexpr milliseconds CONTINUE_CLICK_TIMEOUT{5000};
constexpr milliseconds FIELD_CLICK_TIMEOUT{3000};
constexpr milliseconds FIELD_FILL_TIMEOUT{5000};
constexpr milliseconds KEY_DELAY{10};
constexpr milliseconds SCROLL_TIMEOUT{3000};
constexpr milliseconds AFTER_POSITIONING{300};
constexpr milliseconds PRICE_CLICK_TIMEOUT{1500};
constexpr milliseconds PRICE_CLEAR_TIMEOUT{2000};
constexpr milliseconds SEND_CLICK_TIMEOUT{5000};
constexpr milliseconds AFTER_SEND{2500};
constexpr milliseconds PICTURE_TIMEOUT{10000};

// A button holding the text, else an element of role button holding it, else an element
// whose whole text is it; the first visible one. `scope` is the page or an element.
template <typename Scope>
std::optional<Element> find_control(Scope& scope, std::string_view label) {
  // Each of the three lookups gets its own LOOKUP_TIMEOUT, not a share of one. The last accepts
  // elements of any kind and so asks for the exact text; otherwise a sentence that merely mentions
  // the label could match.
  const std::string text(label);
  if (auto found = scope.find_first(Selector::text(text, Selector::Match::CONTAINS).among("button"),
                                    true, LOOKUP_TIMEOUT))
    return found;
  if (auto found = scope.find_first(Selector::role("button", text, Selector::Match::CONTAINS), true,
                                    LOOKUP_TIMEOUT))
    return found;
  return scope.find_first(Selector::text(text, Selector::Match::EXACT), true, LOOKUP_TIMEOUT);
}

// Differs from find_control in the last lookup only: the pattern ignores case and surrounding
// blanks, but the word must stand alone.
template <typename Scope>
std::optional<Element> find_commission_button(Scope& scope) {
  const std::string text(COMMISSION);
  if (auto found = scope.find_first(Selector::text(text, Selector::Match::CONTAINS).among("button"),
                                    true, LOOKUP_TIMEOUT))
    return found;
  if (auto found = scope.find_first(Selector::role("button", text, Selector::Match::CONTAINS), true,
                                    LOOKUP_TIMEOUT))
    return found;
  return scope.find_first(Selector::regex(R"(^\s*Комиссия\s*$)", "iu"), true, LOOKUP_TIMEOUT);
}

// A greyed-out tariff is the marketplace's sign that no free response is possible. Colours
// without an rgb triple, or unreadable ones, count as dark.
bool has_dark_text(const Element& element) {
  static const text::Regex rgb(R"(rgba?\((\d+),\s*(\d+),\s*(\d+))");
  std::string colour;
  try {
    colour =
        json::to_text(element.evaluate(scripts::TEXT_COLOUR, json::Json::array(), LOOKUP_TIMEOUT));
  } catch (const std::exception&) {
    // An unreadable colour must not block the response, so it takes the same way as dark text.
    return true;
  }
  auto m = rgb.search(colour);
  if (!m) return true;
  double sum = 0;
  for (std::size_t group = 1; group <= 3; ++group) {
    double channel = 0;
    // Builds the number digit by digit: "153" goes through 1 and 15 to 153.
    for (char32_t cp : text::to_u32(m->str(group))) {
      channel = channel * 10 + text::decimal_digit_value(cp);
    }
    sum += channel;
  }
  // The mean of the channels decides: rgb(51, 51, 51) gives 51 and is dark, rgb(160, 160, 160)
  // gives 160 and is grey. Exactly 150 is already grey.
  return sum / 3.0 < 150;
}

// A visible textarea wins over an editable element. Filling and scrolling both look the field up
// here, so they follow the same preference.
std::optional<Element> find_message_field(cdp::Page& tab) {
  if (auto field = tab.find_first(Selector::css("textarea"), true, LOOKUP_TIMEOUT)) return field;
  return tab.find_first(Selector::css("[contenteditable='true']"), true, LOOKUP_TIMEOUT);
}

// Compares bytes, so case matters: callers lower-case the haystack and pass a lower-case needle.
bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

// Keeps only a reference to the source, which must outlive the gateway.
ProfiActionGateway::ProfiActionGateway(ProfiBrowserSource& source, fs::path screenshots_dir,
                                       ProfiActionTimeouts timeouts)
    : source_(source), screenshots_dir_(std::move(screenshots_dir)), timeouts_(timeouts) {}

domain::ActionResult ProfiActionGateway::prepare(const domain::Candidate& candidate,
                                                 const domain::Evaluation&,
                                                 const std::string& message) {
  return run(candidate, message, false);
}

domain::ActionResult ProfiActionGateway::respond(const domain::Candidate& candidate,
                                                 const domain::Evaluation&,
                                                 const std::string& message) {
  return run(candidate, message, true);
}

domain::ActionResult ProfiActionGateway::run(const domain::Candidate& candidate,
                                             const std::string& message, bool send) {
  const std::string url = text::trim(candidate.url);
  // These two checks come before the tab is touched and return without failure, because a picture
  // would show whatever page happened to be open.
  if (url.empty())
    return domain::ActionResult(false, std::string(STATUS_FAILED), std::string(NO_LINK));
  // Trimming is for the test only; the message is later filled in exactly as given.
  if (text::trim(message).empty()) {
    return domain::ActionResult(false, std::string(STATUS_FAILED), std::string(EMPTY_MESSAGE));
  }
  // Stays outside the try block so that the exception of a source never started reaches the caller
  // instead of becoming a result.
  cdp::Page& tab = source_.page();

  try {
    tab.navigate(url, NAVIGATION_TIMEOUT, cdp::WaitUntil::DOM_CONTENT_LOADED);
    // Up to and including the tariff choice, an order that cannot be answered is "skipped"; from
    // the form onwards trouble is "failed". Exceptions are "failed" at any stage.
    if (!wait_until_ready(scripts::ORDER_PAGE_READY, timeouts_.order_page_ready)) {
      return failure(STATUS_SKIPPED, std::string(ORDER_PAGE_NOT_READY));
    }
    if (auto reason = choose_commission_tariff()) return failure(STATUS_SKIPPED, *reason);
    if (!wait_until_ready(scripts::MESSAGE_FORM_READY, timeouts_.message_form_ready)) {
      return failure(STATUS_FAILED, std::string(FORM_NOT_READY));
    }
    if (!fill_message(message)) return failure(STATUS_FAILED, std::string(NO_MESSAGE_FIELD));

    // Must precede the picture, which covers only the visible part of the page.
    bring_message_into_view();
    // The picture keeps the price the marketplace proposed; the field is emptied after it.
    const std::string picture = take_picture("message_filled");
    // A price field that is not found does not stop the response; it only changes the note in the
    // details.
    const bool cleared = clear_price_field();
    std::string details =
        std::string(MESSAGE_FILLED) + "; " + std::string(cleared ? PRICE_CLEARED : PRICE_NOT_FOUND);
    if (!picture.empty()) details += std::string(PICTURE_NOTE) + picture;

    if (!send) {
      source_.save_session();
      return domain::ActionResult(true, std::string(STATUS_PREPARED), details, picture, message);
    }
    // Only a button element is accepted here, without the fallbacks of find_control.
    auto button = tab.find_first(
        Selector::text(std::string(SEND_BUTTON), Selector::Match::CONTAINS).among("button"), true,
        LOOKUP_TIMEOUT);
    if (!button) return failure(STATUS_FAILED, std::string(NO_SEND_BUTTON));
    button->click(SEND_CLICK_TIMEOUT);
    // The pause gives the page time to act on the click before the session is saved. "sent" means
    // the click raised no error; the page is not read again.
    std::this_thread::sleep_for(AFTER_SEND);
    source_.save_session();
    return domain::ActionResult(true, std::string(STATUS_SENT), details, picture, message);
  } catch (const std::exception& e) {
    return failure(STATUS_FAILED, describe_error(e));
  }
}

// Adds the picture's path to the reason when there is one. A failed picture leaves the reason as
// it was, since take_picture does not pass on standard exceptions.
domain::ActionResult ProfiActionGateway::failure(std::string_view status,
                                                 const std::string& details) {
  const std::string picture = take_picture(status);
  std::string text = details;
  if (!picture.empty()) text += std::string(PICTURE_NOTE) + picture;
  return domain::ActionResult(false, std::string(status), text, picture);
}

std::string ProfiActionGateway::take_picture(std::string_view prefix) {
  try {
    files::create_private_directories(screenshots_dir_);
    const fs::path path = screenshots_dir_ / action_picture_name(source_.clock().now(), prefix);
    files::write_file_atomic(path, source_.page().screenshot(PICTURE_TIMEOUT));
    return path.string();
  } catch (const std::exception&) {
    // An empty path means no picture; losing one must not change the outcome of the response.
    return {};
  }
}

bool ProfiActionGateway::wait_until_ready(std::string_view script, milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  cdp::Page& tab = source_.page();
  // A steady clock keeps the wait independent of changes to the system time.
  const auto deadline = clock::now() + timeout;
  const milliseconds interval(READY_STATE_POLLING_MS);
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - clock::now());
    try {
      // The limit for one run follows the time left, within 1 to 10 seconds: 30000 ms left gives
      // 10000, 4000 gives 4000, 200 gives 1000. The last run can therefore end somewhat after the
      // deadline.
      if (json::truthy(
              tab.evaluate(script, std::clamp(left, milliseconds(1000), LOOKUP_TIMEOUT)))) {
        return true;
      }
    } catch (const std::exception&) {
      return false;
    }
    const auto now = clock::now();
    // Tested after the script has run, so even a zero time-out gets one try. The readiness scripts
    // keep their own clock in the page and need repeated calls: on a fresh page the first one only
    // starts that clock.
    if (now >= deadline) return false;
    // With 100 ms left it sleeps 100 ms, not 250, which leaves one last try at the deadline.
    std::this_thread::sleep_for(std::min<clock::duration>(interval, deadline - now));
  }
}

std::optional<std::string> ProfiActionGateway::choose_commission_tariff() {
  cdp::Page& tab = source_.page();
  const auto heading = tab.find_first(
      Selector::text(std::string(TARIFF_HEADING), Selector::Match::EXACT), true, LOOKUP_TIMEOUT);
  const auto paid = find_control(tab, PAY_BUTTON);
  auto next = find_control(tab, CONTINUE_BUTTON);

  // A pay button counts as paid-only unless both the tariff heading and a continue button are
  // there too.
  if (paid && !heading) return std::string(PAID_ONLY);
  if (paid && !next) return std::string(PAID_ONLY);
  if (!next) return std::string(NO_CONTINUE);

  // A new marker for each call keeps a panel marked by an earlier call from being picked up.
  const std::string marker = crypto::random_hex(8);
  // Tried in this order: the heading, then a line such as "Комиссия • 15%", then the bare word. A
  // later anchor is used only when the earlier ones led to no panel.
  const Selector anchors[] = {
      Selector::text(std::string(TARIFF_HEADING), Selector::Match::EXACT),
      Selector::regex(R"(^\s*Комиссия\s*[•·].*$)", "iu"),
      Selector::regex(R"(^\s*Комиссия\s*$)", "iu"),
  };
  std::optional<Element> panel;
  for (const Selector& anchor_selector : anchors) {
    auto anchor = tab.find_first(anchor_selector, true, LOOKUP_TIMEOUT);
    if (!anchor) continue;
    if (json::truthy(anchor->evaluate(scripts::MARK_TARIFF_PANEL, json::Json::array({marker}),
                                      LOOKUP_TIMEOUT))) {
      // The script has just marked this element, so it is looked up by the marker alone, without
      // asking for visibility.
      panel = tab.find_first(Selector::css("[data-halvik-panel=" + cdp::css_string(marker) + "]"),
                             false, LOOKUP_TIMEOUT);
      if (panel) break;
    }
  }
  if (!panel) return std::string(paid ? PAID_ONLY : NO_COMMISSION_PANEL);

  // Prefers the button inside the panel, as the page may hold another with the same label;
  // otherwise the one found page-wide stays.
  if (auto inside = find_control(*panel, CONTINUE_BUTTON)) next = std::move(inside);
  const auto commission = find_commission_button(*panel);
  if (!commission && paid) return std::string(PAID_ONLY);
  // Without a commission button and without a pay button, the flow still goes on to the continue
  // button.
  if (commission && !has_dark_text(*commission)) return std::string(COMMISSION_GREY);
  if (commission) {
    try {
      commission->click(COMMISSION_CLICK_TIMEOUT);
      std::this_thread::sleep_for(AFTER_COMMISSION_CLICK);
    } catch (const std::exception&) {
      // The continue button decides; a tariff already chosen needs no click.
    }
  }
  try {
    // next is set here: an empty one returned earlier, and the panel's button replaces it only
    // when found.
    next->click(CONTINUE_CLICK_TIMEOUT);
  } catch (const std::exception&) {
    return std::string(CONTINUE_FAILED);
  }
  return std::nullopt;
}

bool ProfiActionGateway::fill_message(const std::string& message) {
  auto field = find_message_field(source_.page());
  if (!field) return false;
  try {
    field->click(FIELD_CLICK_TIMEOUT);
    field->fill(message, FIELD_FILL_TIMEOUT);
  } catch (const std::exception&) {
    // Some editors refuse inserted text but take typed keys.
    field->click(FIELD_CLICK_TIMEOUT);
    // Clears whatever the failed attempt may have left, so the typed text is not added to it. An
    // exception in this second attempt goes up to run.
    field->press("Control+A");
    field->press("Backspace");
    field->type(message, KEY_DELAY);
  }
  return true;
}

void ProfiActionGateway::bring_message_into_view() {
  auto field = find_message_field(source_.page());
  if (!field) return;
  try {
    // The script also scrolls the field's own text to its start; the fallback only brings the
    // field into view. If both fail, the picture is taken as the page stands.
    field->evaluate(scripts::CENTRE_FIELD, json::Json::array(), SCROLL_TIMEOUT);
  } catch (const std::exception&) {
    try {
      field->scroll_into_view(SCROLL_TIMEOUT);
    } catch (const std::exception&) {
      return;
    }
  }
  std::this_thread::sleep_for(AFTER_POSITIONING);
}

bool ProfiActionGateway::clear_price_field() {
  // Must match the whole value: "1500" counts as a price, "50", "1 500" and "1000000" do not.
  static const text::Regex digits(R"(\d{3,6})");
  for (const Element& input : source_.page().find_all(Selector::css("input"), LOOKUP_TIMEOUT)) {
    try {
      if (!input.is_visible(LOOKUP_TIMEOUT)) continue;
      const json::Json described =
          input.evaluate(scripts::INPUT_DESCRIPTION, json::Json::array(), LOOKUP_TIMEOUT);
      const std::string label = text::lower(text::collapse_whitespace(
          json::to_text(described.at(0)) + " " + json::to_text(described.at(1))));
      const std::string value = text::collapse_whitespace(json::to_text(described.at(2)));
      // Either the placeholder or aria-label names a price, or the value alone looks like one,
      // which catches unlabelled fields.
      const bool is_price = contains(label, "цена") || contains(label, "стоимость") ||
                            digits.full_match(value).has_value();
      if (!is_price) continue;
      input.click(PRICE_CLICK_TIMEOUT);
      input.fill("", PRICE_CLEAR_TIMEOUT);
      // Stops at the first price field emptied; later inputs stay untouched.
      return true;
    } catch (const std::exception&) {
      // An input that fails, for instance by vanishing meanwhile, is passed over and the search
      // goes on.
      continue;
    }
  }
  return false;
}

}  // namespace halvik::profi
