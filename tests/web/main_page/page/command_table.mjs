// The native commands a page may call, with the JSON argument keys each one
// reads (services, the application handle and the window are not keys). Read
// from the program's own command table so page tests cannot drift from it.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const TABLE_SOURCE = join(dirname(fileURLToPath(import.meta.url)), '../../../../src/ipc/command_table.cpp');

function readTable() {
  const source = readFileSync(TABLE_SOURCE, 'utf8');
  const commands = {};
  const optional = {};
  for (const [, name, params] of source.matchAll(/\{"(\w+)",\s*(?:Sync|Async),\s*\{(.*?)\},\s*"/gs)) {
    commands[name] = [...params.matchAll(/arg\("(\w+)",\s*"([^"]*)"\)/g)].map((m) => m[1]);
    const left = [...params.matchAll(/arg\("(\w+)",\s*"optional[^"]*"\)/g)].map((m) => m[1]);
    if (left.length) optional[name] = left;
  }
  if (Object.keys(commands).length !== 115) {
    throw new Error(`read ${Object.keys(commands).length} commands from ${TABLE_SOURCE}, expected 115`);
  }
  return { commands, optional };
}

const table = readTable();
export const COMMANDS = table.commands;

// Keys that may be left out because the command reads them as optional.
export const OPTIONAL_KEYS = table.optional;

// The shell operations the main window's permission list grants.
export const GRANTED_OPERATIONS = [
  'window.start_dragging',
  'window.minimize',
  'window.maximize',
  'window.unmaximize',
  'window.is_maximized',
  'window.close',
  'window.show',
  'window.hide',
  'window.set_position',
  'window.set_size',
  'event.listen',
  'event.unlisten',
  'opener.open_path',
];

// The reason a call does not fit the table, or null when it does.
export function checkCall(cmd, args) {
  const keys = COMMANDS[cmd];
  if (!keys) return `unknown command ${cmd}`;
  const given = Object.keys(args ?? {}).sort();
  const optional = OPTIONAL_KEYS[cmd] ?? [];
  const extra = given.filter((k) => !keys.includes(k));
  const missing = keys.filter((k) => !optional.includes(k) && !given.includes(k));
  if (extra.length || missing.length) return `${cmd}: extra keys [${extra}] missing keys [${missing}]`;
  return null;
}

export function checkBounds(bounds) {
  for (const key of ['x', 'y', 'width', 'height']) {
    if (!Number.isInteger(bounds?.[key])) return `bounds.${key} is not a whole number: ${bounds?.[key]}`;
  }
  return null;
}
