// The community page's plain modules under node: the sidebar figures' drift
// and the chat key's road from the credential store.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { NeuralEngine, UPDATE_PERIOD_MS } from '../../../../web/plinkor/lib/neural.js';
import { readChatApiKey, CHAT_API_KEY_NAME } from '../../../../web/plinkor/lib/credentials.js';
import { ChatUnavailable, chatErrorSentence, NOT_CONNECTED_TEXT } from '../../../../web/plinkor/components/ChatPanel.js';

function fakeDocument() {
  const elements = new Map(
    ['stat-neurons', 'stat-synapses', 'stat-generation', 'stat-fitness'].map((id) => [id, { textContent: '--' }]),
  );
  return { getElementById: (id) => elements.get(id) ?? null, text: (id) => elements.get(id).textContent };
}

function scripted(values) {
  const queue = [...values];
  return () => {
    assert.ok(queue.length > 0, 'more random numbers drawn than expected');
    return queue.shift();
  };
}

test('an update drifts the figures by the drawn numbers and writes all four', () => {
  const doc = fakeDocument();
  const engine = new NeuralEngine({ doc, random: scripted([0.55, 0.19, 0.49, 0.99, 0.999, 0.99]) });
  engine.update();
  assert.deepEqual([engine.neurons, engine.synapses, engine.generation], [124505, 843219, 42]);
  assert.equal(engine.fitness, 0.88);
  assert.equal(doc.text('stat-neurons'), (124505).toLocaleString());
  assert.equal(doc.text('stat-synapses'), (843219).toLocaleString());
  assert.equal(doc.text('stat-generation'), '42');
  assert.equal(doc.text('stat-fitness'), '88.0%');
  engine.update();
  assert.deepEqual([engine.neurons, engine.synapses, engine.generation], [124514, 843268, 42]);
  assert.ok(Math.abs(engine.fitness - 0.8805) < 1e-12);
});

test('fitness never passes 0.99 and a draw below 0.49 lowers it', () => {
  const doc = fakeDocument();
  const engine = new NeuralEngine({ doc, random: () => 0.999999 });
  engine.fitness = 0.9899;
  engine.update();
  engine.update();
  assert.equal(engine.fitness, 0.99);
  assert.equal(doc.text('stat-fitness'), '99.0%');
  const falling = new NeuralEngine({ doc, random: () => 0 });
  falling.update();
  assert.ok(Math.abs(falling.fitness - (0.88 - 0.00049)) < 1e-12);
});

test('start updates at once, then every 5 s after the last update; stop ends it', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const engine = new NeuralEngine({ doc: fakeDocument(), random: () => 0.5 });
  engine.start();
  engine.start();
  assert.equal(engine.neurons, 124505, 'one update at start, a second start adds none');
  t.mock.timers.tick(UPDATE_PERIOD_MS - 1);
  assert.equal(engine.neurons, 124505);
  t.mock.timers.tick(1);
  assert.equal(engine.neurons, 124510);
  engine.stop();
  t.mock.timers.tick(UPDATE_PERIOD_MS * 3);
  assert.equal(engine.neurons, 124510);
  assert.equal(engine.running, false);
});

test('the chat key comes only from the shell credential store', async (t) => {
  t.after(() => delete globalThis.__OVEX__);
  delete globalThis.__OVEX__;
  assert.equal(await readChatApiKey(), '', 'no shell');
  globalThis.__OVEX__ = { core: {} };
  assert.equal(await readChatApiKey(), '', 'a shell without a credential store');
  const asked = [];
  globalThis.__OVEX__ = { credentials: { get: async (name) => (asked.push(name), 'key-1') } };
  assert.equal(await readChatApiKey(), 'key-1');
  assert.deepEqual(asked, [CHAT_API_KEY_NAME]);
  globalThis.__OVEX__ = { credentials: { get: async () => null } };
  assert.equal(await readChatApiKey(), '', 'no key stored');
  globalThis.__OVEX__ = {
    credentials: {
      get: async () => {
        throw new Error('store locked');
      },
    },
  };
  assert.equal(await readChatApiKey(), '', 'a store that fails gives no key');
});

test("the chat panel's own findings are told by their kind, never by their words", () => {
  const generic = 'The chat could not be loaded; it is asked again in a minute.';
  const cases = [
    [new ChatUnavailable('not-connected'), 'general', NOT_CONNECTED_TEXT],
    [new ChatUnavailable('no-stream'), 'general', 'The chat server has no stream "general": create it there to chat here.'],
    [new ChatUnavailable('no-stream'), null, 'The chat server has no such stream: create it there to chat here.'],
    // Words that only look like a finding (a server's message, a peer's
    // text) are not taken for one.
    ['Not connected to Ovex Chat', 'general', generic],
    [new Error('Not connected to Zulip'), 'general', generic],
  ];
  for (const [error, stream, sentence] of cases) assert.equal(chatErrorSentence(error, stream), sentence, String(error));
});

test("a chat stream the server lacks is named, in an older or a current Zulip server's words", () => {
  const missing = 'The chat server has no stream "community-River Otters": create it there to chat here.';
  const cases = [
    ['{"code":"BAD_NARROW","msg":"Invalid narrow operator: unknown stream community-River Otters","result":"error"}', missing],
    ['{"code":"BAD_NARROW","msg":"Invalid narrow operator: unknown channel community-River Otters","result":"error"}', missing],
    ['{"code":"STREAM_DOES_NOT_EXIST","msg":"Channel \'community-River Otters\' does not exist","result":"error"}', missing],
    ['{"result":"error","msg":"Stream \'community-River Otters\' does not exist"}', missing],
    ['{"result":"error","msg":"Invalid channel name \'community-River Otters\'"}', missing],
    // Other refusals keep their own sentences.
    ['{"code":"BAD_NARROW","msg":"Invalid narrow operator: unknown operator foo","result":"error"}', 'The chat server could not answer (status 400); it is asked again in a minute.'],
  ];
  for (const [body, sentence] of cases) {
    assert.equal(chatErrorSentence(`Failed to get messages: API error: 400 Bad Request: ${body}`, 'community-River Otters'), sentence, body);
  }
});
