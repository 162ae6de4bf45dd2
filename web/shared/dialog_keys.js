// The keyboard of a dialog opened over a page: Escape closes the dialog opened
// last (and nothing under it), Tab and Shift+Tab go round the controls of a
// modal dialog without leaving it, and when the dialog is let go the focus
// returns to where it was before. Shared by the main window page and the
// community page, whose dialogs open over one another in the same document.

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), ' +
  'textarea:not([disabled]), iframe, [contenteditable="true"], [tabindex]:not([tabindex="-1"])';

function focusables(element) {
  const view = element.ownerDocument.defaultView;
  return [...element.querySelectorAll(FOCUSABLE)].filter(
    (node) => node.getClientRects().length > 0 && view.getComputedStyle(node).visibility !== 'hidden',
  );
}

// A dialog taken out of the document without being let go leaves its place.
function top(stack) {
  while (stack.length && !stack.at(-1).element.isConnected) stack.pop();
  return stack.at(-1);
}

function moveFocus(event, entry) {
  const list = focusables(entry.element);
  event.preventDefault();
  if (list.length === 0) {
    entry.element.focus({ preventScroll: true });
    return;
  }
  const at = list.indexOf(entry.element.ownerDocument.activeElement);
  const next = event.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at === -1 || at === list.length - 1 ? 0 : at + 1;
  list[next].focus({ preventScroll: true });
}

// One stack per document, shared by every copy of this module in it (the
// main page bundles one, the community page in its view loads another), so
// that dialogs of both pages close in the order they opened.
function stackOf(doc) {
  const view = doc.defaultView;
  if (view.__OVEX_DIALOGS__) return view.__OVEX_DIALOGS__;
  const stack = [];
  Object.defineProperty(view, '__OVEX_DIALOGS__', { value: stack, enumerable: false });
  // Ahead of the page's own listeners, so that one Escape closes one dialog.
  view.addEventListener(
    'keydown',
    (event) => {
      if (event.isComposing) return;
      const entry = top(stack);
      if (!entry) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        event.stopPropagation();
        entry.close();
      } else if (event.key === 'Tab' && entry.modal) {
        moveFocus(event, entry);
      }
    },
    true,
  );
  return stack;
}

// Holds the keyboard for `element` (in the document already) until the
// returned function lets it go; `close` is what Escape does. A modal dialog
// takes the focus at once.
export function holdDialog(element, { close, modal = true }) {
  const doc = element.ownerDocument;
  const stack = stackOf(doc);
  const entry = { element, close, modal, previous: doc.activeElement };
  stack.push(entry);
  if (modal && !element.contains(doc.activeElement)) {
    if (!element.hasAttribute('tabindex')) element.setAttribute('tabindex', '-1');
    (focusables(element)[0] ?? element).focus({ preventScroll: true });
  }
  return () => {
    const at = stack.indexOf(entry);
    if (at === -1) return;
    stack.splice(at, 1);
    const focus = doc.activeElement;
    const lost = !focus || focus === doc.body || element.contains(focus);
    if (lost && entry.previous?.isConnected) entry.previous.focus({ preventScroll: true });
  };
}
