// The sidebar's history panel: the latest visits the cards recorded.
import { LatestCall } from '../../shared/latest_call.js';
import { el } from '../ui/dom.js';

export const HISTORY_LIMIT = 100;
export const OPEN_HISTORY_EVENT = 'open-history-url';

export class HistoryHub {
  constructor(repo, { doc = document } = {}) {
    this.repo = repo;
    this.doc = doc;
    this.win = doc.defaultView;
    this.list = doc.getElementById('history-list');
    // Only the newest of overlapping refreshes draws.
    this.drawing = new LatestCall();
    this.ready = this.init();
  }

  init() {
    return this.refreshList();
  }

  async refreshList() {
    if (!this.list) return;
    const { superseded, value: visits } = await this.drawing.run(() => this.repo.getHistory(HISTORY_LIMIT));
    if (superseded) return;
    if (visits.length === 0) {
      this.list.replaceChildren(el('p', { className: 'empty-state', text: 'No history recorded' }));
      return;
    }
    this.list.replaceChildren(...visits.slice(0, HISTORY_LIMIT).map((visit) => this.createHistoryItemElement(visit)));
  }

  createHistoryItemElement(record) {
    const url = String(record.url ?? '');
    // A button, so that the keyboard opens a visit as a click does.
    const item = el('button', { className: 'history-item glass', title: url, attrs: { type: 'button' } }, [
      el('span', { className: 'history-title', text: record.title || url }),
      el('span', { className: 'history-url', text: url }),
    ]);
    item.addEventListener('click', () => {
      this.win.dispatchEvent(new CustomEvent(OPEN_HISTORY_EVENT, { detail: { url } }));
    });
    return item;
  }
}
