// A page (tab) of a browser context and handles to elements in it.
//
// Contracts shared by every operation below:
// - Each takes a time-out; when it passes, halvik::TimeoutError is thrown and the browser
//   is left usable (a navigation is stopped, a runaway script is terminated).
// - BrowserClosedError: the browser ended or the tab was closed (also by hand).
// - ProtocolError: the browser refused a command, for example on an element handle that
//   died with the document it came from. Handles live until the next navigate() of their
//   page or until the document they belong to is replaced.
// - One thread drives a page and its elements at a time; is_open() is safe from any thread.
// - Script dialogs (alert, confirm, prompt) are dismissed at once, so they never stall a
//   page; a "leave this page?" question is answered yes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halvik/adapters/cdp/connection.h"
#include "halvik/support/json.h"

namespace halvik::cdp {

class PageCore;

inline constexpr milliseconds DEFAULT_TIMEOUT{30000};
inline constexpr milliseconds NAVIGATION_TIMEOUT{60000};

// How an element is looked for. For text and regex searches an element's text is its text
// content (scripts and styles left out) with every run of white space made one blank and
// trimmed; CSS such as text-transform plays no part, so an upper-cased button still matches
// the words of its markup.
class Selector {
 public:
  enum class Kind { CSS, TEXT_CONTENT, ROLE, REGEX };
  enum class Match {
    EXACT,     // the text equals the given one (case matters)
    CONTAINS,  // the text holds the given one anywhere, ignoring case
  };

  // Elements matching a CSS selector, in document order.
  static Selector css(std::string selector);
  // Elements by text. Without among(), only the innermost matching elements are kept (the
  // body, which holds every text, is not a match; the <span> holding the words is).
  static Selector text(std::string text, Match match = Match::EXACT);
  // Elements with an ARIA role, as the browser's accessibility tree computes it (explicit
  // role="..." or the implicit one: <button> is "button", <a href> "link", <h2> "heading",
  // ...), optionally with an accessible name; hidden elements are left out.
  static Selector role(std::string role, std::optional<std::string> name = std::nullopt,
                       Match name_match = Match::CONTAINS);
  // Elements whose text matches a JavaScript regular expression (flags such as "i", "u");
  // innermost matches as for text().
  static Selector regex(std::string pattern, std::string flags = "iu");

  // Restricts a text or regex search to elements matching a CSS selector: text("Далее",
  // CONTAINS).among("button") finds buttons holding the word, whatever their inner markup.
  Selector among(std::string css) &&;
  Selector among(std::string css) const&;

  Kind kind() const { return kind_; }
  const std::string& value() const { return value_; }
  const std::optional<std::string>& name() const { return name_; }
  Match match() const { return match_; }
  const std::string& flags() const { return flags_; }
  const std::string& among_css() const { return among_; }
  // For messages: css=..., text="...", role=button[name~="..."], regex=/.../i.
  std::string describe() const;

 private:
  Kind kind_ = Kind::CSS;
  std::string value_;
  std::optional<std::string> name_;
  Match match_ = Match::EXACT;
  std::string flags_;
  std::string among_;
};

// A CSS string literal ("..." with escapes) for attribute selectors built from data.
std::string css_string(std::string_view value);

// A box in CSS pixels relative to the top left corner of the viewport.
struct Box {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

enum class WaitUntil { COMMIT, DOM_CONTENT_LOADED, LOAD };

class Element {
 public:
  // The rendered text as the browser lays it out (innerText), or the text content.
  std::string text(milliseconds timeout = DEFAULT_TIMEOUT) const;
  // An attribute's value, or nothing when the element has no such attribute.
  std::optional<std::string> attribute(std::string_view name,
                                       milliseconds timeout = DEFAULT_TIMEOUT) const;
  // Attached to the document, a box of non-zero size, and not hidden by CSS visibility or
  // display (of itself or an ancestor).
  bool is_visible(milliseconds timeout = DEFAULT_TIMEOUT) const;
  // Its box now, or nothing when it has none (detached, display:none).
  std::optional<Box> bounding_box(milliseconds timeout = DEFAULT_TIMEOUT) const;

  // Calls `function_declaration` ("(el, a, b) => ...") with the element and the JSON
  // arguments; returns the JSON value of its (awaited) result. ScriptError when it throws.
  json::Json evaluate(std::string_view function_declaration,
                      const json::Json& args = json::Json::array(),
                      milliseconds timeout = DEFAULT_TIMEOUT) const;

  // Waits until the element is visible, then scrolls it into view if it is not.
  // TimeoutError when it does not become visible in time.
  void scroll_into_view(milliseconds timeout = DEFAULT_TIMEOUT) const;
  // A trusted left click (the page sees isTrusted) at the centre of the element, after it
  // is visible, scrolled into view and not covered by another element at that point.
  // Waits for those up to the time-out, then TimeoutError saying which was missing.
  void click(milliseconds timeout = DEFAULT_TIMEOUT) const;
  // Replaces the value of an <input>, <textarea> or contenteditable element: focus, select
  // everything, insert the text as typed input (trusted input events; any script). An empty
  // text deletes the content. ElementError for elements that take no text.
  void fill(std::string_view text, milliseconds timeout = DEFAULT_TIMEOUT) const;
  void focus(milliseconds timeout = DEFAULT_TIMEOUT) const;
  // Focus, then Page::type / Page::press.
  void type(std::string_view text, milliseconds delay = milliseconds(0),
            milliseconds timeout = DEFAULT_TIMEOUT) const;
  void press(std::string_view keys, milliseconds timeout = DEFAULT_TIMEOUT) const;

