/*
 * Reads and operates one page element through scripts called on its remote object and through
 * DevTools commands sent by the page core. Most methods turn their timeout into a single deadline
 * shared by all their steps. Scrolling, clicking and filling poll until the element is ready, and
 * keep in `state` the latest obstacle, which becomes the text of the time-out. Elements found
 * below this one come from the same page core, with this object as the root of the search.
 */
#include "halvik/adapters/cdp/page.h"

#include <array>
#include <cmath>

#include "halvik/adapters/cdp/errors.h"
#include "halvik/adapters/cdp/page_core.h"
#include "halvik/adapters/cdp/scripts.h"

namespace halvik::cdp {

using json::Json;

namespace {

// Waits until the element is visible; ElementError when it left the document. `state` keeps
// what the last failed check found: once visible, the state it had before (such as a cover
// seen by an earlier round of a click) stands again, however slowly the next calls answer.
void wait_visible(PageCore& page, const std::string& id, Deadline deadline, std::string& state) {
  const std::string before = state;
  for (;;) {
    // Any answer other than "ready" and "detached" counts as not visible yet and is asked again.
    std::string now =
        json::to_text(page.call_on(id, scripts::CLICK_STATE, Json::array(), deadline));
    if (now == "ready") break;
    if (now == "detached") throw ElementError("Element is not attached to the document");
    state = "did not become visible";
    if (!pause_before_retry(deadline)) throw TimeoutError(state);
  }
  state = before;
}

}  // namespace

std::string Element::text(milliseconds timeout) const {
  return json::to_text(
      page_->call_on(object_id_, scripts::TEXT_CONTENT, Json::array(), deadline_after(timeout)));
}

std::optional<std::string> Element::attribute(std::string_view name, milliseconds timeout) const {
  Json v =
      page_->call_on(object_id_, scripts::ATTRIBUTE, Json::array({name}), deadline_after(timeout));
  // A missing attribute gives nullopt, while one that is present but empty still gives an empty
  // string.
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

bool Element::is_visible(milliseconds timeout) const {
  Json v = page_->call_on(object_id_, scripts::IS_VISIBLE, Json::array(), deadline_after(timeout));
  return v.is_boolean() && v.get<bool>();
}

std::optional<Box> Element::bounding_box(milliseconds timeout) const {
  Json v =
      page_->call_on(object_id_, scripts::BOUNDING_BOX, Json::array(), deadline_after(timeout));
  // Anything but four values means the element has no box.
  if (!v.is_array() || v.size() != 4) return std::nullopt;
  return Box{v[0].get<double>(), v[1].get<double>(), v[2].get<double>(), v[3].get<double>()};
}

Json Element::evaluate(std::string_view function_declaration, const Json& args,
                       milliseconds timeout) const {
  return page_->call_on(object_id_, function_declaration, args, deadline_after(timeout));
}

void Element::scroll_into_view(milliseconds timeout) const {
  Deadline deadline = deadline_after(timeout);
  std::string state = "did not respond";
  timed_action("Scrolling into view", timeout, state, [&] {
    wait_visible(*page_, object_id_, deadline, state);
    page_->send("DOM.scrollIntoViewIfNeeded", {{"objectId", object_id_}}, deadline);
  });
}

// Each round checks visibility, scrolls, measures and hit-tests afresh, since the page may move or
// cover the element between rounds. The mouse is pressed only after a hit test has passed at the
// very point to be clicked.
void Element::click(milliseconds timeout) const {
  Deadline deadline = deadline_after(timeout);
  std::string state = "did not respond";
  timed_action("Click", timeout, state, [&] {
    for (;;) {
      wait_visible(*page_, object_id_, deadline, state);
      page_->send("DOM.scrollIntoViewIfNeeded", {{"objectId", object_id_}}, deadline);
      Json quads = page_->send("DOM.getContentQuads", {{"objectId", object_id_}}, deadline);
      std::optional<std::pair<double, double>> centre;
      for (const auto& q : quads.value("quads", Json::array())) {
        // A quad is four corners as x, y pairs. An element can have several, such as a link
        // wrapped over two lines; the first with a real area is used.
        if (!q.is_array() || q.size() != 8) continue;
        std::array<double, 8> p{};
        for (std::size_t i = 0; i < 8; ++i) p[i] = q[i].get<double>();
        // The shoelace formula, which also holds for rotated boxes. Corners (10,20), (110,20),
        // (110,50), (10,50) give |-2000 + 3300 + 5000 - 300| / 2 = 3000, and the centre below is
        // (60, 35).
        double area = std::abs((p[0] * p[3] - p[2] * p[1]) + (p[2] * p[5] - p[4] * p[3]) +
                               (p[4] * p[7] - p[6] * p[5]) + (p[6] * p[1] - p[0] * p[7])) /
                      2;
        if (area < 1) continue;
        centre = std::make_pair((p[0] + p[2] + p[4] + p[6]) / 4, (p[1] + p[3] + p[5] + p[7]) / 4);
        break;
      }
      if (centre) {
        std::string hit = json::to_text(page_->call_on(
            object_id_, scripts::HIT_TEST, Json::array({centre->first, centre->second}), deadline));
        if (hit == "ok") {
          // Set before the click so that a time-out inside it is not blamed on an earlier cover.
          // The click is sent once and never retried from here, because a second one could act
          // twice.
          state = "did not take the click";
          page_->mouse_click(centre->first, centre->second, deadline);
          return;
        }
        // Something lies over it (a banner, a dialog): wait for it to go, as a user would.
        state = "stayed covered by " + hit;
      } else {
        state = "had no clickable box";
      }
      if (!pause_before_retry(deadline)) throw TimeoutError(state);
    }
  });
}

// Polls FILL_PREPARE until the element can take text. A detached or non-editable element fails at
// once, as waiting would not help; any other answer is retried and ends up in the time-out as
// "stayed ...".
void Element::fill(std::string_view text, milliseconds timeout) const {
  Deadline deadline = deadline_after(timeout);
  std::string state = "did not respond";
  timed_action("Fill", timeout, state, [&] {
    for (;;) {
      std::string now =
          json::to_text(page_->call_on(object_id_, scripts::FILL_PREPARE, Json::array(), deadline));
      if (now == "ready") break;
      if (now == "detached") throw ElementError("Element is not attached to the document");
      if (now == "not-editable") {
        throw ElementError("Element is not an <input>, <textarea> or editable element");
      }
      state = "stayed " + now;
      if (!pause_before_retry(deadline)) throw TimeoutError(state);
    }
    state = "did not take the text";
    // Empty text leaves nothing to insert, so a Delete key press is sent instead.
    if (text.empty()) {
      page_->dispatch_keys("Delete", deadline);
    } else {
      page_->send("Input.insertText", {{"text", text}}, deadline);
    }
  });
}

void Element::focus(milliseconds timeout) const {
  page_->call_on(object_id_, scripts::FOCUS, Json::array(), deadline_after(timeout));
}

// Focusing and typing each get the full timeout, so the whole can take up to twice as long as
// asked.
void Element::type(std::string_view text, milliseconds delay, milliseconds timeout) const {
  focus(timeout);
  page_->type_text(text, delay, timeout);
}

void Element::press(std::string_view keys, milliseconds timeout) const {
  Deadline deadline = deadline_after(timeout);
  // Runs the script directly instead of through focus(), which would start a deadline of its own;
  // here the focus and the keys share one.
  page_->call_on(object_id_, scripts::FOCUS, Json::array(), deadline);
  page_->dispatch_keys(keys, deadline);
}

std::vector<Element> Element::find_all(const Selector& selector, milliseconds timeout) const {
  return page_->find(object_id_, selector, deadline_after(timeout));
}

// Takes matches in the order find() returns them. With visible_only each candidate costs one more
// round trip, all under the same deadline; without it the first match is returned unchecked.
std::optional<Element> Element::find_first(const Selector& selector, bool visible_only,
                                           milliseconds timeout) const {
  Deadline deadline = deadline_after(timeout);
  for (auto& element : page_->find(object_id_, selector, deadline)) {
    if (!visible_only || json::truthy(page_->call_on(element.object_id_, scripts::IS_VISIBLE,
                                                     Json::array(), deadline)))
      return element;
  }
  return std::nullopt;
}

}  // namespace halvik::cdp
