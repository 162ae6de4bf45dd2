// The real program under a display, driven through WebKitWebDriver: messages
// of every shape at the IPC door, and what pages of other origins can reach.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';

import { programForTests } from '../support/webdriver_session.mjs';

const browser = programForTests();

// Sends each message text straight to the shell's handler, through the bridge
// that application pages use, and tells what came back for each: {reply} for
// the shell's answer, 'pending' when none came while the program went on
// answering a well-formed call made after them all. A case is {text} (with
// `@KEY@` standing for this run's invoke key) or {build}, the text of a JS
// expression that makes the message text in the page (`KEY` in scope). Each
// raw request detail goes out as it is, and what is told of it is whether the
// bridge took it.
async function post(cases, raw = []) {
  const reply = await browser.settle(`async () => {
    const KEY = window.__OVEX_INTERNALS__.key;
    const replies = new Map();
    window.addEventListener('ovex-ipc-reply', (event) => {
      const answer = JSON.parse(event.detail);
      replies.set(answer.id, JSON.parse(answer.reply));
    });
    const send = (detail) => !window.dispatchEvent(new CustomEvent('ovex-ipc-request', { cancelable: true, detail }));
    const texts = [${cases.map((c) => c.build ?? `${JSON.stringify(c.text)}.replaceAll('@KEY@', KEY)`).join(',\n')}];
    texts.forEach((message, i) => send(JSON.stringify({ id: 'shape-' + i, message })));
    const taken = [${raw.map((detail) => JSON.stringify(detail)).join(',')}].map(send);
    // A call made after all of them; its answer means the shell has handled
    // every message before it.
    await window.__OVEX__.core.invoke('get_bookmark_folders');
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return {
      outcomes: texts.map((_, i) => (replies.has('shape-' + i) ? { reply: replies.get('shape-' + i) } : 'pending')),
      taken,
    };
  }`);
  assert.ok(reply.ok, reply.err);
  return reply.ok;
}

// A message nested `depth` arrays deep below get_history's `limit`, which the
// root object and `args` hold at depth 1 and 2.
const nestedLimit = (depth) =>
  `'{"kind":"invoke","cmd":"get_history","args":{"limit":' + '['.repeat(${depth}) + ']'.repeat(${depth}) + '},"key":"' + KEY + '"}'`;