  // A PNG picture of the element's border box, scrolled into view first when it is not
  // wholly in view. The clip lies on whole pixels, its size the box's rounded. TimeoutError
  // when it does not become visible in time.
  std::string screenshot(milliseconds timeout = DEFAULT_TIMEOUT) const;

  // Searches inside this element (itself excluded), like Page::find_all / find_first.
  std::vector<Element> find_all(const Selector& selector,
                                milliseconds timeout = DEFAULT_TIMEOUT) const;
  std::optional<Element> find_first(const Selector& selector, bool visible_only = true,
                                    milliseconds timeout = DEFAULT_TIMEOUT) const;

  const std::string& object_id() const { return object_id_; }

 private:
  friend class Page;
  friend class PageCore;
  Element(std::shared_ptr<PageCore> page, std::string object_id)
      : page_(std::move(page)), object_id_(std::move(object_id)) {}
  std::string screenshot_in_frame(Deadline deadline) const;
  std::shared_ptr<PageCore> page_;
  std::string object_id_;
};

class Page {
 public:
  // Closes the tab (ignoring failures).
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  // Goes to `url` and waits for the DOMContentLoaded of that very load (or its commit or
  // load event). A change of the fragment only returns at once.
  // NavigationError when the browser reports a failure (net::ERR_NAME_NOT_RESOLVED, refused
  // connection, invalid address); the error page is then shown. TimeoutError when the
  // time-out passes first; the load is stopped. Handles to elements of the old document are
  // released.
  void navigate(std::string_view url, milliseconds timeout = NAVIGATION_TIMEOUT,
                WaitUntil wait_until = WaitUntil::DOM_CONTENT_LOADED);
  // The address of the tab's current history entry: after redirects the final one, after a
  // failed navigation the address that failed (not the error page's).
  std::string url(milliseconds timeout = DEFAULT_TIMEOUT);
  std::string title(milliseconds timeout = DEFAULT_TIMEOUT);

  // Runs a script (an expression; a promise is awaited) in the page and returns its JSON
  // value: null for undefined, NaN and Infinity as their names, elements and functions as
  // the browser serialises them (use evaluate_element for an element). ScriptError when the script
  // throws or the promise is rejected; the message is the script's error ("Error: boom"). On
  // TimeoutError the running script is terminated, so the page stays usable.
  json::Json evaluate(std::string_view expression, milliseconds timeout = DEFAULT_TIMEOUT);
  // Calls `function_declaration` ("(a, b) => ...") with the JSON arguments.
  json::Json call_function(std::string_view function_declaration,
                           const json::Json& args = json::Json::array(),
                           milliseconds timeout = DEFAULT_TIMEOUT);
  // The element a script returns, or nothing when it returns anything else.
  std::optional<Element> evaluate_element(std::string_view expression,
                                          milliseconds timeout = DEFAULT_TIMEOUT);
  // Runs the expression every `interval` until its value is truthy (true) or the time-out
  // passes (false; also when a run is still going at the time-out). Script errors, such as
  // a run cut by the page navigating away, are thrown, not retried.
  bool wait_for_function(std::string_view expression, milliseconds timeout,
                         milliseconds interval = milliseconds(100));

  // Every element matching, in document order (empty when none).
  std::vector<Element> find_all(const Selector& selector, milliseconds timeout = DEFAULT_TIMEOUT);
  // The first element matching (the first visible one when visible_only), or nothing.
  std::optional<Element> find_first(const Selector& selector, bool visible_only = true,
                                    milliseconds timeout = DEFAULT_TIMEOUT);
  // The first element matching the CSS selector when it is visible, scrolled into view when
  // it is not wholly in view; nothing (and no scrolling) when there is none or it is hidden.
  // One round trip, for loops over many elements.
  std::optional<Element> scroll_to_first(std::string_view css,
                                         milliseconds timeout = DEFAULT_TIMEOUT);
  // Looks again every 100 ms until find_first finds one or the time-out passes (nothing).
  std::optional<Element> wait_for(const Selector& selector, milliseconds timeout,
                                  bool visible_only = true);

  // Presses a key or a combination, sent to whatever has the focus: "Enter", "Backspace",
  // "Tab", "Escape", "ArrowDown", "a", "Я", "Control+A", "Shift+Tab". Modifiers: Control,
  // Shift, Alt, Meta. ValueError for an unknown key name.
  void press(std::string_view keys, milliseconds timeout = DEFAULT_TIMEOUT);
  // Types text key by key (key down, key up per character, Cyrillic and other scripts too),
  // waiting `delay` between keys. The time-out bounds each key, not the whole text.
  void type(std::string_view text, milliseconds delay = milliseconds(0),
            milliseconds timeout = DEFAULT_TIMEOUT);
  // Inserts text at the caret as one input, as an input method would.
  void insert_text(std::string_view text, milliseconds timeout = DEFAULT_TIMEOUT);
  // A trusted left click at a point of the viewport (CSS pixels).
  void click_at(double x, double y, milliseconds timeout = DEFAULT_TIMEOUT);

  // A PNG picture of the visible part of the page (the viewport), not the full page.
  std::string screenshot(milliseconds timeout = DEFAULT_TIMEOUT);

  // Sends any DevTools command to this page's session and returns its result.
  json::Json send(std::string_view method, json::Json params = json::Json::object(),
                  milliseconds timeout = DEFAULT_TIMEOUT);

  // False once the tab is closed (by close(), by hand, by its crash) or the browser is
  // gone. Asks nothing of the browser; any thread.
  bool is_open() const;
  // Closes the tab. Never throws.
  void close() noexcept;

 private:
  friend class BrowserContext;
  explicit Page(std::shared_ptr<PageCore> core) : core_(std::move(core)) {}
  std::shared_ptr<PageCore> core_;
};

}  // namespace halvik::cdp
