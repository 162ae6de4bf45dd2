// The arithmetic of the canvas, kept free of the page so that it can be
// checked on its own: the zoom about a point, the momentum after a pan, the
// grid of new cards, which cards are in view, card web view bounds and group
// frames.

export const CARD_WIDTH = 400;
export const CARD_HEIGHT = 300;
export const CARD_SPACING = 40;
export const GRID_COLUMNS = 4;
export const GRID_MARGIN = 100;

export const MOMENTUM_DECAY = 0.92;
export const MOMENTUM_STOP = 0.1;

// The transform after zooming by an additive step about `point` (relative to
// the container), or null when the limits leave the scale where it is.
export function zoomAbout(transform, delta, point, { minZoom, maxZoom }) {
  const scale = Math.min(maxZoom, Math.max(minZoom, transform.scale + delta));
  if (scale === transform.scale) return null;
  const ratio = scale / transform.scale;
  return {
    translateX: point.x - (point.x - transform.translateX) * ratio,
    translateY: point.y - (point.y - transform.translateY) * ratio,
    scale,
  };
}

// One animation frame of momentum: whether it still moves, and the velocity
// the next frame starts from.
export function momentumStep(velocity) {
  if (Math.abs(velocity.x) < MOMENTUM_STOP && Math.abs(velocity.y) < MOMENTUM_STOP) return null;
  return {
    pan: { dx: velocity.x, dy: velocity.y },
    next: { x: velocity.x * MOMENTUM_DECAY, y: velocity.y * MOMENTUM_DECAY },
  };
}

export function cssTransform({ translateX, translateY, scale }) {
  return `translate(${translateX}px, ${translateY}px) scale(${scale})`;
}

// The window box {left, top, right, bottom, width, height} of a card-layer
// box {x, y, width, height}, with the layer drawn through `transform` from
// the window point `origin` (by default, relative to the canvas).
export function layerBoxInWindow(box, { translateX, translateY, scale }, origin = { left: 0, top: 0 }) {
  const left = origin.left + translateX + box.x * scale;
  const top = origin.top + translateY + box.y * scale;
  const width = box.width * scale;
  const height = box.height * scale;
  return { left, top, right: left + width, bottom: top + height, width, height };
}

// Card-layer position of grid slot n: four columns, filled row by row.
export function gridSlot(n) {
  const column = n % GRID_COLUMNS;
  const row = Math.floor(n / GRID_COLUMNS);
  return {
    x: column * (CARD_WIDTH + CARD_SPACING) + GRID_MARGIN,
    y: row * (CARD_HEIGHT + CARD_SPACING) + GRID_MARGIN,
  };
}

// The first grid slot that no card's box {x, y, width, height} reaches into:
// a card put there is seen whole and takes the clicks meant for it. Cards
// are finite, so some slot past them all is always free.
export function freeGridSlot(boxes) {
  const covers = (slot) => (b) =>
    b.x < slot.x + CARD_WIDTH && slot.x < b.x + b.width && b.y < slot.y + CARD_HEIGHT && slot.y < b.y + b.height;
  for (let n = 0; ; n += 1) {
    const slot = gridSlot(n);
    if (!boxes.some(covers(slot))) return slot;
  }
}

// How far in from the edges of the canvas a card that is brought into view
// comes to rest.
export const REVEAL_MARGIN = 40;

// The pan that brings a rectangle (container pixels) inside a view of the
// given size, at least `margin` from its edges, moving it as little as that
// takes; on an axis where it does not fit, its start comes to the margin.
export function panToShow(rect, view, margin = REVEAL_MARGIN) {
  const along = (start, size, extent) => {
    if (start < margin || size > extent - 2 * margin) return margin - start;
    if (start + size > extent - margin) return extent - margin - (start + size);
    return 0;
  };
  return { dx: along(rect.x, rect.width, view.width), dy: along(rect.y, rect.height, view.height) };
}

// Whether a card-layer box {x, y, width, height}, drawn through the transform,
// reaches into the container's `view` {width, height} or comes within
// `margin` px of it.
export function boxInView(box, transform, view, margin = 0) {
  const { left, top, right, bottom } = layerBoxInWindow(box, transform);
  return right > -margin && bottom > -margin && left < view.width + margin && top < view.height + margin;
}

export function roundBounds({ x, y, width, height }) {
  return { x: Math.round(x), y: Math.round(y), width: Math.round(width), height: Math.round(height) };
}

// The card window sits below the card's 48 px header and inside its 2 px ring.
export const CARD_HEADER_HEIGHT = 48;
export const CARD_BORDER = 2;

