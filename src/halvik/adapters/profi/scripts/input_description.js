// [placeholder, aria-label, present value] of an input.
(el) => [el.getAttribute('placeholder') || '', el.getAttribute('aria-label') || '',
         String(el.value == null ? '' : el.value)]
