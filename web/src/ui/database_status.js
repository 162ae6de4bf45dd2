// Says on the page when its database cannot be reached or does not keep a
// change: the status bar's left field while the server is away or given up,
// and the notice for each change that was not saved, whatever the cause.
import { DISK_FULL_REASON, ServerState, isUnsavedForWantOfServer } from '../db/ovex_admin.js';
import { UnsavedNotice } from './unsaved_notice.js';

export const RECONNECTING_TEXT = '⏳ Reconnecting to the database…';
export const UNAVAILABLE_TEXT = '⚠️ Database unavailable';
export const UNSAVED_TEXT = 'Not saved: the database is unavailable. Changes made now are lost.';
export const DISK_FULL_TEXT = 'Not saved: the disk is full, so the database could not store the change.';
export const UNAVAILABLE_DISK_FULL_TEXT = '⚠️ Database unavailable: the disk is full';
export const UNSAVED_DISK_FULL_TEXT = 'Not saved: the disk is full, so the database could not start. Changes made now are lost.';
// What the database server answers a write it has no room for.
const INSUFFICIENT_STORAGE = 507;

// The notice for a write that was not stored: the server away, the disk
// full, or what the server said when it refused it (a clash with a stored
// record, a fault of its own).
export function unsavedText(error, endReason = null) {
  if (isUnsavedForWantOfServer(error)) return endReason === DISK_FULL_REASON ? UNSAVED_DISK_FULL_TEXT : UNSAVED_TEXT;
  if (error?.status === INSUFFICIENT_STORAGE) return DISK_FULL_TEXT;
  const said = typeof error?.message === 'string' && error.message ? error.message : String(error);
  const status = Number.isInteger(error?.status) && error.status > 0 ? `${error.status}: ` : '';
  return `Not saved: the database refused the change (${status}${said})`;
}

export class DatabaseStatus {
  constructor({ admin, doc = document, notice = new UnsavedNotice(doc) }) {
    this.admin = admin;
    this.doc = doc;
    this.notice = notice;
    // Only a notice of the server's absence goes when the server is back.
    this.awayNotice = false;
    admin.onServerState((state) => this.show(state));
    admin.onUnsaved((error) => this.showUnsaved(error));
    this.show(admin.serverState);
  }

  show(state) {
    const field = this.doc.getElementById('page-status');
    if (field) {
      const unavailable = state === ServerState.UNAVAILABLE;
      const diskFull = this.admin.endReason === DISK_FULL_REASON;
      const away = diskFull ? UNAVAILABLE_DISK_FULL_TEXT : UNAVAILABLE_TEXT;
      field.textContent = unavailable ? away : state === ServerState.RECONNECTING ? RECONNECTING_TEXT : '';
      field.classList.toggle('database-unavailable', unavailable);
    }
    if (state === ServerState.CONNECTED && this.awayNotice) this.dismiss();
  }

  showUnsaved(error) {
    const text = unsavedText(error, this.admin.endReason);
    this.awayNotice = text === UNSAVED_TEXT || text === UNSAVED_DISK_FULL_TEXT;
    this.notice.show(text);
  }

  dismiss() {
    this.awayNotice = false;
    this.notice.dismiss();
  }
}
