// Typed access to the page's collections. Every operation first asks whether
// the database is ready and returns its empty value when it is not; failures
// are logged with the operation's text and end in the same empty value. A
// write that could not reach the server, or whose answer was lost, waits for
// it and is made once more: each new record carries an id chosen here before
// the first try, so the second try cannot store it twice. A write that is not
// stored, whatever the cause, is also reported to the page.
import { DatabaseUnavailableError, isNotFound, isRefusedAsStored, newRecordId } from './ovex_admin.js';

const ALL_PAGES = { batch: 1000 };
const now = () => new Date().toISOString();
const YEAR_MS = 365 * 24 * 60 * 60 * 1000;

function pick(record, fields) {
  const out = {};
  for (const field of fields) out[field] = record[field];
  return out;
}

const CARD_FIELDS = [
  'id', 'card_id', 'url', 'title', 'favicon', 'position_x', 'position_y', 'width', 'height',
  'z_index', 'group_id', 'is_minimized', 'is_pinned', 'metadata', 'created', 'updated',
];
const GROUP_FIELDS = [
  'id', 'group_id', 'name', 'color', 'icon', 'position_x', 'position_y', 'is_collapsed',
  'sort_order', 'metadata', 'created', 'updated',
];
const DOWNLOAD_FIELDS = [
  'id', 'download_id', 'url', 'filename', 'filepath', 'filesize', 'mime_type', 'status',
  'progress', 'speed', 'started_at', 'completed_at', 'error_message', 'metadata', 'created',
  'updated',
];
const DOMAIN_FIELDS = [
  'id', 'domain_name', 'owner_address', 'orbital_id', 'expiry_date', 'is_active', 'metadata',
  'created', 'updated',
];

class Repository {
  constructor(admin, collection, logger = console) {
    this.admin = admin;
    this.collectionName = collection;
    this.logger = logger;
  }

  get ready() {
    return this.admin.isReady();
  }

  get records() {
    return this.admin.pb.collection(this.collectionName);
  }

  // Every value enters an expression as a bound parameter.
  filter(expression, params) {
    return this.admin.pb.filter(expression, params);
  }

  // Runs `body`; a failure is logged with `text` and answered with `empty`.
  async guarded(text, empty, body) {
    if (!this.ready) return empty;
    try {
      return await body();
    } catch (error) {
      this.logger.error(text, error);
      return empty;
    }
  }

  // As guarded, for a write: made once more when the server comes back, and
  // reported to the page when it is not stored.
  async persisted(text, empty, body) {
    if (!this.ready) return empty;
    try {
      return await this.admin.persist(body);
    } catch (error) {
      this.logger.error(text, error);
      this.admin.reportUnsaved(error);
      return empty;
    }
  }

  // A record made while the page has no database (it is still starting, or
  // could not start) is not kept, and the page says so where the user looks,
  // with the reason the program knows. Changes to such a record say nothing
  // more: its making was the change that was lost.
  unsavedForWantOfServer(empty, warning) {
    this.logger.warn(warning);
    this.admin.reportUnsaved(new DatabaseUnavailableError());
    return empty;
  }

  // The write that stores a new record under an id chosen now, before its
  // first try. A second try that is refused because the record is there
  // (its id taken, or another unique field of it) finds the record the first
  // one stored; a refusal for any other record stands.
  creating(fields) {
    const id = newRecordId();
    return async (again) => {
      try {
        return await this.records.create({ id, ...fields });
      } catch (error) {
        if (!again || !isRefusedAsStored(error)) throw error;
        try {
          return await this.records.getOne(id);
        } catch {
          throw error;
        }
      }
    };
  }

  // Deletes by record id; a second try that finds the record gone finds it
  // deleted by the first.
  async deleteRecord(id, again) {
    try {
      await this.records.delete(id);
    } catch (error) {
      if (!(again && isNotFound(error))) throw error;
    }
  }

  // Deletes the records `filter` selects, a batch at a time. A second try
  // after a lost answer deletes what the first left.
  deleteWhere(filter, onProgress) {
    return this.admin.deleteRecords(this.collectionName, filter, onProgress);
  }

  subscribeAll(callback) {
    if (!this.ready) return Promise.resolve();
    return this.records.subscribe('*', callback).catch(() => {});
  }

  unsubscribeAll() {
    if (!this.ready) return Promise.resolve();
    return this.records.unsubscribe('*').catch(() => {});
  }
}

// Repositories that address records by a key of the page's own.
class KeyedRepository extends Repository {
  constructor(admin, collection, keyField, fields, logger) {
    super(admin, collection, logger);
    this.keyField = keyField;
    this.fields = fields;
  }

  map(record) {
    return pick(record, this.fields);
  }

  findByKey(key) {
    return this.records.getFirstListItem(this.filter(`${this.keyField} = {:key}`, { key }));
  }

