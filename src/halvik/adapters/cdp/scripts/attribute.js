// (el, name) -> the attribute's value or null.
(el, name) => el.getAttribute(name)
