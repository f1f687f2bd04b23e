// (css) -> the first matching element when visible, scrolled into view; otherwise null.
(css) => {
  // @include visible.js
  // @include scroll_in.js
  const el = document.querySelector(css);
  if (!el || !visible(el)) return null;
  scrollIn(el);
  return el;
}
