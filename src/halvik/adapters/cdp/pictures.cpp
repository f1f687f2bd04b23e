#include "halvik/adapters/cdp/page.h"

#include <cmath>
#include <optional>

#include "halvik/adapters/cdp/errors.h"
#include "halvik/adapters/cdp/page_core.h"
#include "halvik/adapters/cdp/scripts.h"
#include "halvik/support/crypto.h"

namespace halvik::cdp {

using json::Json;

namespace {

// The clip of an element's picture in page coordinates, moved to whole pixels: a fractional
// clip costs the browser a resampling of the whole picture. The size is the box's, rounded,
// so a box at a half-pixel offset (a centred card) keeps its width.
Json picture_clip(double left, double top, double right, double bottom, double page_x,
                  double page_y) {
  return {{"x", std::round(left + page_x)},
          {"y", std::round(top + page_y)},
          {"width", std::round(right - left)},
          {"height", std::round(bottom - top)},
          {"scale", 1}};
}

// The picture's bytes from a capture's reply.
std::string picture_bytes(const Json& reply) {
  std::optional<std::string> bytes = crypto::decode_base64(reply.value("data", ""));
  if (!bytes) throw ProtocolError("Page.captureScreenshot", 0, "the picture is not base64");
  return std::move(*bytes);
}

std::string capture(PageCore& page, Json clip, bool beyond_view, Deadline deadline) {
  // Faster encoding, still a lossless PNG of the same size.
  Json reply = page.send("Page.captureScreenshot",
                         {{"format", "png"},
                          {"clip", std::move(clip)},
                          {"captureBeyondViewport", beyond_view},
                          {"optimizeForSpeed", true}},
                         deadline);
  return picture_bytes(reply);
}

}  // namespace

std::string Element::screenshot(milliseconds timeout) const {
  Deadline deadline = deadline_after(timeout);
  std::string state = "did not respond";
  Json found;
  timed_action("Element picture", timeout, state, [&] {
    for (;;) {
      found = page_->call_on(object_id_, scripts::PICTURE_BOX, Json::array(), deadline);
      const std::string now = found.value("state", "");
      if (now == "ready" || now == "framed") return;
      if (now == "detached") throw ElementError("Element is not attached to the document");
      state = "did not become visible";
      if (!pause_before_retry(deadline)) throw TimeoutError(state);
    }
  });
  if (found.value("state", "") == "framed") return screenshot_in_frame(deadline);
  const Json& box = found["box"];
  const Json& view = found["view"];
  const Json& page = found["page"];
  const double left = box[0].get<double>(), top = box[1].get<double>();
  const double right = box[2].get<double>(), bottom = box[3].get<double>();
  if (right - left < 1 || bottom - top < 1) throw ElementError("Element has an empty box");
  const bool beyond =
      left < 0 || top < 0 || right > view[0].get<double>() || bottom > view[1].get<double>();
  return capture(
      *page_, picture_clip(left, top, right, bottom, page[0].get<double>(), page[1].get<double>()),
      beyond, deadline);
}

// An element inside a frame: its box as the browser lays out the whole page.
std::string Element::screenshot_in_frame(Deadline deadline) const {
  page_->send("DOM.scrollIntoViewIfNeeded", {{"objectId", object_id_}}, deadline);
  Json model = page_->send("DOM.getBoxModel", {{"objectId", object_id_}}, deadline);
  const Json& border = model.value("model", Json::object()).value("border", Json::array());
  if (!border.is_array() || border.size() != 8) throw ElementError("Element has no box");
  double left = border[0].get<double>(), right = left, top = border[1].get<double>(), bottom = top;
  for (std::size_t i = 0; i < 8; i += 2) {
    left = std::min(left, border[i].get<double>());
    right = std::max(right, border[i].get<double>());
    top = std::min(top, border[i + 1].get<double>());
    bottom = std::max(bottom, border[i + 1].get<double>());
  }
  if (right - left < 1 || bottom - top < 1) throw ElementError("Element has an empty box");
  // The box is in viewport coordinates; the picture's clip is in page coordinates.
  Json metrics = page_->send("Page.getLayoutMetrics", Json::object(), deadline);
  Json viewport = metrics.value("cssVisualViewport", Json::object());
  double page_x = viewport.value("pageX", 0.0);
  double page_y = viewport.value("pageY", 0.0);
  double view_width = viewport.value("clientWidth", 0.0);
  double view_height = viewport.value("clientHeight", 0.0);
  bool beyond = left < 0 || top < 0 || right > view_width || bottom > view_height;
  return capture(*page_, picture_clip(left, top, right, bottom, page_x, page_y), beyond, deadline);
}

std::string Page::screenshot(milliseconds timeout) {
  Json reply = core_->send("Page.captureScreenshot", {{"format", "png"}}, deadline_after(timeout));
  return picture_bytes(reply);
}

}  // namespace halvik::cdp
