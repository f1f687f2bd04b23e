// (anchor, marker) -> whether a tariff panel was found: the nearest of the anchor's
// enclosing div or section elements (at most 7) whose rendered text holds both "Комиссия"
// and "Продолжить" gets the attribute data-halvik-panel=marker.
(anchor, marker) => {
  let levels = 0;
  for (let el = anchor.parentElement; el && levels < 7; el = el.parentElement) {
    if (!el.matches('div, section')) continue;
    levels += 1;
    let text;
    try {
      text = String(el.innerText).replace(/\s+/g, ' ').toLowerCase();
    } catch (e) {
      continue;
    }
    if (text.includes('комиссия') && text.includes('продолжить')) {
      el.setAttribute('data-halvik-panel', marker);
      return true;
    }
  }
  return false;
}
