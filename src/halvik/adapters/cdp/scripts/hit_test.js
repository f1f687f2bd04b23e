// Whether a click at (x, y) lands on the element or inside it: 'ok', 'nothing' or a short
// description of the element in the way.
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
