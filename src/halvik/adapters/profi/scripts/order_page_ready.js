// True once the order page has shown one response state long enough: the primary state
// (a message editor, "Продолжить" or "Отправить сообщение") for 750 ms, or the paid-only
// state ("Откликнуться" alone) for 3000 ms. A change of state restarts the clock.
(() => {
  // @include visible_enabled.js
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
