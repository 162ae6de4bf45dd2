// The eight handles around a card that resize it with the pointer.
import { resizeFrom } from '../canvas/canvas_math.js';

export const HANDLES = ['nw', 'ne', 'sw', 'se', 'n', 's', 'w', 'e'];

export class ResizeHandler {
  addResizeHandles(card) {
    const element = card.getElement();
    const doc = element.ownerDocument;
    for (const name of HANDLES) {
      const handle = doc.createElement('div');
      handle.className = `resize-handle resize-${name}`;
      handle.addEventListener('mousedown', (e) => {
        e.stopPropagation();
        e.preventDefault();
        const start = { width: card.size.width, height: card.size.height, left: card.position.x, top: card.position.y };
        const origin = { x: e.clientX, y: e.clientY };
        // Without the size animation the card's box is where the pointer put
        // it, so its card window can follow on every move.
        element.classList.add('resizing');
        const move = (m) => {
          const next = resizeFrom(name, start, m.clientX - origin.x, m.clientY - origin.y);
          card.setSize(next.width, next.height);
          if (next.left !== start.left || next.top !== start.top) card.setPosition(next.left, next.top);
        };
        const up = () => {
          element.classList.remove('resizing');
          doc.removeEventListener('mousemove', move);
          doc.removeEventListener('mouseup', up);
        };
        doc.addEventListener('mousemove', move);
        doc.addEventListener('mouseup', up);
      });
      element.append(handle);
    }
  }
}