  async getByKey(key) {
    if (!this.ready) return null;
    try {
      return this.map(await this.findByKey(key));
    } catch {
      return null;
    }
  }

  async updateByKey(key, fields, text) {
    await this.persisted(text, undefined, async () => {
      const record = await this.findByKey(key);
      await this.records.update(record.id, fields);
    });
  }

  // A key that names no record has nothing left to delete.
  async deleteByKey(key, text) {
    await this.persisted(text, undefined, async (again) => {
      let record;
      try {
        record = await this.findByKey(key);
      } catch (error) {
        if (isNotFound(error)) return;
        throw error;
      }
      await this.deleteRecord(record.id, again);
    });
  }

  // Creates a record and returns its mapped form; not ready, it warns and
  // answers null.
  // `said` false keeps quiet about a record the page makes on its own, which
  // it makes again when it is missing (a fresh profile's default cards).
  async createMapped(warning, text, fields, said = true) {
    if (!this.ready) {
      if (said) return this.unsavedForWantOfServer(null, warning);
      this.logger.warn(warning);
      return null;
    }
    const create = this.creating(fields);
    return this.persisted(text, null, async (again) => this.map(await create(again)));
  }

  subscribe(callback) {
    return this.subscribeAll(callback);
  }

  unsubscribe() {
    return this.unsubscribeAll();
  }
}

export class HistoryRepo extends Repository {
  constructor(admin, logger) {
    super(admin, 'browsing_history', logger);
  }

  // True once the visit is stored. An imported visit keeps the time it was
  // made; a visit made now is recorded at this moment.
  async addVisit(url, title, visitTime = now()) {
    if (!this.ready) {
      this.logger.warn('[HistoryRepo] OvexAdmin not ready, skipping history entry');
      return false;
    }
    const create = this.creating({ url, title, visit_time: visitTime, visit_count: 1 });
    return this.persisted('[HistoryRepo] Failed to add visit:', false, async (again) => {
      await create(again);
      return true;
    });
  }

  // A page that names itself once loaded (or renames itself) gives its
  // newest visit that title.
  async retitleLatestVisit(url, title) {
    await this.persisted('[HistoryRepo] Failed to retitle visit:', undefined, async () => {
      const filter = this.filter('url = {:url}', { url: String(url) });
      const [latest] = (await this.records.getList(1, 1, { filter, sort: '-visit_time' })).items;
      if (latest && latest.title !== title) await this.records.update(latest.id, { title });
    });
  }

  getHistory(limit = 100) {
    return this.guarded('[HistoryRepo] Failed to get history:', [], async () => {
      return (await this.records.getList(1, limit, { sort: '-visit_time' })).items;
    });
  }

  getAll() {
    return this.getHistory();
  }

  searchHistory(text) {
    return this.guarded('[HistoryRepo] Failed to search history:', [], async () => {
      const filter = this.filter('url ~ {:q} || title ~ {:q}', { q: String(text) });
      return (await this.records.getList(1, 50, { filter, sort: '-visit_time' })).items;
    });
  }

  // True once every entry is deleted; false when the database is not there
  // or a deletion failed. The entries go in batches; a second try after a lost
  // answer lists again what is left. `onProgress(deleted, total)` hears after
  // each batch.
  clearHistory(onProgress) {
    return this.persisted('[HistoryRepo] Failed to clear history:', false, async () => {
      await this.deleteWhere('', onProgress);
      return true;
    });
  }

  async deleteEntry(id) {
    await this.persisted('[HistoryRepo] Failed to delete entry:', undefined, (again) => this.deleteRecord(id, again));
  }

  subscribeToHistory(callback) {
    return this.subscribeAll(callback);
  }

  unsubscribe() {
    return this.unsubscribeAll();
  }
}

export class BookmarkRepo extends Repository {
  constructor(admin, logger) {
    super(admin, 'bookmarks', logger);
  }

  async addBookmark(bookmark) {
    if (!this.ready) return this.unsavedForWantOfServer(undefined, '[BookmarkRepo] OvexAdmin not ready, skipping bookmark');
    const create = this.creating({
      url: bookmark.url,
      title: bookmark.title,
      folder: bookmark.folder || 'Default',
      tags: bookmark.tags ?? [],
      notes: bookmark.notes ?? '',
      created: now(),
    });
    return this.persisted('[BookmarkRepo] Failed to add bookmark:', undefined, create);
  }

  getBookmarks(folder) {
    return this.guarded('[BookmarkRepo] Failed to get bookmarks:', [], async () => {
      const options = { sort: '-created' };
      if (folder) options.filter = this.filter('folder = {:folder}', { folder });
      return (await this.records.getList(1, 500, options)).items;
    });
  }

