// [width, height] of the view.
[window.innerWidth, window.innerHeight]
