// What a picture of the element needs, in one round trip: {state} with 'detached',
// 'hidden' or 'framed' (inside a frame, whose coordinates are not the page's), or
// {state: 'ready', box: [left, top, right, bottom], view: [width, height], page: [x, y]}, the
// box in view coordinates after scrolling it in, the view's size and its place on the page.
(el) => {
  // @include visible.js
  // @include scroll_in.js
  if (!el.isConnected) return {state: 'detached'};
  if (!visible(el)) return {state: 'hidden'};
  if (el.ownerDocument.defaultView !== window.top) return {state: 'framed'};
  scrollIn(el);
  const r = el.getBoundingClientRect();
  const view = window.visualViewport;
  return {
    state: 'ready',
    box: [r.left, r.top, r.right, r.bottom],
    view: [view ? view.width : document.documentElement.clientWidth,
           view ? view.height : document.documentElement.clientHeight],
    page: [view ? view.pageLeft : scrollX, view ? view.pageTop : scrollY],
  };
}
