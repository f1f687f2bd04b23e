// Shared tests of the readiness scripts: shown (not hidden, not transparent, a box of
// non-zero size) and enabled.
const visible = (node) => {
  if (!(node instanceof Element)) return false;
  const style = getComputedStyle(node);
  if (style.visibility === 'hidden' || style.display === 'none') return false;
  const opacity = style.opacity === '' ? 1 : parseFloat(style.opacity);
  if (!((Number.isNaN(opacity) ? 1 : opacity) > 0)) return false;
  const box = node.getBoundingClientRect();
  return box.width > 0 && box.height > 0;
};
const enabled = (el) => !el.matches(':disabled, [aria-disabled="true"]');
