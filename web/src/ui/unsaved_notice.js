// The page's one notice of a change that was not kept: a database write the
// server refused or could not take, a setting the program could not store, a
// session the page could not record. It names the latest such change and
// stays until it is dismissed (or, for want of the database, the database is
// back).
import { el } from './dom.js';

export class UnsavedNotice {
  constructor(doc = document) {
    this.doc = doc;
    this.element = null;
  }

  show(text) {
    if (!this.element) {
      this.words = el('span');
      // The keyboard's way to dismiss it; its cross is drawn by the style
      // sheet, so that the notice's text is the change it names.
      const dismiss = el('button', { className: 'database-notice-dismiss', title: 'Dismiss', attrs: { type: 'button', 'aria-label': 'Dismiss' } });
      this.element = el('div', { className: 'database-notice', title: 'Click to dismiss', attrs: { role: 'alert' } }, [this.words, dismiss]);
      this.element.addEventListener('click', () => this.dismiss());
      this.doc.body.append(this.element);
    }
    this.words.textContent = text;
  }

  get text() {
    return this.element?.textContent ?? null;
  }

  dismiss() {
    this.element?.remove();
    this.element = null;
  }
}
