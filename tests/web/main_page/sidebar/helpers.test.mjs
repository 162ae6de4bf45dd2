// The sidebar's pure rules: file icons, status colours and mapping, the
// fields a progress event stores, and the admin panel's text forms.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  getFileIcon,
  getStatusColor,
  mapBackendStatus,
  recordFields,
} from '../../../../web/src/sidebar/download_hub.js';
import { displayName, exportFileName, formatFieldValue } from '../../../../web/src/sidebar/ovex_admin_panel.js';

test('file icons by extension, case-blind, or by MIME type, first match wins', () => {
  const cases = [
    ['archive.TAR', '', '📦'],
    ['photo', 'image/png', '🖼️'],
    ['clip.MKV', '', '🎬'],
    ['clip', 'video/webm', '🎬'],
    ['song.flac', '', '🎵'],
    ['voice', 'audio/ogg', '🎵'],
    ['report.pdf', '', '📄'],
    ['notes.txt', 'text/plain', '📄'],
    ['setup.AppImage', '', '⚙️'],
    ['pkg.deb', 'application/vnd.debian.binary-package', '⚙️'],
    ['bundle.tar.gz', '', '📦'],
    // The MIME type's kind is tried before the extensions of later icons.
    ['cover.zip', 'image/jpeg', '🖼️'],
    ['data.bin', 'application/octet-stream', '📁'],
    ['png', '', '📁'],
    ['', undefined, '📁'],
    [undefined, null, '📁'],
  ];
  for (const [name, mime, icon] of cases) assert.equal(getFileIcon(name, mime), icon, `${name} ${mime}`);
});

test('status colours', () => {
  const cases = [
    ['completed', '#00d4aa'],
    ['downloading', '#ff6b9d'],
    ['failed', '#ef4444'],
    ['cancelled', '#6b7280'],
    ['pending', '#3b82f6'],
    ['', '#3b82f6'],
    [undefined, '#3b82f6'],
  ];
  for (const [status, color] of cases) assert.equal(getStatusColor(status), color, String(status));
});

test('native statuses map onto the stored ones', () => {
  const cases = [
    ['Securing Channel', 'pending'],
    ['Decrypting Stream', 'downloading'],
    ['Safe In Transit', 'completed'],
    ['interrupted', 'failed'],
    ['error: Could not resolve host: nowhere.invalid', 'failed'],
    ['io_error: Is a directory', 'failed'],
    ['scanning', 'downloading'],
    ['processing', 'downloading'],
    ['completed', 'completed'],
    ['failed', 'failed'],
    ['cancelled', 'pending'],
    ['error:', 'pending'],
    ['', 'pending'],
    [null, 'pending'],
  ];
  for (const [status, stored] of cases) assert.equal(mapBackendStatus(status), stored, String(status));
});

test('the fields one progress event stores', () => {
  const at = () => '2026-01-02T03:04:05.000Z';
  assert.deepEqual(recordFields({ status: 'Securing Channel', progress: 3, total_size: 0 }, at), {
    progress: 3,
    status: 'pending',
    filesize: 0,
  });
  assert.deepEqual(recordFields({ status: 'Decrypting Stream', progress: 37.5, total_size: 4096 }, at), {
    progress: 37.5,
    status: 'downloading',
    filesize: 4096,
  });
  assert.deepEqual(recordFields({ status: 'Safe In Transit', progress: 100, total_size: 4096 }, at), {
    progress: 100,
    status: 'completed',
    filesize: 4096,
    completed_at: '2026-01-02T03:04:05.000Z',
  });
  assert.deepEqual(recordFields({ status: 'interrupted', progress: 50, total_size: 1000 }, at), {
    progress: 50,
    status: 'failed',
    filesize: 1000,
    error_message: 'interrupted',
  });
  // The stored name as soon as the file has its place; the path once complete.
  const placed = { filename: 'hub.pdf', stored_name: 'hub (1).pdf', path: '/d/hub (1).pdf', total_size: 10 };
  assert.deepEqual(recordFields({ ...placed, status: 'Decrypting Stream', progress: 40 }, at), {
    progress: 40,
    status: 'downloading',
    filesize: 10,
    filename: 'hub (1).pdf',
  });
  assert.deepEqual(recordFields({ ...placed, status: 'Safe In Transit', progress: 100 }, at), {
    progress: 100,
    status: 'completed',
    filesize: 10,
    filename: 'hub (1).pdf',
    completed_at: '2026-01-02T03:04:05.000Z',
    filepath: '/d/hub (1).pdf',
  });
  assert.deepEqual(recordFields({ ...placed, status: 'interrupted', progress: 40 }, at), {
    progress: 40,
    status: 'failed',
    filesize: 10,
    filename: 'hub (1).pdf',
    error_message: 'interrupted',
  });
  // A malformed payload stores zeros rather than NaN.
  assert.deepEqual(recordFields({ status: 'Decrypting Stream', progress: 'x', total_size: -4 }, at), {
    progress: 0,
    status: 'downloading',
    filesize: 0,
  });
});

test('collection display names', () => {
  const cases = [
    ['canvas_cards', 'Canvas Cards'],
    ['browsing_history', 'Browsing History'],
    ['downloads', 'Downloads'],
    ['a__b', 'A  B'],
  ];
  for (const [name, shown] of cases) assert.equal(displayName(name), shown);
});

test('record field values as the browser shows them', () => {
  const long = 'x'.repeat(150);
  const cases = [
    [null, '—'],
    [undefined, '—'],
    [true, '✓'],
    [false, '✗'],
    [{ a: 1, b: [2] }, '{"a":1,"b":[2]}'],
    [['t1', 't2'], '["t1","t2"]'],
    [long, `${'x'.repeat(100)}...`],
    ['y'.repeat(100), 'y'.repeat(100)],
    [42, '42'],
    ['', ''],
  ];
  for (const [value, shown] of cases) assert.equal(formatFieldValue(value), shown, JSON.stringify(value));
});

test('export file name: the time with every colon replaced', () => {
  assert.equal(
    exportFileName(new Date('2026-12-15T06:28:24.123Z')),
    'ovexadmin-export-2026-12-15T06-28-24.123Z.json',
  );
});
