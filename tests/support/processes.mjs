// The processes of a program as /proc shows them: its children by executable
// name, for tests that end one of them as the kernel would; and a program
// started with what it writes gathered.
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync } from 'node:fs';
import path from 'node:path';

// The state letter and parent of a process, or null once it is gone.
function readStat(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    // The command name in parentheses may itself hold blanks and parentheses.
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { state: fields[0], ppid: Number(fields[1]) };
  } catch {
    return null;
  }
}

function readProcess(pid) {
  const stat = readStat(pid);
  if (!stat || stat.state === 'Z') return null;
  try {
    const argv = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
    if (argv.length === 0) return null;
    return { pid, ppid: stat.ppid, name: path.basename(argv[0]), argv };
  } catch {
    // gone while being read
    return null;
  }
}

// The live children of `pid` whose executable is called `name`.
export function childrenNamed(pid, name) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const process = readProcess(Number(entry));
    if (process && process.ppid === pid && process.name === name) found.push(process.pid);
  }
  return found.sort((a, b) => a - b);
}

// The live descendants of `pid` (children, their children ...) whose
// executable is called `name`.
export function descendantsNamed(pid, name) {
  const all = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const process = readProcess(Number(entry));
    if (process) all.push(process);
  }
  const family = new Set([pid]);
  // A parent may have a larger pid than its child, so walk until nothing joins.
  for (let grown = true; grown; ) {
    grown = false;
    for (const process of all)
      if (family.has(process.ppid) && !family.has(process.pid)) {
        family.add(process.pid);
        grown = true;
      }
  }
  return all.filter((p) => p.pid !== pid && family.has(p.pid) && p.name === name).map((p) => p.pid).sort((a, b) => a - b);
}

// Until a process has become a zombie it may still hold its files and
// sockets, also while it is being killed and has let go of its memory.
export function isAlive(pid) {
  const stat = readStat(pid);
  return stat !== null && stat.state !== 'Z';
}

// What a process holds that its windows and pages may leave behind: its
// threads (WebKit's ReceiveQueue threads, one per IPC connection, counted
// apart), its descriptors and the eventfds among them.
export function heldBy(pid) {
  const fds = readdirSync(`/proc/${pid}/fd`);
  let eventfds = 0;
  for (const fd of fds) {
    try {
      if (readlinkSync(`/proc/${pid}/fd/${fd}`) === 'anon_inode:[eventfd]') eventfds++;
    } catch {
      // closed while listed
    }
  }
  const tasks = readdirSync(`/proc/${pid}/task`);
  let receiveQueues = 0;
  for (const task of tasks) {
    try {
      if (readFileSync(`/proc/${pid}/task/${task}/comm`, 'utf8').trim() === 'ReceiveQueue') receiveQueues++;
    } catch {
      // ended while listed
    }
  }
  return { threads: tasks.length, receiveQueues, fds: fds.length, eventfds };
}

// Starts `program` as a user would, gathering what it writes; `code` is its
// exit code once it has ended, which `exited` also settles with. `uid` and
// `gid` start it as another user of the machine (which takes root).
export function startGathering(program, { cwd, env, args = [], uid, gid }) {
  const child = spawn(program, args, { cwd, env, uid, gid, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { stdout: '', stderr: '', code: null, child };
  child.stdout.on('data', (d) => (run.stdout += d));
  child.stderr.on('data', (d) => (run.stderr += d));
  run.exited = new Promise((resolve) => child.once('exit', (code) => resolve((run.code = code))));
  return run;
}
