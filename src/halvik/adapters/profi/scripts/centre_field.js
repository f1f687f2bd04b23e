// Scrolls the field's own content to its top and the field to the middle of the view.
(el) => {
  el.scrollTop = 0;
  el.scrollIntoView({block: 'center', inline: 'nearest'});
  return true;
}