  searchBookmarks(text) {
    return this.guarded('[BookmarkRepo] Failed to search bookmarks:', [], async () => {
      const filter = this.filter('url ~ {:q} || title ~ {:q} || notes ~ {:q}', { q: String(text) });
      return (await this.records.getList(1, 50, { filter, sort: '-created' })).items;
    });
  }

  async deleteBookmark(id) {
    await this.persisted('[BookmarkRepo] Failed to delete bookmark:', undefined, (again) => this.deleteRecord(id, again));
  }

  async getFolders() {
    if (!this.ready) return ['Default'];
    try {
      const folders = [];
      for (const record of await this.records.getFullList(ALL_PAGES)) {
        const folder = record.folder || 'Default';
        if (!folders.includes(folder)) folders.push(folder);
      }
      return folders;
    } catch (error) {
      this.logger.error('[BookmarkRepo] Failed to get folders:', error);
      return ['Default'];
    }
  }

  subscribeToBookmarks(callback) {
    return this.subscribeAll(callback);
  }

  unsubscribe() {
    return this.unsubscribeAll();
  }
}

export class CanvasCardsRepo extends KeyedRepository {
  constructor(admin, logger) {
    super(admin, 'canvas_cards', 'card_id', CARD_FIELDS, logger);
  }

  create(card, { pageOwn = false } = {}) {
    return this.createMapped('[CanvasCardsRepo] OvexAdmin not ready, card not persisted', '[CanvasCardsRepo] Failed to create card:', {
      card_id: card.card_id,
      url: card.url,
      title: card.title ?? '',
      favicon: card.favicon ?? '',
      position_x: card.position_x,
      position_y: card.position_y,
      width: card.width,
      height: card.height,
      z_index: card.z_index,
      group_id: card.group_id ?? '',
      is_minimized: card.is_minimized ?? false,
      is_pinned: card.is_pinned ?? false,
      metadata: card.metadata ?? {},
    }, !pageOwn);
  }

  update(cardId, fields) {
    return this.updateByKey(cardId, fields, '[CanvasCardsRepo] Failed to update card:');
  }

  getAll() {
    return this.guarded('[CanvasCardsRepo] Failed to get cards:', [], async () =>
      (await this.records.getFullList({ ...ALL_PAGES, sort: '-z_index' })).map((r) => this.map(r)),
    );
  }

  getByGroup(groupId) {
    return this.guarded('[CanvasCardsRepo] Failed to get cards by group:', [], async () => {
      const filter = this.filter('group_id = {:groupId}', { groupId });
      return (await this.records.getFullList({ ...ALL_PAGES, filter, sort: '-z_index' })).map((r) => this.map(r));
    });
  }

  getByCardId(cardId) {
    return this.getByKey(cardId);
  }

  delete(cardId) {
    return this.deleteByKey(cardId, '[CanvasCardsRepo] Failed to delete card:');
  }

  async deleteByGroup(groupId) {
    await this.persisted('[CanvasCardsRepo] Failed to delete cards by group:', undefined, () =>
      this.deleteWhere(this.filter('group_id = {:groupId}', { groupId })),
    );
  }

  updatePosition(cardId, x, y) {
    return this.update(cardId, { position_x: x, position_y: y });
  }

  updateSize(cardId, width, height) {
    return this.update(cardId, { width, height });
  }

  updateZIndex(cardId, z) {
    return this.update(cardId, { z_index: z });
  }

}

export class CardGroupsRepo extends KeyedRepository {
  constructor(admin, logger) {
    super(admin, 'card_groups', 'group_id', GROUP_FIELDS, logger);
  }

  create(group) {
    return this.createMapped('[CardGroupsRepo] OvexAdmin not ready, group not persisted', '[CardGroupsRepo] Failed to create group:', {
      group_id: group.group_id,
      name: group.name,
      color: group.color || '#4ade80',
      icon: group.icon || '📁',
      position_x: group.position_x,
      position_y: group.position_y,
      is_collapsed: group.is_collapsed ?? false,
      sort_order: group.sort_order ?? 0,
      metadata: group.metadata ?? {},
    });
  }

  update(groupId, fields) {
    return this.updateByKey(groupId, fields, '[CardGroupsRepo] Failed to update group:');
  }

  getAll() {
    return this.guarded('[CardGroupsRepo] Failed to get groups:', [], async () =>
      (await this.records.getFullList({ ...ALL_PAGES, sort: 'sort_order' })).map((r) => this.map(r)),
    );
  }

  getByGroupId(groupId) {
    return this.getByKey(groupId);
  }

  delete(groupId) {
    return this.deleteByKey(groupId, '[CardGroupsRepo] Failed to delete group:');
  }

  updatePosition(groupId, x, y) {
    return this.update(groupId, { position_x: x, position_y: y });
  }

