// Shared visibility test: attached, a box of non-zero size, not hidden by CSS.
const visible = (el) => {
  if (!el.isConnected) return false;
  if (el.checkVisibility && !el.checkVisibility({visibilityProperty: true})) return false;
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return false;
  return getComputedStyle(el).visibility === 'visible';
};
