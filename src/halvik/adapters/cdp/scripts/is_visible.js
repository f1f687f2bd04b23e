// Whether the element is visible.
(el) => {
  // @include visible.js
  return visible(el);
}
