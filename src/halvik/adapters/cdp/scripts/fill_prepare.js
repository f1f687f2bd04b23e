// Focuses an editable element and selects all its content. Returns 'ready' or why not.
(el) => {
  // @include visible.js
  if (!el.isConnected) return 'detached';
  const tag = el.nodeName;
  const blocked = ['checkbox', 'radio', 'file', 'button', 'submit', 'reset', 'image', 'range',
                   'color', 'hidden'];
  let isInput = false;
  if (tag === 'INPUT') {
    if (blocked.includes((el.type || '').toLowerCase())) return 'not-editable';
    isInput = true;
  } else if (tag === 'TEXTAREA') {
    isInput = true;
  } else if (!el.isContentEditable) {
    return 'not-editable';
  }
  if (!visible(el)) return 'hidden';
  if (isInput && el.disabled) return 'disabled';
  if (isInput && el.readOnly) return 'read-only';
  el.focus();
  if (isInput) {
    el.select();
  } else {
    const range = document.createRange();
    range.selectNodeContents(el);
    const selection = window.getSelection();
    selection.removeAllRanges();
    selection.addRange(range);
  }
  return 'ready';
}
