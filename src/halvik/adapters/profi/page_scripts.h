// Scripts run inside the marketplace's pages. They read rendered text (innerText, as laid
// out) and boxes in CSS pixels of the viewport; the texts, sizes and patterns in them are
// what has to change when the marketplace changes its pages.
#pragma once

namespace halvik::profi::scripts {

// The fresh cards of the orders page, in the order found:
// [{title, freshness, text, href, captureId}]. Each card element gets a data-halvik-capture
// attribute holding its captureId, so its picture can be taken afterwards.
inline constexpr const char* READ_CARDS = R"JS(
(() => {
  const norm = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const chars = (s) => Array.from(s);
  const textOf = (el) => {
    const t = el.innerText;
    return t == null ? (el.textContent || '') : t;
  };
  const freshRe = /(только что|\d+\s+минут[аы]?\s+назад)/iu;
  const excludeRe = /(могут вам подойти|бейджик|как вы помогаете|у кого-то дешевле|лето, солнце, домашка)/iu;
  const seenAllRe = /вы посмотрели все новые заказы/iu;
  const notTitleRe = /дистанционно|москва|новый клиент|клиент|класс|курс|школьник|студент/iu;
  const listEnd = 'могут вам подойти';

  // The recommendations below the fresh orders start here.
  let stopLine = null;
  for (const el of document.querySelectorAll('div, h1, h2, h3, h4, span')) {
    if (norm(textOf(el)).toLowerCase().includes(listEnd)) {
      stopLine = el.getBoundingClientRect().top;
      break;
    }
  }

  const climbable = new Set(['A', 'ARTICLE', 'LI', 'SECTION', 'DIV']);
  const isCard = (el, text) => {
    const box = el.getBoundingClientRect();
    if (box.width < 300 || box.height < 100) return false;
    const length = chars(text).length;
    if (length < 20 || length > 1800) return false;
    if (excludeRe.test(text)) return false;
    if (stopLine !== null && !(box.top < stopLine - 8 && box.bottom <= stopLine - 8)) return false;
    return true;
  };
  const linkOf = (el) => {
    const own = el.matches('a[href]') ? el : el.querySelector('a[href]');
    if (!own) return '';
    const href = own.href;
    return typeof href === 'string' ? href : String(own.getAttribute('href') || '');
  };
  const randomHex = () => Math.floor(Math.random() * 0x100000000).toString(16);

  const seen = new Set();
  const cards = [];
  for (const timeEl of document.querySelectorAll('div, span, p')) {
    const timeText = norm(textOf(timeEl));
    if (!timeText || !freshRe.test(timeText)) continue;
    for (let el = timeEl; el; el = el.parentElement) {
      if (!climbable.has(el.tagName)) continue;
      const raw = textOf(el);
      const text = norm(raw);
      if (!isCard(el, text)) continue;

      const lines = raw.split(/\r\n|[\n\r\v\f\x1c-\x1e\x85\u2028\u2029]/)
          .map(norm).filter((line) => line.length > 0);
      const freshLine = lines.find((line) => freshRe.test(line));
      const freshness = freshLine !== undefined ? freshLine : timeText;
      let end = lines.findIndex((line) => line === freshness || freshRe.test(line));
      if (end < 0) end = lines.length;
      const title = lines.slice(0, end).find((line) => {
        const n = chars(line).length;
        return n >= 3 && n <= 160 && !freshRe.test(line) && !seenAllRe.test(line) &&
            !notTitleRe.test(line);
      }) || '';
      const key = title + '|' + freshness + '|' + chars(text).slice(0, 220).join('');
      if (!title || seen.has(key)) break;

      seen.add(key);
      const captureId = 'card-' + Date.now() + '-' + cards.length + '-' + randomHex();
      el.setAttribute('data-halvik-capture', captureId);
      cards.push({title, freshness, text: lines.join(' | '), href: linkOf(el), captureId});
      break;
    }
  }
  return cards;
})()
)JS";

