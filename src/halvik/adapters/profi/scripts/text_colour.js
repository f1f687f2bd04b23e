// The element's computed text colour.
(el) => getComputedStyle(el).color
