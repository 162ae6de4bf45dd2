// Start-up of the real program without a driver: what it prints, the main
// window it opens, and how it ends without a display.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';

import { eventually as until, within } from '../support/eventually.mjs';
import { isAlive, startGathering } from '../support/processes.mjs';
import { windowsTitled } from '../support/x_windows.mjs';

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
  return startGathering(program, { cwd: path.dirname(program), env: { ...env, XDG_DATA_HOME: path.join(root, 'data') } });
}

// The exit code once the program has ended; one still running at the deadline is killed.
function ended(run) {
  return within(run.exited, 'the program to end').catch((error) => {
    run.child.kill('SIGKILL');
    throw error;
  });
}

const mainWindow = (pid) => windowsTitled('Ovex Browser').find((w) => w.pid === pid) ?? null;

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
    // The server's folder is the profile's, wherever the program was started.
    const folder = path.join(root, 'data', 'com.vendrix.ovex-browser', 'pb_data');
    await until(() => run.stdout.includes(`[OvexAdmin] Data directory: ${folder}\n`), 'backend lines');
    // The launch runs as a task of its own, so the setup hook's last line and
    // what the community node says as it starts may come between its lines;
    // among themselves they keep their order.
    const lines = run.stdout
      .split('\n')
      .filter((line) => line.startsWith('[OvexAdmin]') && line !== '[OvexAdmin] Setup complete');
    const start = lines.indexOf('[OvexAdmin] Starting backend server...');
    assert.ok(start >= 0);
    assert.match(lines[start + 1], /^\[OvexAdmin\] ✅ Backend started \(PID: \d+\)$/);
    assert.equal(lines[start + 2], `[OvexAdmin] Data directory: ${folder}`);
    assert.ok(run.stdout.includes('[OvexAdmin] Setup complete\n'));

    // Killed, the server is started again, once; it ends with the browser.
    const started = () => [...run.stdout.matchAll(/\[OvexAdmin\] ✅ Backend started \(PID: (\d+)\)\n/g)].map((m) => Number(m[1]));
    const [first] = started();
    process.kill(first, 'SIGKILL');
    const second = await until(() => started().length === 2 && started()[1], 'the server started again');
    assert.notEqual(second, first);
    assert.match(run.stderr, new RegExp(`\\[OvexAdmin\\] ⚠️ Backend stopped \\(PID: ${first}, killed by signal 9\\); starting it again in 0\\.5 s\n`));
    run.child.kill();
    await ended(run);
    await until(() => !isAlive(second), 'the server to end with the browser');
  } finally {
    run.child.kill();
    await ended(run);
    rmSync(root, { recursive: true, force: true });
  }
});

test('with the usual port taken the server listens on another, and the one holding it hears nothing', { skip: !database }, async () => {
  // Another program holds the server's usual address, as a second copy of the
  // browser once did.
  let heard = 0;
  const holder = net.createServer((socket) => {
    heard += 1;
    socket.destroy();
  });
  await new Promise((resolve, reject) => holder.once('error', reject).listen(8090, '127.0.0.1', resolve));
  const { root, program } = install(true);
  const run = launch(program, root, process.env);
  try {
    await until(() => /\[OvexAdmin\] ✅ Backend started \(PID: (\d+)\)\n/.test(run.stdout), () => `the server's start\n${run.stdout}\n${run.stderr}`);
    const pid = Number(run.stdout.match(/Backend started \(PID: (\d+)\)/)[1]);
    const argument = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').find((a) => a.startsWith('--http='));
    const port = Number(argument.split(':').pop());
    assert.ok(port > 0 && port !== 8090, argument);
    assert.equal((await fetch(`http://127.0.0.1:${port}/api/health`)).status, 200);
    assert.equal(heard, 0);
  } finally {
    run.child.kill();
    await ended(run);
    await new Promise((resolve) => holder.close(resolve));
    rmSync(root, { recursive: true, force: true });
  }
});

test('a database server that cannot start is never said to have started', { skip: !database }, async () => {
  const { root, program } = install(true);
  // Where the server's folder would be stands a file.
  const profile = path.join(root, 'data', 'com.vendrix.ovex-browser');
  mkdirSync(profile, { recursive: true });
  writeFileSync(path.join(profile, 'pb_data'), 'in the way');
  const run = launch(program, root, process.env);
  try {
    await until(() => /\[OvexAdmin\] ❌ Backend exited at start \(PID: \d+, exit status [1-9]/.test(run.stderr), () => `the server's end\n${run.stdout}\n${run.stderr}`);
    assert.match(run.stdout, /\[OvexAdmin\] Starting backend server\.\.\.\n/);
    assert.ok(!run.stdout.includes('Backend started'), run.stdout);
  } finally {
    run.child.kill();
    await ended(run);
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
