// Focuses the element; true when it holds the focus afterwards.
(el) => {
  el.focus();
  return document.activeElement === el;
}
