// The building blocks the settings dialog's tabs share.
import { el } from '../ui/dom.js';

export function note(text) {
  return el('p', { className: 'settings-note', text });
}

export function tile(title, children, className = 'settings-tile') {
  return el('div', { className }, [title ? el('h3', { className: 'settings-tile-title', text: title }) : null, ...children]);
}

export function field(label, control) {
  return el('div', { className: 'settings-field' }, [el('label', { className: 'settings-label', text: label }), control]);
}

export function select(id, options, selected) {
  const node = el('select', { id, className: 'settings-select' });
  for (const [value, text] of options) {
    const option = el('option', { text, attrs: { value } });
    if (value === selected) option.selected = true;
    node.append(option);
  }
  return node;
}

export function actionButton(text, { id, className = 'settings-action-btn' } = {}) {
  return el('button', { id, className, text, attrs: { type: 'button' } });
}

export function paint(node, text, colour) {
  node.textContent = text;
  node.style.color = colour ?? '';
}
