// Starts the real ovex-db for a test on an ephemeral port with a temporary data
// directory, and captures what the page's database code logs.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { within } from '../../../support/eventually.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DB_BINARY = process.env.OVEX_DB_BINARY ?? path.resolve(here, '../../../../build/bin/ovex-db');
export const TOKEN = `mainpage-test-${Math.random().toString(36).slice(2)}-0123456789`;

// One server process on `dir` (a new temporary one unless given).
export async function startDatabase({ port = 0, dir, origins } = {}) {
  const dataDir = dir ?? mkdtempSync(path.join(tmpdir(), 'ovex-mainpage-db-'));
  const env = { ...process.env, OVEX_DB_TOKEN: TOKEN };
  if (origins) env.OVEX_DB_ORIGINS = origins;
  const child = spawn(DB_BINARY, ['serve', `--http=127.0.0.1:${port}`, `--dir=${dataDir}`], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const started = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/Server started at (http:\/\/127\.0\.0\.1:\d+)\n/);
      if (match) resolve(match[1]);
    });
    child.on('exit', (code) => reject(new Error(`ovex-db exited with ${code}: ${stderr}`)));
  });
  const url = await within(started, 'ovex-db to start').catch((error) => {
    child.kill('SIGKILL');
    throw error;
  });
  return {
    url,
    dataDir,
    async stop() {
      child.kill('SIGTERM');
      await within(exited, 'ovex-db to end').catch((error) => {
        child.kill('SIGKILL');
        throw error;
      });
    },
    async remove() {
      await this.stop();
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}

export function captureLog() {
  const lines = [];
  const push =
    (level) =>
    (...args) =>
      lines.push({ level, text: args.map((a) => (a instanceof Error ? a.message : String(a))).join(' ') });
  return {
    lines,
    texts: () => lines.map((l) => l.text),
    logger: { log: push('log'), warn: push('warn'), error: push('error') },
  };
}
