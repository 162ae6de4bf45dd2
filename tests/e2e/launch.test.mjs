// Start-up of the real program without a driver: what it prints, the main
// window it opens, and how it ends without a display.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { eventually as until, within } from '../support/eventually.mjs';

const binary = process.env.OVEX_BROWSER;
const database = process.env.OVEX_DB;

// A copy of the program in a folder of its own, so what sits beside it is ours to choose.
function install(withDatabase) {
  const root = mkdtempSync(path.join(os.tmpdir(), 'ovex-launch-'));
  const bin = path.join(root, 'bin');
  mkdirSync(bin);
  copyFileSync(binary, path.join(bin, 'ovex-browser'));
  if (withDatabase) copyFileSync(database, path.join(bin, 'ovex-db'));
  return { root, program: path.join(bin, 'ovex-browser') };
}

function launch(program, root, env) {
  const child = spawn(program, [], {
    cwd: path.dirname(program),
    env: { ...env, XDG_DATA_HOME: path.join(root, 'data') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const out = { stdout: '', stderr: '', code: null };
  child.stdout.on('data', (d) => (out.stdout += d));
  child.stderr.on('data', (d) => (out.stderr += d));
  out.exited = new Promise((resolve) => child.on('exit', (code) => resolve((out.code = code))));
  out.child = child;
  return out;
}

// The exit code once the program has ended; one still running at the deadline is killed.
function ended(run) {
  return within(run.exited, 'the program to end').catch((error) => {
    run.child.kill('SIGKILL');
    throw error;
  });
}

function mainWindow(pid) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  const line = tree.split('\n').find((l) => l.includes('"Ovex Browser"') && /\d+x\d+/.test(l));
  if (!line) return null;
  const [, id] = line.match(/(0x[0-9a-f]+)/);
  const [, width, height] = line.match(/(\d+)x(\d+)[+-]/);
  const props = execFileSync('xprop', ['-id', id], { encoding: 'utf8' });
  if (!props.includes(`_NET_WM_PID(CARDINAL) = ${pid}`)) return null;
  return { id, width: Number(width), height: Number(height), props };
}

test('without the database server the window still opens', async () => {
  const { root, program } = install(false);
  const run = launch(program, root, process.env);
  try {
    await until(() => run.stdout.includes('[OvexAdmin] Setup complete\n'), 'setup complete');
    await until(
      () => run.stderr.includes('[OvexAdmin] Browser will continue without database backend\n'),
      'the launch failure',
    );
    assert.match(run.stderr, /\[OvexAdmin\] ❌ Failed to create sidecar command: .+\n/);
    assert.match(run.stdout, /\[OvexAdmin\] Starting backend server\.\.\.\n/);
    const window = await until(() => mainWindow(run.child.pid), 'the main window');
    assert.equal(window.width, 1200);
    assert.equal(window.height, 800);
    // Decorations off: the Motif hints' decoration field is zero.
    assert.match(window.props, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);
    assert.equal(run.code, null, 'still running');
  } finally {
    run.child.kill();
    await ended(run);
    rmSync(root, { recursive: true, force: true });
  }
});

test('with the database server beside it the browser starts it', { skip: !database }, async () => {
  const { root, program } = install(true);
  const run = launch(program, root, process.env);
  try {
    await until(() => run.stdout.includes('[OvexAdmin] Data directory: ../pb_data\n'), 'backend lines');
    // The launch runs as a task of its own, so the setup hook's last line may
    // come between its lines; among themselves they keep their order.
    const lines = run.stdout.split('\n').filter((line) => line !== '[OvexAdmin] Setup complete');
    const start = lines.indexOf('[OvexAdmin] Starting backend server...');
    assert.ok(start >= 0);
    assert.match(lines[start + 1], /^\[OvexAdmin\] ✅ Backend started \(PID: \d+\)$/);
    assert.equal(lines[start + 2], '[OvexAdmin] Data directory: ../pb_data');
    assert.ok(run.stdout.includes('[OvexAdmin] Setup complete\n'));
  } finally {
    run.child.kill();
    await ended(run);
    // The server is never stopped by the browser; end it here.
    try {
      execFileSync('pkill', ['-f', path.join(root, 'bin', 'ovex-db')]);
    } catch {
      // already gone
    }
    rmSync(root, { recursive: true, force: true });
  }
});

test('with no display the program says why and exits 101', async () => {
  const { root, program } = install(false);
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = launch(program, root, env);
  try {
    const code = await ended(run);
    assert.equal(code, 101);
    assert.match(run.stderr, /^error while running Wexa Engine: .+/m);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
