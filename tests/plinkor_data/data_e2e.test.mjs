// The community data layer in the real program: at start the native
// community store and its engines are there and answer, so the page's API
// layer, loaded in the main window, works on them rather than on sample data.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { programForTests } from '../support/webdriver_session.mjs';

const API = 'plinkor-asset://localhost/lib/api.js';

const browser = programForTests();

async function inPage(body) {
  const answer = await browser.settle(body);
  assert.ok(!('err' in answer), answer.err);
  return answer.ok;
}

test('at start the community store and its engines answer, and the page uses them', async () => {
  const user = '11111111-2222-4333-8444-555555555555';
  assert.deepEqual(await browser.invoke('get_feed', { algorithm: 'hot', limit: 1, offset: 0 }), { ok: [] });
  assert.deepEqual(await browser.invoke('get_neural_stats', { userId: user }), { ok: null });
  const trained = await browser.invoke('train_neural_profile', { userId: user, interactions: [] });
  assert.equal(trained.ok?.generation, 1, trained.err);
  assert.deepEqual(await browser.invoke('semantic_search', { query: 'anything', topK: 3 }), { ok: [] });
  assert.deepEqual(await browser.invoke('step_neuroresonance_network', { dt: 0.1 }), { ok: null });
  assert.deepEqual(await browser.invoke('get_network_coherence'), { ok: 0 });
  const seen = await inPage(`async () => {
    const { PlinkorAPI } = await import(${JSON.stringify(API)});
    await PlinkorAPI.initialize();
    await PlinkorAPI.getFeed('hot', 20, 0);
    return { mock: PlinkorAPI.isMockMode() };
  }`);
  assert.deepEqual(seen, { mock: false });
});
