// {origin, items: [{name, value}]} of the local storage of the page's origin, or null for
// an origin that is not a web address or whose storage cannot be read.
(() => {
  try {
    const origin = location.origin;
    if (!/^https?:\/\//.test(origin)) return null;
    const items = [];
    for (let i = 0; i < localStorage.length; i++) {
      const name = localStorage.key(i);
      items.push({name, value: localStorage.getItem(name)});
    }
    return {origin, items};
  } catch (e) {
    return null;
  }
})()
