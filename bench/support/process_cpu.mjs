// What the program's processes cost, read from /proc: the benchmarks that
// run the real program measure its whole process tree (the browser, its web
// and network processes, ovex-db) by the CPU ticks each has used.
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

export const TICKS_PER_SECOND = 100;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every process by pid: its parent, the ticks it has used (utime + stime) and
// the name of its program.
export function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      // The command name is in parentheses and may hold blanks.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const argv = readFileSync(`/proc/${name}/cmdline`, 'utf8').split('\0');
      table.set(Number(name), {
        parent: Number(fields[1]),
        ticks: Number(fields[11]) + Number(fields[12]),
        name: path.basename(argv[0] ?? ''),
      });
    } catch {
      // the process ended while the table was read
    }
  }
  return table;
}

// The processes under `root`, itself included, by pid.
export function processTree(root) {
  const table = processTable();
  const members = new Map();
  if (table.has(root)) members.set(root, table.get(root));
  let grew = true;
  while (grew) {
    grew = false;
    for (const [pid, entry] of table) {
      if (!members.has(pid) && members.has(entry.parent)) {
        members.set(pid, entry);
        grew = true;
      }
    }
  }
  return members;
}

// Ticks the tree used between two readings; a process that ended between
// them counts up to its last reading.
export function ticksBetween(before, after) {
  let used = 0;
  for (const [pid, entry] of after) used += entry.ticks - (before.get(pid)?.ticks ?? 0);
  return used;
}

// Cores used by the process tree under `root` over `ms`.
export async function coresOver(root, ms) {
  const before = processTree(root);
  await sleep(ms);
  return ticksBetween(before, processTree(root)) / TICKS_PER_SECOND / (ms / 1000);
}

// Waits until what the tree costs has stopped changing: two slices in a row
// cost the same, within a tolerance that is mostly the tick's own resolution.
// Answers whether it did so before the deadline.
export async function settles(root, { sliceMs = 2000, deadlineMs = 60000 } = {}) {
  const deadline = Date.now() + deadlineMs;
  let previous = await coresOver(root, sliceMs);
  while (Date.now() < deadline) {
    const current = await coresOver(root, sliceMs);
    if (Math.abs(current - previous) <= Math.max(0.03, 0.15 * previous)) return true;
    previous = current;
  }
  return false;
}

// The browser process that WebKitWebDriver started.
export function programPid(driverPid) {
  for (const [pid, entry] of processTable()) {
    if (entry.parent === driverPid && entry.name === 'ovex-browser') return pid;
  }
  throw new Error('the browser process was not found under WebKitWebDriver');
}