test('messages of every shape are answered, and the program lives', async () => {
  const refused = (error) => ({ reply: { ok: false, error } });
  const malformed = refused('malformed IPC message');
  const unreadable = { reply: { ok: false, error: /^malformed IPC message: .*parse error/ } };
  const keyless = refused('IPC call dropped: missing or wrong invoke key');
  const cases = [
    // Texts that are not a JSON object.
    [{ text: '5' }, malformed],
    [{ text: '"invoke"' }, malformed],
    [{ text: 'null' }, malformed],
    [{ text: '[1, 2]' }, malformed],
    [{ text: 'true' }, malformed],
    [{ text: '' }, unreadable],
    [{ text: '{"kind":"invoke"' }, unreadable],
    [{ text: '{"kind":"invoke","cmd":"get_bookmark_folders","key":"@KEY@"} and more' }, unreadable],
    [{ text: '{"kind":"invoke","cmd":"\\ud800","key":"@KEY@"}' }, unreadable],
    // A member given twice is no message: the first and the last differ.
    [
      { text: '{"kind":"invoke","cmd":"get_history","cmd":"get_bookmark_folders","args":{"limit":1},"key":"@KEY@"}' },
      refused('malformed IPC message: duplicate field `cmd`'),
    ],
    // Members of the wrong type, without and with the invoke key.
    [{ text: '{"kind":1}' }, keyless],
    [{ text: '{"kind":"invoke","cmd":1}' }, keyless],
    [{ text: '{"kind":"shell","op":{}}' }, keyless],
    [{ text: '{"kind":"credentials","op":[]}' }, keyless],
    [{ text: '{"kind":null,"cmd":null,"op":null,"key":null}' }, keyless],
    [{ text: '{"kind":"invoke","cmd":"get_bookmark_folders","key":5}' }, keyless],
    [{ text: '{"kind":"invoke","cmd":"get_bookmark_folders","key":"@KEY@x"}' }, keyless],
    [{ text: '{"kind":1,"key":"@KEY@"}' }, refused('unknown IPC message kind')],
    [{ text: '{"kind":"invoke","cmd":1,"key":"@KEY@"}' }, refused('command  not found')],
    [{ text: '{"kind":"invoke","cmd":["get_bookmark_folders"],"key":"@KEY@"}' }, refused('command  not found')],
    [{ text: '{"kind":"shell","op":{},"key":"@KEY@"}' }, refused(' not allowed: the operation is not granted to this window')],
    [
      { text: '{"kind":"credentials","op":7,"args":{"name":"x"},"key":"@KEY@"}' },
      refused('credentials. not allowed: the operation is not granted to this window'),
    ],
    [
      { text: '{"kind":"credentials","op":"get","args":"name","key":"@KEY@"}' },
      refused('credentials.get needs a name of letters, digits, _, - or .'),
    ],
    [
      { text: '{"kind":"credentials","op":"get","args":{"name":5},"key":"@KEY@"}' },
      refused('credentials.get needs a name of letters, digits, _, - or .'),
    ],
    [
      { text: '{"kind":"shell","op":"window.set_size","args":[1,2],"key":"@KEY@"}' },
      refused('window.set_size needs positive numbers width and height'),
    ],
    [
      { text: '{"kind":"shell","op":"window.set_position","args":{"x":1e300,"y":0},"key":"@KEY@"}' },
      refused('window.set_position needs numbers x and y'),
    ],
    [
      { build: `JSON.stringify({ kind: 'shell', op: 'event.listen', args: { event: 'e'.repeat(129) }, key: KEY })` },
      refused('event.listen needs an event name of 1 to 128 bytes'),
    ],
    [
      { text: '{"kind":"invoke","cmd":"get_history","args":"limit","key":"@KEY@"}' },
      refused('invalid args `limit` for command `get_history`: missing required key `limit`'),
    ],
    [
      { text: '{"kind":"invoke","cmd":"get_history","args":[10],"key":"@KEY@"}' },
      refused('invalid args `limit` for command `get_history`: missing required key `limit`'),
    ],
    // Large.
    [
      { build: `JSON.stringify({ kind: 'invoke', cmd: 'x'.repeat(1 << 20), key: KEY })` },
      refused(`command ${'x'.repeat(1 << 20)} not found`),
    ],
    [{ build: `JSON.stringify({ kind: 'invoke', cmd: 'x'.repeat(1 << 20) })` }, keyless],
    [
      { build: `JSON.stringify({ kind: 'invoke', cmd: 'search_history', args: { query: 'q'.repeat(8 << 20) }, key: KEY })` },
      { reply: { ok: true, value: [] } },
    ],
    [
      { build: `JSON.stringify({ kind: 'invoke', cmd: 'search_history', args: { query: 'q'.repeat(32 << 20) }, key: KEY })` },
      refused('malformed IPC message: more than 33554432 bytes'),
    ],
    // Deep: 64 levels are read, the 65th is not, nor the 100,000th.
    [{ build: nestedLimit(62) }, refused('invalid args `limit` for command `get_history`: invalid type: sequence, expected i32')],
    [{ build: nestedLimit(63) }, refused('malformed IPC message: recursion limit exceeded')],
    [{ build: nestedLimit(100000) }, refused('malformed IPC message: recursion limit exceeded')],
  ];
  // Request details the bridge cannot read as {id, message text}: it does
  // not take them, so the page's own API knows at once that nothing went out.
  const raw = ['5', '{ id: 1 }', 'null', '"not json"', '[]', '{"id":1}', '{"id":1,"message":{"kind":"invoke","cmd":"close_window"}}'];
  const { outcomes, taken } = await post(
    cases.map(([message]) => message),
    raw,
  );
  // Every case that went otherwise is told, not only the first.
  const wrong = [];
  cases.forEach(([message, expected], i) => {
    const what = (message.text ?? message.build).slice(0, 120);
    const outcome = outcomes[i];
    // Shown shortened, so that a failure stays readable.
    const shown = `${what}: ${JSON.stringify(outcome).slice(0, 200)}`;
    try {
      assert.equal(outcome.reply?.ok, expected.reply.ok);
      if (expected.reply.error instanceof RegExp) assert.match(outcome.reply.error, expected.reply.error);
      else assert.equal(outcome.reply.error, expected.reply.error);
      assert.deepEqual(outcome.reply.value, expected.reply.value);
    } catch {
      wrong.push(shown);
    }
  });
  assert.deepEqual(wrong, []);
  assert.deepEqual(taken, raw.map(() => false));
  assert.deepEqual(await browser.invoke('get_bookmark_folders'), { ok: [] });
  assert.ok(!browser.stderr.includes('terminate called'), 'no exception ended the program');
});

