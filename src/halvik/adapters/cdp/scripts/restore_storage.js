// (data, binding): sets the local storage items of data[origin] for the document's origin,
// then calls the binding, so the program knows the origin is done.
(data, binding) => {
  const items = data[location.origin];
  if (!items) return;
  try {
    for (const item of items) localStorage.setItem(item.name, item.value);
  } catch (e) {
    return;
  }
  const done = globalThis[binding];
  if (typeof done === 'function') done('');
}
