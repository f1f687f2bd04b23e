// Scripts run inside pages. Each is one self-contained function expression, so nothing is
// left behind in the page's global scope.
#pragma once

namespace halvik::cdp::scripts {

// (scope, query) -> array of elements. query: {kind: "css"|"text"|"regex", value, match:
// "exact"|"contains", flags, among}. Text is the text content without script and style,
// white space collapsed; without `among` only innermost matches are kept.
inline constexpr const char* FIND = R"JS(
(scope, q) => {
  if (q.kind === 'css') return Array.from(scope.querySelectorAll(q.value));
  const skip = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'HEAD']);
  const norm = (s) => s.replace(/\s+/g, ' ').trim();
  const cache = new Map();
  const textOf = (node) => {
    let s = cache.get(node);
    if (s !== undefined) return s;
    s = '';
    for (const c of node.childNodes) {
      if (c.nodeType === 3 || c.nodeType === 4) s += c.data;
      else if (c.nodeType === 1 && !skip.has(c.nodeName)) s += textOf(c);
    }
    cache.set(node, s);
    return s;
  };
  let test;
  if (q.kind === 'regex') {
    const re = new RegExp(q.value, q.flags);
    test = (t) => { re.lastIndex = 0; return re.test(t); };
  } else if (q.match === 'exact') {
    const v = norm(q.value);
    test = (t) => t === v;
  } else {
    const v = norm(q.value).toLowerCase();
    test = (t) => t.toLowerCase().includes(v);
  }
  const all = Array.from(scope.querySelectorAll(q.among || '*'))
      .filter((e) => !skip.has(e.nodeName));
  const hits = all.filter((e) => test(norm(textOf(e))));
  if (q.among) return hits;
  const shadowed = new Set();
  for (const h of hits) {
    for (let p = h.parentElement; p && !shadowed.has(p); p = p.parentElement) shadowed.add(p);
  }
  return hits.filter((h) => !shadowed.has(h));
}
)JS";

// Shared visibility test: attached, a box of non-zero size, not hidden by CSS.
#define HALVIK_CDP_VISIBLE                                                       \
  "const visible = (el) => {"                                                    \
  "  if (!el.isConnected) return false;"                                         \
  "  if (el.checkVisibility && !el.checkVisibility({visibilityProperty: true}))" \
  "    return false;"                                                            \
  "  const r = el.getBoundingClientRect();"                                      \
  "  if (!(r.width > 0 && r.height > 0)) return false;"                          \
  "  return getComputedStyle(el).visibility === 'visible';"                      \
  "};"

inline constexpr const char* IS_VISIBLE = "(el) => { " HALVIK_CDP_VISIBLE " return visible(el); }";

inline constexpr const char* CLICK_STATE = "(el) => { " HALVIK_CDP_VISIBLE
                                           " if (!el.isConnected) return 'detached';"
                                           " return visible(el) ? 'ready' : 'hidden'; }";

// Scrolls the element to the middle of the view unless it lies wholly in view already.
#define HALVIK_CDP_SCROLL_IN                                                  \
  "const scrollIn = (el) => {"                                                \
  "  const r = el.getBoundingClientRect();"                                   \
  "  const w = document.documentElement.clientWidth || innerWidth;"           \
  "  const h = document.documentElement.clientHeight || innerHeight;"         \
  "  if (r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h) return;" \
  "  if (el.scrollIntoViewIfNeeded) el.scrollIntoViewIfNeeded(true);"         \
  "  else el.scrollIntoView({block: 'center', inline: 'center'});"            \
  "};"

// (css) -> the first matching element when visible, scrolled into view; otherwise null.
inline constexpr const char* SCROLL_TO_FIRST = "(css) => { " HALVIK_CDP_VISIBLE HALVIK_CDP_SCROLL_IN
                                               " const el = document.querySelector(css);"
                                               " if (!el || !visible(el)) return null;"
                                               " scrollIn(el); return el; }";