  async toggleCollapsed(groupId) {
    const group = await this.getByGroupId(groupId);
    if (group) await this.update(groupId, { is_collapsed: !group.is_collapsed });
  }

  async reorder(groupIds) {
    await this.persisted('[CardGroupsRepo] Failed to reorder groups:', undefined, async () => {
      for (const [index, groupId] of groupIds.entries()) {
        const record = await this.findByKey(groupId);
        await this.records.update(record.id, { sort_order: index });
      }
    });
  }

}

export class DownloadsRepo extends KeyedRepository {
  constructor(admin, logger) {
    super(admin, 'downloads', 'download_id', DOWNLOAD_FIELDS, logger);
  }

  create(download) {
    return this.createMapped('[DownloadsRepo] OvexAdmin not ready, download not persisted', '[DownloadsRepo] Failed to create download:', {
      download_id: download.download_id,
      url: download.url,
      filename: download.filename,
      filepath: download.filepath ?? '',
      filesize: download.filesize ?? 0,
      mime_type: download.mime_type ?? '',
      status: download.status,
      progress: download.progress,
      speed: download.speed ?? 0,
      started_at: download.started_at ?? now(),
      completed_at: download.completed_at ?? '',
      error_message: download.error_message ?? '',
      metadata: download.metadata ?? {},
    });
  }

  update(downloadId, fields) {
    return this.updateByKey(downloadId, fields, '[DownloadsRepo] Failed to update download:');
  }

  updateProgress(downloadId, progress, speed) {
    const done = progress >= 100;
    const fields = { progress, speed, status: done ? 'completed' : 'downloading' };
    if (done) fields.completed_at = now();
    return this.update(downloadId, fields);
  }

  markCompleted(downloadId, path) {
    return this.update(downloadId, { status: 'completed', progress: 100, filepath: path, completed_at: now() });
  }

  markFailed(downloadId, message) {
    return this.update(downloadId, { status: 'failed', error_message: message });
  }

  markCancelled(downloadId) {
    return this.update(downloadId, { status: 'cancelled' });
  }

  getAll(limit = 100) {
    return this.guarded('[DownloadsRepo] Failed to get downloads:', [], async () =>
      (await this.records.getList(1, limit, { sort: '-created' })).items.map((r) => this.map(r)),
    );
  }

  getActive() {
    return this.guarded('[DownloadsRepo] Failed to get active downloads:', [], async () =>
      (
        await this.records.getFullList({
          ...ALL_PAGES,
          filter: 'status="pending" || status="downloading"',
          sort: '-created',
        })
      ).map((r) => this.map(r)),
    );
  }

  getCompleted(limit = 50) {
    return this.guarded('[DownloadsRepo] Failed to get completed downloads:', [], async () =>
      (await this.records.getList(1, limit, { filter: 'status="completed"', sort: '-completed_at' })).items.map(
        (r) => this.map(r),
      ),
    );
  }

  getByDownloadId(downloadId) {
    return this.getByKey(downloadId);
  }

  delete(downloadId) {
    return this.deleteByKey(downloadId, '[DownloadsRepo] Failed to delete download:');
  }

  async clearCompleted() {
    await this.persisted('[DownloadsRepo] Failed to clear completed downloads:', undefined, () =>
      this.deleteWhere('status="completed"'),
    );
  }

  async clearAll() {
    await this.persisted('[DownloadsRepo] Failed to clear all downloads:', undefined, () => this.deleteWhere(''));
  }

}

export class ZnsRepo extends Repository {
  constructor(admin, logger) {
    super(admin, 'zns_domains', logger);
  }

  map(record) {
    return pick(record, DOMAIN_FIELDS);
  }

  register(domain, clock = Date.now) {
    const create = this.creating({
      domain_name: domain.domain_name,
      owner_address: domain.owner_address,
      orbital_id: domain.orbital_id || 'archive2',
      expiry_date: domain.expiry_date || new Date(clock() + YEAR_MS).toISOString(),
      is_active: true,
      metadata: domain.metadata ?? {},
    });
    return this.persisted('[ZnsRepo] Failed to register domain:', null, async (again) => this.map(await create(again)));
  }

  getByOwner(owner) {
    return this.guarded('[ZnsRepo] Failed to get domains:', [], async () => {
      const filter = this.filter('owner_address = {:owner}', { owner });
      return (await this.records.getFullList({ ...ALL_PAGES, filter, sort: '-created' })).map((r) => this.map(r));
    });
  }

  getAll() {
    return this.guarded('[ZnsRepo] Failed to get all domains:', [], async () =>
      (await this.records.getFullList({ ...ALL_PAGES, sort: 'domain_name' })).map((r) => this.map(r)),
    );
  }

  async update(id, fields) {
    await this.persisted('[ZnsRepo] Failed to update domain:', undefined, () => this.records.update(id, fields));
  }
}
