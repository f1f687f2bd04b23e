// [x, y, width, height] of the element in view coordinates, or null when it has no box.
(el) => {
  if (!el.isConnected) return null;
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 || r.height > 0) && el.getClientRects().length === 0) return null;
  return [r.x, r.y, r.width, r.height];
}
