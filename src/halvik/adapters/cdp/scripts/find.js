// (scope, query) -> array of elements. query: {kind: "css"|"text"|"regex", value, match:
// "exact"|"contains", flags, among}. Text is the text content without script and style,
// white space collapsed; without `among` only innermost matches are kept.
(scope, q) => {
  if (q.kind === 'css') return Array.from(scope.querySelectorAll(q.value));
  const skip = new Set(['SCRIPT', 'STYLE', 'NOSCRIPT', 'TEMPLATE', 'HEAD']);
  const norm = (s) => s.replace(/\s+/g, ' ').trim();
  const cache = new Map();
  const textOf = (node) => {
    let s = cache.get(node);
    if (s !== undefined) return s;
    s = '';
    for (const c of node.childNodes) {
      if (c.nodeType === 3 || c.nodeType === 4) s += c.data;
      else if (c.nodeType === 1 && !skip.has(c.nodeName)) s += textOf(c);
    }
    cache.set(node, s);
    return s;
  };
  let test;
  if (q.kind === 'regex') {
    const re = new RegExp(q.value, q.flags);
    test = (t) => { re.lastIndex = 0; return re.test(t); };
  } else if (q.match === 'exact') {
    const v = norm(q.value);
    test = (t) => t === v;
  } else {
    const v = norm(q.value).toLowerCase();
    test = (t) => t.toLowerCase().includes(v);
  }
  const all = Array.from(scope.querySelectorAll(q.among || '*'))
      .filter((e) => !skip.has(e.nodeName));
  const hits = all.filter((e) => test(norm(textOf(e))));
  if (q.among) return hits;
  const shadowed = new Set();
  for (const h of hits) {
    for (let p = h.parentElement; p && !shadowed.has(p); p = p.parentElement) shadowed.add(p);
  }
  return hits.filter((h) => !shadowed.has(h));
}
