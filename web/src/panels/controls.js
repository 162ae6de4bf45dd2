// The building blocks the settings dialog's tabs share.
import { el } from '../ui/dom.js';

export function note(text) {
  return el('p', { className: 'settings-note', text });
}

export function tile(title, children, className = 'settings-tile') {
  return el('div', { className }, [title ? el('h3', { className: 'settings-tile-title', text: title }) : null, ...children]);
}

let fieldCount = 0;

// The label names the form controls of its field, which may sit inside a
// row beside a value or a button, so it is tied to them by reference rather
// than by `for`, which can name only one control.
export function field(label, control) {
  const labelId = `settings-label-${++fieldCount}`;
  const controls = control.matches('input, select, textarea') ? [control] : control.querySelectorAll('input, select, textarea');
  for (const node of controls) if (!node.hasAttribute('aria-label')) node.setAttribute('aria-labelledby', labelId);
  return el('div', { className: 'settings-field' }, [el('label', { className: 'settings-label', id: labelId, text: label }), control]);
}

// `label` names a list that stands without a field, under a tile's title.
export function select(id, options, selected, { label } = {}) {
  const node = el('select', { id, className: 'settings-select', attrs: label ? { 'aria-label': label } : undefined });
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

export const FAILED_COLOUR = '#ef4444';

// Why an action failed, on its line, scrolled into the dialog's view: the
// line may lie below what the dialog shows of its tab.
export function sayFailure(line, text) {
  sayInView(line, text, FAILED_COLOUR);
}

function sayInView(line, text, colour) {
  paint(line, text, colour);
  line.scrollIntoView?.({ block: 'nearest' });
}

// Where an action says what it could not do; it stays until the action runs
// again, where a button's own label changes back after a moment.
export function statusLine(id) {
  return el('div', { id, className: 'settings-status', attrs: { role: 'status' } });
}

export const NOT_IN_THIS_BUILD = 'does nothing in this build';

// A button with nothing behind it in this build, and the line under it that
// says so when it is pressed, where the user looks rather than in a tooltip.
export function inertButton(text, { className } = {}) {
  const node = actionButton(text, { className });
  const said = statusLine();
  node.addEventListener('click', () => sayInView(said, `"${text}" ${NOT_IN_THIS_BUILD}.`));
  return el('div', { className: 'settings-inert' }, [node, said]);
}
