// The element's rendered text, or its text content where nothing is rendered.
(el) => {
  const t = el.innerText;
  return t === undefined || t === null ? el.textContent : t;
}
