// The shell is the desktop's part of the program and nothing more: what it
// starts and what it tells pages, the application describes to it. So no
// file of the shell names the database server, its address or its folder,
// and none includes a header of the layers above it.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const ROOT = fileURLToPath(new URL('../..', import.meta.url));
const SHELL = join(ROOT, 'src/shell');

function filesUnder(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? filesUnder(path) : [path];
  });
}

const files = filesUnder(SHELL).map((path) => ({ path: relative(ROOT, path), text: readFileSync(path, 'utf8') }));

test('the shell has files to read', () => {
  assert.ok(files.some(({ path }) => path.endsWith('app.h')), 'src/shell/app.h is read');
});

const forbidden = [
  { what: 'the database server', pattern: /database|pocketbase|ovex-db|ovex_db/i },
  { what: "the database server's port", pattern: /8090/ },
  { what: "the database server's folder", pattern: /pb_data/ },
  { what: "the database server's address holder", pattern: /DatabaseListener/ },
  { what: "the pages' database values", pattern: /\bdb(Url|Dir|Token)\b/ },
  { what: 'a header of the application above the shell', pattern: /#include\s+"(app|plinkor|privacy|browser_data|protocol|painter)\// },
];

for (const { what, pattern } of forbidden) {
  test(`no file of the shell names ${what}`, () => {
    const naming = files.filter(({ text }) => pattern.test(text)).map(({ path }) => path);
    assert.deepEqual(naming, []);
  });
}
