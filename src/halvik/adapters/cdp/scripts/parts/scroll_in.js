// Scrolls the element to the middle of the view unless it lies wholly in view already.
const scrollIn = (el) => {
  const r = el.getBoundingClientRect();
  const w = document.documentElement.clientWidth || innerWidth;
  const h = document.documentElement.clientHeight || innerHeight;
  if (r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h) return;
  if (el.scrollIntoViewIfNeeded) el.scrollIntoViewIfNeeded(true);
  else el.scrollIntoView({block: 'center', inline: 'center'});
};
