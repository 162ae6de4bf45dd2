// The sidebar's downloads panel: the download records of the database, kept
// up to date from the native download task's progress events.
import { LatestCall } from '../../shared/latest_call.js';
import { listen as shellListen } from '../../shared/ovex_api.js';
import { markSelectedTab } from '../../shared/tab_list.js';
import { el } from '../ui/dom.js';

export const PROGRESS_EVENT = 'download-progress';
export const TOAST_MS = 4000;
const FADE_MS = 300;

const STATUS_COLORS = {
  completed: '#00d4aa',
  downloading: '#ff6b9d',
  failed: '#ef4444',
  cancelled: '#6b7280',
};
const OTHER_STATUS_COLOR = '#3b82f6';

// Extension lists per icon, tried in this order after the MIME type's kind.
const ICONS = [
  { icon: '🖼️', kind: 'image/', extensions: ['jpg', 'jpeg', 'png', 'gif', 'svg', 'webp'] },
  { icon: '🎬', kind: 'video/', extensions: ['mp4', 'mkv', 'mov', 'avi'] },
  { icon: '🎵', kind: 'audio/', extensions: ['mp3', 'wav', 'ogg', 'flac'] },
  { icon: '📄', extensions: ['pdf', 'doc', 'docx', 'txt', 'rtf'] },
  { icon: '📦', extensions: ['zip', 'rar', '7z', 'tar', 'gz'] },
  { icon: '⚙️', extensions: ['exe', 'msi', 'deb', 'appimage', 'dmg'] },
];
const OTHER_ICON = '📁';

export function getFileIcon(filename, mime) {
  const name = String(filename ?? '');
  const dot = name.lastIndexOf('.');
  const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  const type = String(mime ?? '').toLowerCase();
  for (const { icon, kind, extensions } of ICONS) {
    if ((kind && type.startsWith(kind)) || extensions.includes(extension)) return icon;
  }
  return OTHER_ICON;
}

export function getStatusColor(status) {
  return STATUS_COLORS[status] ?? OTHER_STATUS_COLOR;
}

// The native task reports its own wording ("Securing Channel", "Decrypting
// Stream", "Safe In Transit", "interrupted", "error: ...", "io_error: ...");
// the downloads collection only admits its five statuses.
export function mapBackendStatus(status) {
  const text = String(status ?? '');
  if (text === 'scanning' || text === 'processing' || text === 'Decrypting Stream') return 'downloading';
  if (text === 'completed' || text === 'Safe In Transit') return 'completed';
  if (text === 'failed' || text === 'interrupted' || text.startsWith('error: ') || text.startsWith('io_error: ')) {
    return 'failed';
  }
  return 'pending';
}

// The scan line's verdict: no part of the program scans a downloaded file.
export const NOT_SCANNED = 'not scanned';

// What a download that stopped before its end was told: by its task ("interrupted"),
// or, for one of an earlier run, by the page that finds it unfinished.
export const INTERRUPTED = 'interrupted';
export const EARLIER_RUN_TEXT = 'interrupted: the browser closed before the download finished';

// The status a record shows: an interrupted download is not a failed one.
export function statusLabel(record) {
  const status = String(record.status ?? '');
  if (status === 'failed' && String(record.error_message ?? '').startsWith(INTERRUPTED)) return 'INTERRUPTED';
  return status.toUpperCase();
}

function finiteOr(value, fallback) {
  const number = Number(value);
  return Number.isFinite(number) ? number : fallback;
}

// The name a download's file has in the download folder, as its events tell
// it: two downloads of one name are stored under two names.
export function storedName(payload) {
  return String(payload.stored_name || payload.filename || '');
}

// The fields one progress event gives the stored record. Only a completed
// download has a file to point at.
export function recordFields(payload, now = () => new Date().toISOString()) {
  const status = mapBackendStatus(payload.status);
  const fields = {
    progress: finiteOr(payload.progress, 0),
    status,
    filesize: Math.max(0, finiteOr(payload.total_size, 0)),
  };
  if (payload.stored_name) fields.filename = storedName(payload);
  if (status === 'completed') {
    fields.completed_at = now();
    if (payload.path) fields.filepath = String(payload.path);
  }
  if (status === 'failed') fields.error_message = String(payload.status ?? '');
  return fields;
}

