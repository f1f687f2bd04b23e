// True once a visible, enabled message editor has been present for 500 ms.
(() => {
  // @include visible_enabled.js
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
