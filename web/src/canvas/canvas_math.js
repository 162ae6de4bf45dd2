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

// Card-layer position of grid slot n: four columns, filled row by row.
export function gridSlot(n) {
  const column = n % GRID_COLUMNS;
  const row = Math.floor(n / GRID_COLUMNS);
  return {
    x: column * (CARD_WIDTH + CARD_SPACING) + GRID_MARGIN,
    y: row * (CARD_HEIGHT + CARD_SPACING) + GRID_MARGIN,
  };
}

// Whether a card-layer box {x, y, width, height}, drawn through the transform,
// reaches into the container's `view` {width, height} or comes within
// `margin` px of it.
export function boxInView(box, { translateX, translateY, scale }, view, margin = 0) {
  const left = translateX + box.x * scale;
  const top = translateY + box.y * scale;
  return (
    left + box.width * scale > -margin &&
    top + box.height * scale > -margin &&
    left < view.width + margin &&
    top < view.height + margin
  );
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

export function rectBounds(rect, offset = { x: 0, y: 0 }) {
  return roundBounds({ x: rect.left + offset.x, y: rect.top + offset.y, width: rect.width, height: rect.height });
}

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
