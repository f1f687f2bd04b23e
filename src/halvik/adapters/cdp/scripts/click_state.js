// Whether a click may go ahead: 'ready', 'hidden' or 'detached'.
(el) => {
  // @include visible.js
  if (!el.isConnected) return 'detached';
  return visible(el) ? 'ready' : 'hidden';
}
