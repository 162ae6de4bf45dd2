// Start-up of the real program with a community that has lived (about 25,000
// records, written by community_profile_builder through the store's own write
// paths) against a fresh profile, in the same run: the time from starting the
// program until its main page has started with its database. Rounds alternate
// between the two profiles; the medians are compared. Prints the ratio (goal:
// within 1.1x) and exits non-zero when a start did not complete.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { BrowserSession, mainPageStarted } from '../../tests/support/webdriver_session.mjs';

const ROUNDS = Number(process.env.OVEX_STARTUP_ROUNDS ?? 5);
const APP_FOLDER = 'com.vendrix.ovex-browser';
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The community is written once, where a sync costs nothing, and copied into
// each profile that gets it.
const built = mkdtempSync(path.join(fsRoot(), 'ovex-startup-community-'));
function fsRoot() {
  try {
    mkdirSync('/dev/shm', { recursive: true });
    return '/dev/shm';
  } catch {
    return os.tmpdir();
  }
}

async function startOnce(withCommunity) {
  const home = mkdtempSync(path.join(os.tmpdir(), 'ovex-startup-'));
  const dataDir = path.join(home, 'data', APP_FOLDER);
  mkdirSync(dataDir, { recursive: true });
  if (withCommunity) copyFileSync(path.join(built, 'community.sqlite3'), path.join(dataDir, 'community.sqlite3'));
  const started = performance.now();
  let session;
  try {
    session = await BrowserSession.start(process.env.OVEX_BROWSER, { home });
    await mainPageStarted(session);
    return performance.now() - started;
  } finally {
    await session?.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

let status = 1;
try {
  const records = execFileSync(process.env.OVEX_COMMUNITY_BUILDER, [built], { encoding: 'utf8' }).trim();
  console.log(`community of ${records} records written`);
  const fresh = [];
  const lived = [];
  for (let round = 0; round < ROUNDS; round++) {
    fresh.push(await startOnce(false));
    lived.push(await startOnce(true));
    console.log(`round ${round + 1}: fresh ${fresh.at(-1).toFixed(0)} ms, with the community ${lived.at(-1).toFixed(0)} ms`);
  }
  const ratio = median(lived) / median(fresh);
  console.log(
    `start-up with a ${records}-record community ratio (with the community / fresh, medians ${median(lived).toFixed(0)} / ${median(fresh).toFixed(0)} ms): ${ratio.toFixed(3)}x (goal: within 1.1x)`,
  );
  status = 0;
} catch (error) {
  console.error(`start-up bench could not measure: ${error.message}`);
} finally {
  rmSync(built, { recursive: true, force: true });
}
process.exit(status);
