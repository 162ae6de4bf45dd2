// The real program's community store kept on disk: a post that create_post
// answered is there after the program is killed with SIGKILL right after the
// answer and started again on the same profile; the profile's local identity
// is made once, kept in the credential store and the same after the restart,
// and so is the profile's user, whom the community page acts as and the
// neural page shows.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';

import { eventually, within } from '../../../support/eventually.mjs';
import { BrowserSession } from '../../../support/webdriver_session.mjs';

const dataHome = mkdtempSync(path.join(os.tmpdir(), 'ovex-store-profile-'));
after(() => rmSync(dataHome, { recursive: true, force: true }));

let session = null;
after(async () => session?.stop());

async function startOnTheProfile() {
  session = await BrowserSession.start(process.env.OVEX_BROWSER, {
    attached: true,
    env: { XDG_DATA_HOME: dataHome },
  });
  return session;
}

async function killed(browser) {
  process.kill(browser.pid, 'SIGKILL');
  await within(browser.programExited, 'the program to end');
  await browser.stop();
  session = null;
}

function secretTool(...args) {
  const run = spawnSync('secret-tool', args, { encoding: 'utf8' });
  return `${run.stdout}${run.stderr}`;
}

// The local identities the credential store keeps for the program, by name.
function keptIdentities() {
  const names = [...secretTool('search', '--all', 'application', 'ovex-browser').matchAll(
    /attribute\.name = (plinkor_identity\.[0-9a-f]+)/g,
  )].map((m) => m[1]);
  return new Map(names.map((name) => [name, secretTool('lookup', 'application', 'ovex-browser', 'name', name)]));
}

function newIdentities(before) {
  return [...keptIdentities()].filter(([name]) => !before.has(name));
}

const ids = {
  community: '6c1f1c8e-6d5e-4b8a-9f3a-2b9d6f0a1c11',
  author: '0b9e4c4d-8c52-4f3c-a3cf-4b3a1f8d2e22',
};

test('a post answered just before a SIGKILL is there after a restart, and so is the identity', async () => {
  const before = keptIdentities();
  let browser = await startOnTheProfile();
  const [[name, secret]] = await eventually(() => {
    const made = newIdentities(before);
    return made.length > 0 && made;
  }, 'the profile to get its local identity');
  assert.match(secret, /\S/);

  const created = await browser.invoke('create_post', {
    req: { community_id: ids.community, post_type: 'text', title: 'Kept through a kill', content: 'body' },
    authorId: ids.author,
  });
  await killed(browser);
  assert.ok(created.ok, created.err);
  assert.ok(existsSync(path.join(dataHome, 'com.vendrix.ovex-browser', 'community.sqlite3')));

  browser = await startOnTheProfile();
  const post = await browser.invoke('get_post', { id: created.ok.id });
  assert.deepEqual(post, { ok: created.ok });
  const feed = await browser.invoke('get_feed', { algorithm: 'new', limit: 10, offset: 0 });
  assert.deepEqual(feed.ok.map((p) => p.title), ['Kept through a kill']);

  // The identity that was kept is the one taken up again: no second one.
  await browser.navigate('synaptra://welcome');
  await browser.until(
    'return document.body && document.body.innerText.includes("Genome Initialized")',
    'the neural page to show the local identity’s profile',
  );
  assert.deepEqual(newIdentities(before), [[name, secret]]);
  await killed(browser);
});

// The user the page acts as, once it has started.
async function pageUser(browser) {
  await browser.navigate('plinkor://localhost/feed');
  await browser.until('return !!(window.plinkor && window.plinkor.currentUser)', 'the community page and its user');
  return browser.script('return { id: window.plinkor.currentUser.id, username: window.plinkor.currentUser.username }');
}

test('the page acts as the profile\'s one user, whose training the neural page shows, on every start', async () => {
  let browser = await startOnTheProfile();
  const local = await eventually(async () => (await browser.invoke('get_local_user')).ok, 'the profile\'s user');
  assert.equal((await pageUser(browser)).id, local.id);
  // The page trains the profile of its user; the neural page shows the
  // profile's user, so it shows that training.
  await browser.settle(`async () => {
    for (let i = 0; i < 10; i++) window.plinkor.neural.recordInteraction(${JSON.stringify(ids.community)}, 'click');
    while (window.plinkor.neural.interactions.length > 0) await new Promise((done) => setTimeout(done, 50));
  }`);
  await browser.navigate('synaptra://welcome');
  await browser.until(
    'return document.body && document.body.innerText.includes("Total Neurons")',
    'the neural page to show the profile the page trained',
  );
  await killed(browser);

  browser = await startOnTheProfile();
  assert.deepEqual(await pageUser(browser), { id: local.id, username: local.username });
  const everyone = await browser.invoke('search_users', { query: '', limit: 10 });
  assert.deepEqual(everyone.ok.map((user) => user.id), [local.id], 'one user in the store, made once');
  await killed(browser);
});
