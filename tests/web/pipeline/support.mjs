// Helpers shared by the front-end pipeline tests: temporary build directories,
// a reader for the generated C++ table, and a minimal page for running bundles.
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import vm from 'node:vm';
import { fakeIpcBridge } from '../../support/fake_ipc_bridge.mjs';

export const FIXED_KEYS = [
  '/assets/index-6YrpF7RA.js',
  '/assets/index-Ch2zjdke.css',
  '/assets/window-Df5nU_i-.js',
  '/index.html',
];

export function temporaryDir(t) {
  const dir = mkdtempSync(join(tmpdir(), 'ovex-web-test-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Paths of every file below dir, as asset keys ("/a/b.js").
export function listKeys(dir, prefix = '') {
  const keys = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) keys.push(...listKeys(path, `${prefix}/${name}`));
    else keys.push(`${prefix}/${name}`);
  }
  return keys.sort();
}

// Reads the bytes of a run of adjacent C++ string literals that use only plain
// printable characters and three-digit octal escapes.
export function decodeCppLiterals(text) {
  const bytes = [];
  for (const [, body] of text.matchAll(/"((?:[^"\\]|\\[0-7]{3})*)"/g)) {
    for (let i = 0; i < body.length; ) {
      if (body[i] === '\\') {
        bytes.push(parseInt(body.slice(i + 1, i + 4), 8));
        i += 4;
      } else {
        bytes.push(body.charCodeAt(i));
        i += 1;
      }
    }
  }
  return Buffer.from(bytes);
}

function arrayLiteral(source, name) {
  const match = source.match(new RegExp(`constexpr (?:unsigned )?char ${name}\\[(\\d+)\\] =\\n([\\s\\S]*?);\\n`));
  if (!match) throw new Error(`no array ${name} in the generated source`);
  return { declaredSize: Number(match[1]), bytes: decodeCppLiterals(match[2]) };
}

// Reads back what the generated embedded_assets.cpp holds.
export function parseGeneratedTable(source) {
  const blob = arrayLiteral(source, 'kBrotli');
  const globalApi = arrayLiteral(source, 'kGlobalApi');
  const entryPattern =
    /\{std::string_view\(((?:"[^"]*")+), (\d+)\), std::span<const unsigned char>\(kBrotli \+ (\d+), (\d+)\), (\d+)\},/g;
  const entries = [...source.matchAll(entryPattern)].map((m) => ({
    key: decodeCppLiterals(m[1]).toString(),
    keyLength: Number(m[2]),
    brotli: blob.bytes.subarray(Number(m[3]), Number(m[3]) + Number(m[4])),
    plainSize: Number(m[5]),
  }));
  const sizeMatch = source.match(/return \{kGlobalApi, (\d+)\};/);
  return { blob, globalApi, globalApiSize: Number(sizeMatch[1]), entries };
}

// A window with a recording native bridge, for running the global script.
export function fakePage({ bridge = true } = {}) {
  const posted = [];
  const page = {
    console: { error: () => {}, log: () => {}, warn: () => {} },
    document: { getElementById: () => null },
    __OVEX_INTERNALS__: { key: 'run-key' },
  };
  page.window = page;
  if (bridge) {
    const events = new EventTarget();
    page.addEventListener = events.addEventListener.bind(events);
    page.dispatchEvent = events.dispatchEvent.bind(events);
    page.CustomEvent = CustomEvent;
    vm.runInNewContext(`(${fakeIpcBridge})()`, page);
    page.webkit = {
      messageHandlers: {
        ovexIpc: {
          postMessage(message) {
            posted.push(JSON.parse(JSON.stringify(message)));
            return Promise.resolve({ ok: true, value: { echoed: message.cmd ?? message.op } });
          },
        },
      },
    };
  }
  return { page, posted };
}