// Shared tests of the two readiness scripts.
#define HALVIK_PROFI_VISIBLE_ENABLED                                               \
  "const visible = (node) => {"                                                    \
  "  if (!(node instanceof Element)) return false;"                                \
  "  const style = getComputedStyle(node);"                                        \
  "  if (style.visibility === 'hidden' || style.display === 'none') return false;" \
  "  const opacity = style.opacity === '' ? 1 : parseFloat(style.opacity);"        \
  "  if (!((Number.isNaN(opacity) ? 1 : opacity) > 0)) return false;"              \
  "  const box = node.getBoundingClientRect();"                                    \
  "  return box.width > 0 && box.height > 0;"                                      \
  "};"                                                                             \
  "const enabled = (el) => !el.matches(':disabled, [aria-disabled=\"true\"]');"

// True once the order page has shown one response state long enough: the primary state
// (a message editor, "Продолжить" or "Отправить сообщение") for 750 ms, or the paid-only
// state ("Откликнуться" alone) for 3000 ms. A change of state restarts the clock.
inline constexpr const char* ORDER_PAGE_READY = "(() => {" HALVIK_PROFI_VISIBLE_ENABLED R"JS(
  const norm = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const forget = () => {
    delete window.__halvikOrderReadyState;
    delete window.__halvikOrderReadySince;
    return false;
  };
  if (document.readyState === 'loading') return forget();
  const controls = Array.from(document.querySelectorAll(
      'button, [role="button"], a, textarea, [contenteditable="true"], div, span'))
      .filter((el) => visible(el) && enabled(el));
  const labelOf = (el) => norm(el.innerText) || norm(el.textContent);
  let state = null;
  if (controls.some((el) => el.matches('textarea, [contenteditable="true"]'))) {
    state = 'primary';
  } else {
    const labels = controls.map(labelOf);
    if (labels.some((l) => l === 'Продолжить' || l === 'Отправить сообщение')) state = 'primary';
    else if (labels.some((l) => l === 'Откликнуться')) state = 'paid';
  }
  if (state === null) return forget();
  const now = Date.now();
  if (window.__halvikOrderReadyState !== state) {
    window.__halvikOrderReadyState = state;
    window.__halvikOrderReadySince = now;
  }
  return now - window.__halvikOrderReadySince >= (state === 'primary' ? 750 : 3000);
})()
)JS";

// True once a visible, enabled message editor has been present for 500 ms.
inline constexpr const char* MESSAGE_FORM_READY = "(() => {" HALVIK_PROFI_VISIBLE_ENABLED R"JS(
  const present = document.readyState !== 'loading' &&
      Array.from(document.querySelectorAll('textarea, [contenteditable="true"]'))
          .some((el) => visible(el) && enabled(el));
  if (!present) {
    delete window.__halvikMessageReadySince;
    return false;
  }
  const now = Date.now();
  if (window.__halvikMessageReadySince === undefined) window.__halvikMessageReadySince = now;
  return now - window.__halvikMessageReadySince >= 500;
})()
)JS";

#undef HALVIK_PROFI_VISIBLE_ENABLED

// (anchor, marker) -> whether a tariff panel was found: the nearest of the anchor's
// enclosing div or section elements (at most 7) whose rendered text holds both "Комиссия"
// and "Продолжить" gets the attribute data-halvik-panel=marker.
inline constexpr const char* MARK_TARIFF_PANEL = R"JS(
(anchor, marker) => {
  let levels = 0;
  for (let el = anchor.parentElement; el && levels < 7; el = el.parentElement) {
    if (!el.matches('div, section')) continue;
    levels += 1;
    let text;
    try {
      text = String(el.innerText).replace(/\s+/g, ' ').toLowerCase();
    } catch (e) {
      continue;
    }
    if (text.includes('комиссия') && text.includes('продолжить')) {
      el.setAttribute('data-halvik-panel', marker);
      return true;
    }
  }
  return false;
}
)JS";

inline constexpr const char* TEXT_COLOUR = "(el) => getComputedStyle(el).color";

// Scrolls the field's own content to its top and the field to the middle of the view.
inline constexpr const char* CENTRE_FIELD = R"JS(
(el) => {
  el.scrollTop = 0;
  el.scrollIntoView({block: 'center', inline: 'nearest'});
  return true;
}
)JS";

// [placeholder, aria-label, present value] of an input.
inline constexpr const char* INPUT_DESCRIPTION = R"JS(
(el) => [el.getAttribute('placeholder') || '', el.getAttribute('aria-label') || '',
         String(el.value == null ? '' : el.value)]
)JS";

}  // namespace halvik::profi::scripts