// The record of a download the page first hears of through its events (one a
// web page started, or the first event of one the page asked for).
export function newRecord(payload, now = () => new Date().toISOString()) {
  return {
    url: String(payload.url ?? ''),
    filename: storedName(payload),
    status: 'pending',
    progress: 0,
    started_at: now(),
  };
}

export class DownloadHub {
  constructor({ invoke, listen = shellListen, repo, doc = document, logger = console, openPath, onPanelShown }) {
    this.invoke = invoke;
    this.listen = listen;
    this.repo = repo;
    this.doc = doc;
    this.logger = logger;
    this.openPath = openPath;
    this.onPanelShown = onPanelShown ?? (() => {});
    this.list = doc.getElementById('downloads-list');
    this.toast = null;
    // Per download id: the newest event not yet stored, and whether a writer
    // is storing. One writer per download keeps an older event from landing
    // after a newer one, and a burst of chunk events collapses into one write.
    this.pending = new Map();
    // Per download id, while its record is being looked up or made: the one
    // lookup that the events and startDownload share, so a download gets
    // one record whichever of them comes first.
    this.making = new Map();
    // The downloads this page has heard of: the ones of this run.
    this.heard = new Set();
    this.settled = null;
    // Refreshes overlap when events come fast; only the newest one draws.
    this.drawing = new LatestCall();
    this.ready = this.init();
  }

  async init() {
    this.repo.subscribe(() => this.refreshList());
    try {
      await this.listen(PROGRESS_EVENT, ({ payload }) => this.onProgress(payload));
    } catch (error) {
      this.logger.error('[DownloadHub] Failed to listen to download events:', error);
    }
    await this.refreshList();
  }

  onProgress(payload) {
    if (!payload || typeof payload.id !== 'string') return;
    this.heard.add(payload.id);
    const progress = finiteOr(payload.progress, 0);
    this.logger.log('[DownloadHub] Download event:', payload.status, `${progress.toFixed(1)}%`);
    const stored = this.handleDownloadUpdate(payload);
    if (progress < 5 && payload.status !== 'completed') this.showDownloadsSidebar();
    if (payload.status === 'Safe In Transit' || progress >= 100) {
      this.showToast(`✅ Downloaded: ${storedName(payload)}`, 'success');
    }
    return stored;
  }

  handleDownloadUpdate(payload) {
    let slot = this.pending.get(payload.id);
    if (!slot) {
      slot = { latest: null, writing: null };
      this.pending.set(payload.id, slot);
    }
    slot.latest = payload;
    return this.drain(payload.id, slot);
  }

  drain(id, slot) {
    if (slot.writing) return slot.writing;
    slot.writing = (async () => {
      let wrote = false;
      try {
        while (slot.latest && this.repo.ready) {
          const payload = slot.latest;
          if (!(await this.ensureRecord(id, newRecord(payload)))) break;
          if (slot.latest !== payload) continue;
          slot.latest = null;
          await this.repo.update(id, recordFields(payload));
          wrote = true;
        }
      } finally {
        slot.writing = null;
        this.pending.delete(id);
      }
      if (wrote) await this.refreshList();
    })();
    return slot.writing;
  }

  // A download that had not finished when the browser last closed never will:
  // its task went with the program, and nothing would ever move its record
  // on from the progress it had. Once, when the database and its collections
  // are first there (start-up calls this), the unfinished records of
  // downloads this page has not heard of are told as interrupted.
  settleEarlierRun() {
    this.settled ??= (async () => {
      const left = (await this.repo.getActive()).filter((record) => !this.heard.has(record.download_id));
      for (const record of left) {
        await this.repo.markFailed(record.download_id, EARLIER_RUN_TEXT);
      }
      await this.refreshList();
    })();
    return this.settled;
  }

  // The download's record, made from `fields` when there is none yet.
  ensureRecord(id, fields) {
    let making = this.making.get(id);
    if (!making) {
      making = (async () =>
        (await this.repo.getByDownloadId(id)) ?? (await this.repo.create({ download_id: id, ...fields })))();
      making.finally(() => this.making.delete(id)).catch(() => {});
      this.making.set(id, making);
    }
    return making;
  }

  showDownloadsSidebar() {
    const sidebar = this.doc.getElementById('oxmir-sidebar');
    if (sidebar?.classList.contains('collapsed')) sidebar.classList.replace('collapsed', 'visible');
    const tabs = [...this.doc.querySelectorAll('.sidebar-tab')];
    for (const tab of tabs) tab.classList.toggle('active', tab.dataset.tab === 'downloads');
    markSelectedTab(tabs, tabs.find((tab) => tab.dataset.tab === 'downloads'));
    for (const panel of this.doc.querySelectorAll('.sidebar-panel')) {
      panel.classList.toggle('active', panel.id === 'panel-downloads');
    }
    this.onPanelShown();
  }

