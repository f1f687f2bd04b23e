// The fresh cards of the orders page, in the order found:
// [{title, freshness, text, href, captureId}]. Each card element gets a data-halvik-capture
// attribute holding its captureId, so its picture can be taken afterwards.
(() => {
  const norm = (s) => String(s == null ? '' : s).replace(/\s+/g, ' ').trim();
  const chars = (s) => Array.from(s);
  const textOf = (el) => {
    const t = el.innerText;
    return t == null ? (el.textContent || '') : t;
  };
  const freshRe = /(только что|\d+\s+минут[аы]?\s+назад)/iu;
  const excludeRe = /(могут вам подойти|бейджик|как вы помогаете|у кого-то дешевле|лето, солнце, домашка)/iu;
  const seenAllRe = /вы посмотрели все новые заказы/iu;
  const notTitleRe = /дистанционно|москва|новый клиент|клиент|класс|курс|школьник|студент/iu;
  const listEnd = 'могут вам подойти';

  // The recommendations below the fresh orders start here.
  let stopLine = null;
  for (const el of document.querySelectorAll('div, h1, h2, h3, h4, span')) {
    if (norm(textOf(el)).toLowerCase().includes(listEnd)) {
      stopLine = el.getBoundingClientRect().top;
      break;
    }
  }

  const climbable = new Set(['A', 'ARTICLE', 'LI', 'SECTION', 'DIV']);
  const isCard = (el, text) => {
    const box = el.getBoundingClientRect();
    if (box.width < 300 || box.height < 100) return false;
    const length = chars(text).length;
    if (length < 20 || length > 1800) return false;
    if (excludeRe.test(text)) return false;
    if (stopLine !== null && !(box.top < stopLine - 8 && box.bottom <= stopLine - 8)) return false;
    return true;
  };
  const linkOf = (el) => {
    const own = el.matches('a[href]') ? el : el.querySelector('a[href]');
    if (!own) return '';
    const href = own.href;
    return typeof href === 'string' ? href : String(own.getAttribute('href') || '');
  };
  const randomHex = () => Math.floor(Math.random() * 0x100000000).toString(16);

  const seen = new Set();
  const cards = [];
  for (const timeEl of document.querySelectorAll('div, span, p')) {
    const timeText = norm(textOf(timeEl));
    if (!timeText || !freshRe.test(timeText)) continue;
    for (let el = timeEl; el; el = el.parentElement) {
      if (!climbable.has(el.tagName)) continue;
      const raw = textOf(el);
      const text = norm(raw);
      if (!isCard(el, text)) continue;

      const lines = raw.split(/\r\n|[\n\r\v\f\x1c-\x1e\x85\u2028\u2029]/)
          .map(norm).filter((line) => line.length > 0);
      const freshLine = lines.find((line) => freshRe.test(line));
      const freshness = freshLine !== undefined ? freshLine : timeText;
      let end = lines.findIndex((line) => line === freshness || freshRe.test(line));
      if (end < 0) end = lines.length;
      const title = lines.slice(0, end).find((line) => {
        const n = chars(line).length;
        return n >= 3 && n <= 160 && !freshRe.test(line) && !seenAllRe.test(line) &&
            !notTitleRe.test(line);
      }) || '';
      const key = title + '|' + freshness + '|' + chars(text).slice(0, 220).join('');
      if (!title || seen.has(key)) break;

      seen.add(key);
      const captureId = 'card-' + Date.now() + '-' + cards.length + '-' + randomHex();
      el.setAttribute('data-halvik-capture', captureId);
      cards.push({title, freshness, text: lines.join(' | '), href: linkOf(el), captureId});
      break;
    }
  }
  return cards;
})()