// What a picture of the element needs, in one round trip: {state} with 'detached',
// 'hidden' or 'framed' (inside a frame, whose coordinates are not the page's), or
// {state: 'ready', box: [left, top, right, bottom], view: [width, height], page: [x, y]}, the
// box in view coordinates after scrolling it in, the view's size and its place on the page.
inline constexpr const char* PICTURE_BOX =
    "(el) => { " HALVIK_CDP_VISIBLE HALVIK_CDP_SCROLL_IN R"JS(
  if (!el.isConnected) return {state: 'detached'};
  if (!visible(el)) return {state: 'hidden'};
  if (el.ownerDocument.defaultView !== window.top) return {state: 'framed'};
  scrollIn(el);
  const r = el.getBoundingClientRect();
  const view = window.visualViewport;
  return {
    state: 'ready',
    box: [r.left, r.top, r.right, r.bottom],
    view: [view ? view.width : document.documentElement.clientWidth,
           view ? view.height : document.documentElement.clientHeight],
    page: [view ? view.pageLeft : scrollX, view ? view.pageTop : scrollY],
  };
}
)JS";

// Whether a click at (x, y) lands on the element or inside it.
inline constexpr const char* HIT_TEST = R"JS(
(el, x, y) => {
  let hit = document.elementFromPoint(x, y);
  while (hit && hit.shadowRoot) {
    const inner = hit.shadowRoot.elementFromPoint(x, y);
    if (!inner || inner === hit) break;
    hit = inner;
  }
  if (!hit) return 'nothing';
  if (hit === el || el.contains(hit)) return 'ok';
  const name = hit.tagName.toLowerCase();
  return name + (hit.id ? '#' + hit.id : '') +
      (typeof hit.className === 'string' && hit.className ? '.' +
          hit.className.trim().split(/\s+/).join('.') : '');
}
)JS";

// Focuses an editable element and selects all its content. Returns 'ready' or why not.
inline constexpr const char* FILL_PREPARE = "(el) => { " HALVIK_CDP_VISIBLE R"JS(
  if (!el.isConnected) return 'detached';
  const tag = el.nodeName;
  const blocked = ['checkbox', 'radio', 'file', 'button', 'submit', 'reset', 'image', 'range',
                   'color', 'hidden'];
  let isInput = false;
  if (tag === 'INPUT') {
    if (blocked.includes((el.type || '').toLowerCase())) return 'not-editable';
    isInput = true;
  } else if (tag === 'TEXTAREA') {
    isInput = true;
  } else if (!el.isContentEditable) {
    return 'not-editable';
  }
  if (!visible(el)) return 'hidden';
  if (isInput && el.disabled) return 'disabled';
  if (isInput && el.readOnly) return 'read-only';
  el.focus();
  if (isInput) {
    el.select();
  } else {
    const range = document.createRange();
    range.selectNodeContents(el);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }
  return 'ready';
}
)JS";

inline constexpr const char* FOCUS =
    "(el) => { el.focus(); return document.activeElement === el; }";

inline constexpr const char* TEXT_CONTENT =
    "(el) => { const t = el.innerText; return t === undefined || t === null ? el.textContent : t; "
    "}";

inline constexpr const char* ATTRIBUTE = "(el, name) => el.getAttribute(name)";

inline constexpr const char* BOUNDING_BOX = R"JS(
(el) => {
  if (!el.isConnected) return null;
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 || r.height > 0) && el.getClientRects().length === 0) return null;
  return [r.x, r.y, r.width, r.height];
}
)JS";

inline constexpr const char* LOCAL_STORAGE = R"JS(
(() => {
  try {
    const origin = location.origin;
    if (!/^https?:\/\//.test(origin)) return null;
    const items = [];
    for (let i = 0; i < localStorage.length; i++) {
      const name = localStorage.key(i);
      items.push({name, value: localStorage.getItem(name)});
    }
    return {origin, items};
  } catch (e) {
    return null;
  }
})()
)JS";

inline constexpr const char* VIEWPORT_SIZE = "[window.innerWidth, window.innerHeight]";

#undef HALVIK_CDP_VISIBLE
#undef HALVIK_CDP_SCROLL_IN

}  // namespace halvik::cdp::scripts
