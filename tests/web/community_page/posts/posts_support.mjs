// A small host page for the post, profile and peer components: it loads the
// page's own style sheets and the components from the community page folder,
// served by the community page harness, and hands the modules to the test as
// window.__mods. The components talk to the real API layer, whose native side
// is the harness's fake of the community commands.
import { before, after } from 'node:test';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { PLINKOR_DIR, launchBrowser, openPlinkor, servePlinkor, waitUntil } from '../page/support.mjs';

export * from '../page/support.mjs';

export const FIXTURE = 'posts-fixture.html';
export const FIXTURE_NO_SIDEBAR = 'posts-fixture-bare.html';

function fixtureHtml({ sidebar }) {
  const sheets = ['main.css', 'components.css', 'peers.css', 'distributed-network.css']
    .map((name) => `<link rel="stylesheet" href="styles/${name}">`)
    .join('\n');
  return `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="UTF-8">
<title>fixture</title>
${sheets}
</head>
<body>
<main id="host"></main>
${sidebar ? '<aside class="right-sidebar"></aside>' : ''}
<script type="module">
import * as postCard from './components/PostCard.js';
import * as createPost from './components/CreatePost.js';
import * as profile from './components/ProfileView.js';
import * as peers from './components/PeerManager.js';
import * as api from './lib/api.js';
window.__mods = { postCard, createPost, profile, peers, api };
window.__ready = true;
</script>
</body>
</html>`;
}

// The sample service hardly ever fails, so a component's failure paths on
// sample data are out of reach through it. With `refusable`, the page gets the
// real API layer wrapped so that an operation named in window.__refuse
// (name -> error text) fails instead of running, on either kind of data.
const REFUSABLE_API = `import { PlinkorAPI as Real } from './api-real.js';
export * from './api-real.js';
export class PlinkorAPI extends Real {}
for (const name of Object.getOwnPropertyNames(Real)) {
  if (typeof Real[name] !== 'function' || name === 'prototype') continue;
  PlinkorAPI[name] = (...args) => {
    const refusal = window.__refuse?.[name];
    return refusal ? Promise.reject(new Error(refusal)) : Real[name](...args);
  };
}
export default PlinkorAPI;`;

export function servePosts({ refusable = false } = {}) {
  const replace = refusable
    ? { 'lib/api-real.js': readFileSync(join(PLINKOR_DIR, 'lib/api.js'), 'utf8'), 'lib/api.js': REFUSABLE_API }
    : {};
  return servePlinkor({
    replace: {
      [FIXTURE]: fixtureHtml({ sidebar: true }),
      [FIXTURE_NO_SIDEBAR]: fixtureHtml({ sidebar: false }),
      ...replace,
    },
  });
}

// One server and one browser for a whole test file, started before its
// first test and ended after its last; read them from the returned object.
export function sharedBrowser(options) {
  const shared = { server: null, browser: null };
  before(async () => {
    shared.server = await servePosts(options);
    shared.browser = await launchBrowser();
  });
  after(async () => {
    await shared.browser?.close();
    await shared.server?.close();
  });
  return shared;
}

// Opens the host page and waits until the components have loaded. The local
// tunnel service is answered by the test (`lattice`: the /health body, or
// null for no service) so that nothing leaves the loopback harness.
export async function openFixture(browser, server, { lattice = null, bare = false, ...options } = {}) {
  const opened = await openPlinkor(browser, server, { path: bare ? FIXTURE_NO_SIDEBAR : FIXTURE, ...options });
  const { page } = opened;
  opened.latticeRequests = [];
  await page.route('http://localhost:9005/**', (route) => {
    opened.latticeRequests.push(route.request().url());
    if (lattice === null) return route.abort('connectionrefused');
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(lattice) });
  });
  await waitUntil(page, () => page.evaluate(() => window.__ready === true), 'the fixture modules');
  return opened;
}

// A post record in the native form, with fields overridable.
export function nativePost(fields = {}) {
  return {
    id: '6f1c2a9e-3b0d-4c7e-9a51-2d8f0b6e4a17',
    community_id: '0b9d4e3c-2a1f-4e6d-8c5b-7a9e1d3f2b4c',
    author_id: '9e8d7c6b-5a4f-4e3d-9c2b-1a0f9e8d7c6b',
    post_type: 'text',
    title: 'A post',
    content: 'Some body',
    url: null,
    vote_score: 12,
    comment_count: 3,
    neural_embedding: null,
    created_at: new Date(Date.now() - 3600 * 1000).toISOString(),
    author_username: 'ada',
    community_name: 'cryptography',
    ...fields,
  };
}