  showToast(text, type) {
    this.toast?.remove();
    // Said by a screen reader as it appears; a failure interrupts.
    const role = type === 'error' ? 'alert' : 'status';
    const toast = el('div', { className: `download-toast ${type ?? 'info'}`, text, attrs: { role, 'aria-atomic': 'true' } });
    this.doc.body.append(toast);
    this.toast = toast;
    setTimeout(() => {
      toast.classList.add('fading');
      setTimeout(() => {
        toast.remove();
        if (this.toast === toast) this.toast = null;
      }, FADE_MS);
    }, TOAST_MS);
    return toast;
  }

  async refreshList() {
    if (!this.list) return;
    const { superseded, value: records } = await this.drawing.run(() => this.repo.getAll(100));
    if (superseded) return;
    if (records.length === 0) {
      this.list.replaceChildren(el('p', { className: 'empty-state', text: 'No active downloads' }));
      return;
    }
    this.list.replaceChildren(...records.map((record) => this.createDownloadItemElement(record)));
  }

  createDownloadItemElement(record) {
    const status = String(record.status ?? '');
    const color = getStatusColor(status);
    const progress = Math.min(100, Math.max(0, finiteOr(record.progress, 0)));
    const bar = el('div', { className: 'download-progress-bar', style: { width: `${progress}%`, background: color } });
    const item = el('div', { className: 'download-item glass', attrs: { 'data-download-id': String(record.download_id ?? '') } }, [
      el('div', { className: 'download-row' }, [
        el('span', { className: 'download-icon', text: getFileIcon(record.filename, record.mime_type) }),
        el('div', { className: 'download-info' }, [
          el('div', { className: 'download-name', text: record.filename ?? '' }),
          el('div', { className: 'download-url', text: record.url ?? '' }),
          ...(record.filepath ? [el('div', { className: 'download-path', text: record.filepath })] : []),
          ...(status === 'failed' && record.error_message
            ? [el('div', { className: 'download-error', text: record.error_message })]
            : []),
        ]),
      ]),
      el('div', { className: 'download-progress' }, [bar]),
      el('div', { className: 'download-meta' }, [
        el('span', { className: 'download-status', text: statusLabel(record), style: { color } }),
        // The line tells of no scan that was never made, nor of its verdict.
        el('span', { className: 'download-scan', text: `🛡️ Vendrix: ${NOT_SCANNED}` }),
      ]),
    ]);
    // A record made before the events carried the file's path has none.
    if (status === 'completed' && record.filepath) {
      const open = el('button', { className: 'download-open', text: 'Open', attrs: { type: 'button' } });
      open.addEventListener('click', () => this.openFolder(record.filepath, record.filename));
      item.append(open);
    }
    return item;
  }

  getFileIcon(filename, mime) {
    return getFileIcon(filename, mime);
  }

  getStatusColor(status) {
    return getStatusColor(status);
  }

  mapBackendStatus(status) {
    return mapBackendStatus(status);
  }

  // Shows the file in the file manager; when that cannot be done (no file
  // manager nor folder opener on the desktop), the user is told why.
  async openFolder(path, filename = '') {
    this.logger.log('[DownloadHub] Opening folder at:', path);
    try {
      if (!this.openPath) throw new Error('no opener in this page');
      await this.openPath(path ?? '');
    } catch (error) {
      this.logger.error('[DownloadHub] Failed to open folder:', error);
      const reason = typeof error?.message === 'string' ? error.message : String(error);
      this.showToast(`⚠️ Could not show ${filename || 'the file'}: ${reason}`, 'error');
    }
  }

  async startDownload(url, filename) {
    this.logger.log('[DownloadHub] Requesting download:', filename);
    try {
      const id = await this.invoke('start_download', { url, filename });
      this.heard.add(id);
      // The download's first event may have made the record already.
      await this.ensureRecord(id, { url, filename, status: 'pending', progress: 0, started_at: new Date().toISOString() });
      await this.refreshList();
      return id;
    } catch (error) {
      this.logger.error('[DownloadHub] Failed to start download:', error);
      return null;
    }
  }
}
