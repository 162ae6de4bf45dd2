// Says on the page when its database cannot be reached: the status bar's left
// field while the server is away or given up, and a notice for each change
// that could not be saved, kept until the server is back or it is dismissed.
import { ServerState } from '../db/ovex_admin.js';
import { el } from './dom.js';

export const RECONNECTING_TEXT = '⏳ Reconnecting to the database…';
export const UNAVAILABLE_TEXT = '⚠️ Database unavailable';
export const UNSAVED_TEXT = 'Not saved: the database is unavailable. Changes made now are lost.';

export class DatabaseStatus {
  constructor({ admin, doc = document }) {
    this.doc = doc;
    this.notice = null;
    admin.onServerState((state) => this.show(state));
    admin.onUnsaved(() => this.showUnsaved());
    this.show(admin.serverState);
  }

  show(state) {
    const field = this.doc.getElementById('page-status');
    if (field) {
      const unavailable = state === ServerState.UNAVAILABLE;
      field.textContent = unavailable ? UNAVAILABLE_TEXT : state === ServerState.RECONNECTING ? RECONNECTING_TEXT : '';
      field.classList.toggle('database-unavailable', unavailable);
    }
    if (state === ServerState.CONNECTED) this.dismiss();
  }

  showUnsaved() {
    if (this.notice) return;
    this.notice = el('div', { className: 'database-notice', text: UNSAVED_TEXT, title: 'Click to dismiss', attrs: { role: 'alert' } });
    this.notice.addEventListener('click', () => this.dismiss());
    this.doc.body.append(this.notice);
  }

  dismiss() {
    this.notice?.remove();
    this.notice = null;
  }
}