test('every call the shell refuses at the door is refused in the page, however many', async () => {
  const text = JSON.stringify({ kind: 'invoke', cmd: 'get_bookmark_folders', args: {}, key: 'not the key' });
  const { outcomes } = await post(Array(1500).fill({ text }));
  const counts = {};
  for (const outcome of outcomes) {
    const error = outcome.reply?.error ?? 'pending';
    counts[error] = (counts[error] ?? 0) + 1;
  }
  assert.deepEqual(counts, { 'IPC call dropped: missing or wrong invoke key': 1500 });
  assert.deepEqual(await browser.invoke('get_bookmark_folders'), { ok: [] });
});

test('a window listens to a bounded number of events', async () => {
  const reply = await browser.settle(`async () => {
    const listen = (event) => window.__OVEX__.event.listen(event, () => {}).then(() => 'listening', String);
    const outcomes = [];
    for (let i = 0; i < 70; i++) outcomes.push(await listen('probe-event-' + i));
    return { outcomes, again: await listen('probe-event-0') };
  }`);
  assert.ok(reply.ok, reply.err);
  const { outcomes, again } = reply.ok;
  // The main page listens to its own events already, so fewer than 64 fit.
  const first = outcomes.indexOf('event.listen refused: the window already listens to 64 events');
  assert.ok(first > 0 && first <= 64, JSON.stringify(outcomes));
  assert.deepEqual(outcomes.slice(0, first), Array(first).fill('listening'));
  assert.deepEqual(new Set(outcomes.slice(first)), new Set(['event.listen refused: the window already listens to 64 events']));
  assert.equal(again, 'listening', 'an event it listens to already is taken again');
});

// Serves one plain page on 127.0.0.1 for as long as `body` runs.
async function withForeignPage(body) {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html' });
    res.end('<!doctype html><title>foreign</title><p>foreign page</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  try {
    await body(`http://127.0.0.1:${server.address().port}/`);
  } finally {
    server.close();
  }
}

// What a page's own scripts can see of the shell.
const SEEN = `return {
  api: typeof window.__OVEX__,
  internals: typeof window.__OVEX_INTERNALS__,
  handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ovexIpc),
}`;
const NOTHING = { api: 'undefined', internals: 'undefined', handler: 'undefined' };

test('a frame of another origin inside an application page reaches nothing', async () => {
  await withForeignPage(async (url) => {
    const key = await browser.script('return window.__OVEX_INTERNALS__.key');
    const loaded = await browser.settle(`() => new Promise((resolve) => {
      const frame = document.createElement('iframe');
      frame.id = 'foreign-frame';
      frame.onload = () => resolve('loaded');
      frame.src = ${JSON.stringify(url)};
      document.body.appendChild(frame);
    })`);
    assert.deepEqual(loaded, { ok: 'loaded' });
    try {
      const frame = await browser.script('return document.getElementById("foreign-frame")');
      await browser.cmd('POST', '/frame', { id: frame });
      assert.equal(await browser.script('return location.href'), url);
      assert.deepEqual(await browser.script(SEEN), NOTHING);
      // Even a frame that somehow held the key has no way to the shell: the
      // application page's window takes no events from it.
      const outcome = await browser.settle(`async () => {
        const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ovexIpc;
        if (handler) {
          return handler.postMessage({ kind: 'invoke', cmd: 'get_bookmark_folders', args: {}, key: ${JSON.stringify(key)} })
            .then((reply) => ({ answered: reply }));
        }
        try {
          parent.dispatchEvent(new CustomEvent('ovex-ipc-request', { detail: '{}' }));
          return 'dispatched';
        } catch (error) {
          return error.name;
        }
      }`);
      assert.deepEqual(outcome, { ok: 'SecurityError' });
    } finally {
      await browser.cmd('POST', '/frame', { id: null });
      await browser.script('document.getElementById("foreign-frame")?.remove()');
    }
  });
  assert.deepEqual(await browser.invoke('get_bookmark_folders'), { ok: [] });
});

test('a record reaches the page with its keys in the order the shell wrote them', async () => {
  const reply = await browser.settle(`async () => {
    const core = window.__OVEX__.core;
    await core.invoke('add_history_entry', { url: 'https://example.org/order', title: 'Order', visitTime: 1700000000000 });
    const rows = await core.invoke('get_history', { limit: 1 });
    return Object.keys(rows[0]);
  }`);
  assert.deepEqual(reply, { ok: ['id', 'url', 'title', 'visit_time', 'visit_count', 'favicon'] });
});