export function cardInnerBounds(rect, offset = { x: 0, y: 0 }) {
  return roundBounds({
    x: rect.left + CARD_BORDER + offset.x,
    y: rect.top + CARD_HEADER_HEIGHT + offset.y,
    width: rect.width - 2 * CARD_BORDER,
    height: rect.height - CARD_HEADER_HEIGHT - CARD_BORDER,
  });
}

// Boxes below are {left, top, right, bottom} in page pixels, as a DOMRect
// has them.
export function intersectBoxes(a, b) {
  const box = {
    left: Math.max(a.left, b.left),
    top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right),
    bottom: Math.min(a.bottom, b.bottom),
  };
  return box.right > box.left && box.bottom > box.top ? box : null;
}

const boxArea = (b) => (b.right - b.left) * (b.bottom - b.top);

// The largest part of `box` that `panel` leaves free (above, below, left or
// right of it), or null when the panel covers all of it.
export function clearOf(box, panel) {
  if (!intersectBoxes(box, panel)) return box;
  const parts = [
    { ...box, bottom: Math.min(box.bottom, panel.top) },
    { ...box, top: Math.max(box.top, panel.bottom) },
    { ...box, right: Math.min(box.right, panel.left) },
    { ...box, left: Math.max(box.left, panel.right) },
  ].filter((b) => b.right > b.left && b.bottom > b.top);
  return parts.reduce((best, b) => (!best || boxArea(b) > boxArea(best) ? b : best), null);
}

// Below this a web page shows nothing a user could read or use.
export const MIN_WINDOW_WIDTH = 80;
export const MIN_WINDOW_HEIGHT = 60;

// Where a card window may stand, frame and all: the part of `box` (a card,
// or the fullscreen window's content) that lies inside `area` and clear of
// every panel, less `inset` along the edges of the box that are shown (the
// card's header and ring), as bounds on the screen; null when too little is
// left. A window so placed never stands outside the canvas nor over a panel.
export function windowPlacement(box, area, panels, inset, offset = { x: 0, y: 0 }) {
  let free = intersectBoxes(box, area);
  for (const panel of panels) free = free && clearOf(free, panel);
  if (!free) return null;
  const edge = (side) => (free[side] === box[side] ? inset[side] : 0);
  const bounds = roundBounds({
    x: free.left + edge('left') + offset.x,
    y: free.top + edge('top') + offset.y,
    width: free.right - free.left - edge('left') - edge('right'),
    height: free.bottom - free.top - edge('top') - edge('bottom'),
  });
  return bounds.width >= MIN_WINDOW_WIDTH && bounds.height >= MIN_WINDOW_HEIGHT ? bounds : null;
}

// The card's ring and header around its window (cardInnerBounds).
export const CARD_INSET = { top: CARD_HEADER_HEIGHT, left: CARD_BORDER, right: CARD_BORDER, bottom: CARD_BORDER };

export const FRAME_PADDING = 30;
export const FRAME_LABEL_SPACE = 20;

// The frame drawn around member cards, each given as {x, y, width, height} in
// card-layer pixels; null without members.
export function groupFrame(members) {
  if (members.length === 0) return null;
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  for (const m of members) {
    minX = Math.min(minX, m.x);
    minY = Math.min(minY, m.y);
    maxX = Math.max(maxX, m.x + m.width);
    maxY = Math.max(maxY, m.y + m.height);
  }
  return {
    x: minX - FRAME_PADDING,
    y: minY - FRAME_PADDING - FRAME_LABEL_SPACE,
    width: maxX - minX + 2 * FRAME_PADDING,
    height: maxY - minY + 2 * FRAME_PADDING + FRAME_LABEL_SPACE,
  };
}

// A resize from a handle: `name` holds the edges it moves (n, s, e, w).
export const MIN_CARD_WIDTH = 200;
export const MIN_CARD_HEIGHT = 150;

export function resizeFrom(name, start, dx, dy) {
  const out = { width: start.width, height: start.height, left: start.left, top: start.top };
  if (name.includes('e')) out.width = Math.max(MIN_CARD_WIDTH, start.width + dx);
  if (name.includes('w')) {
    out.width = Math.max(MIN_CARD_WIDTH, start.width - dx);
    out.left = start.left + dx;
  }
  if (name.includes('s')) out.height = Math.max(MIN_CARD_HEIGHT, start.height + dy);
  if (name.includes('n')) {
    out.height = Math.max(MIN_CARD_HEIGHT, start.height - dy);
    out.top = start.top + dy;
  }
  return out;
}

// Where a menu of the given size opens so that it stays inside the window.
export function placeInside(x, y, width, height, viewWidth, viewHeight, margin = 10) {
  return {
    x: x + width > viewWidth ? Math.max(0, viewWidth - width - margin) : x,
    y: y + height > viewHeight ? Math.max(0, viewHeight - height - margin) : y,
  };
}
