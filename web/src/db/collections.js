// The page's eight collections, in the order they are created.

const text = (name, required = false) => ({ name, type: 'text', required });
const number = (name, required = false) => ({ name, type: 'number', required });
const bool = (name) => ({ name, type: 'bool' });
const date = (name) => ({ name, type: 'date' });
const json = (name, required = false) => ({ name, type: 'json', required });
const select = (name, values) => ({ name, type: 'select', values });

export const DOWNLOAD_STATUSES = ['pending', 'downloading', 'completed', 'failed', 'cancelled'];

export const COLLECTIONS = [
  {
    name: 'browsing_history',
    fields: [text('url', true), text('title'), date('visit_time'), number('visit_count'), text('favicon'), json('metadata')],
    indexes: [
      'CREATE INDEX idx_history_url ON browsing_history (url)',
      'CREATE INDEX idx_history_visit_time ON browsing_history (visit_time)',
    ],
  },
  {
    name: 'bookmarks',
    fields: [text('url', true), text('title', true), text('folder'), json('tags'), text('notes'), text('favicon')],
    indexes: [
      'CREATE UNIQUE INDEX idx_bookmarks_url ON bookmarks (url)',
      'CREATE INDEX idx_bookmarks_folder ON bookmarks (folder)',
    ],
  },
  {
    name: 'settings',
    fields: [text('key', true), text('value', true), text('category')],
    indexes: [
      'CREATE UNIQUE INDEX idx_settings_key ON settings (key)',
      'CREATE INDEX idx_settings_category ON settings (category)',
    ],
  },
  {
    name: 'canvas_cards',
    fields: [
      text('card_id', true),
      text('url', true),
      text('title'),
      text('favicon'),
      number('position_x', true),
      number('position_y', true),
      number('width', true),
      number('height', true),
      number('z_index', true),
      text('group_id'),
      bool('is_minimized'),
      bool('is_pinned'),
      json('metadata'),
    ],
    indexes: [
      'CREATE UNIQUE INDEX idx_cards_card_id ON canvas_cards (card_id)',
      'CREATE INDEX idx_cards_group_id ON canvas_cards (group_id)',
      'CREATE INDEX idx_cards_z_index ON canvas_cards (z_index)',
    ],
  },
  {
    name: 'card_groups',
    fields: [
      text('group_id', true),
      text('name', true),
      text('color'),
      text('icon'),
      number('position_x', true),
      number('position_y', true),
      bool('is_collapsed'),
      number('sort_order'),
      json('metadata'),
    ],
    indexes: [
      'CREATE UNIQUE INDEX idx_groups_group_id ON card_groups (group_id)',
      'CREATE INDEX idx_groups_sort_order ON card_groups (sort_order)',
    ],
  },
  {
    name: 'sessions',
    fields: [
      text('session_id', true),
      text('name', true),
      json('tabs', true),
      json('canvas_state'),
      bool('is_active'),
      date('last_accessed'),
    ],
    indexes: [
      'CREATE UNIQUE INDEX idx_sessions_session_id ON sessions (session_id)',
      'CREATE INDEX idx_sessions_is_active ON sessions (is_active)',
      'CREATE INDEX idx_sessions_last_accessed ON sessions (last_accessed)',
    ],
  },
  {
    name: 'downloads',
    fields: [
      text('download_id', true),
      text('url', true),
      text('filename', true),
      text('filepath'),
      number('filesize'),
      text('mime_type'),
      select('status', DOWNLOAD_STATUSES),
      number('progress'),
      number('speed'),
      date('started_at'),
      date('completed_at'),
      text('error_message'),
      json('metadata'),
    ],
    indexes: [
      'CREATE UNIQUE INDEX idx_downloads_download_id ON downloads (download_id)',
      'CREATE INDEX idx_downloads_status ON downloads (status)',
      'CREATE INDEX idx_downloads_created ON downloads (created)',
    ],
  },
  {
    name: 'zns_domains',
    fields: [
      text('domain_name', true),
      text('owner_address', true),
      text('orbital_id'),
      date('expiry_date'),
      bool('is_active'),
      json('metadata'),
    ],
    indexes: [
      'CREATE UNIQUE INDEX idx_zns_domain_name ON zns_domains (domain_name)',
      'CREATE INDEX idx_zns_owner ON zns_domains (owner_address)',
    ],
  },
];

// The server admits only holders of the per-run token (it checks the header on
// every request), so the rules themselves open each operation to those holders
// and to nobody without the token.
export const ACCESS_RULES = { listRule: '', viewRule: '', createRule: '', updateRule: '', deleteRule: '' };

// A field as it is sent: name and type, the required flag only when set, and
// the allowed values of a select field.
export function fieldForServer(field) {
  const out = { name: field.name, type: field.type };
  if (field.required) out.required = true;
  if (field.values) out.values = [...field.values];
  return out;
}

export function collectionForServer(definition) {
  return {
    name: definition.name,
    type: 'base',
    fields: definition.fields.map(fieldForServer),
    indexes: definition.indexes ?? [],
    ...ACCESS_RULES,
  };
}
