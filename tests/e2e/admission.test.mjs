// The real program under a display, driven through WebKitWebDriver: messages
// of every shape at the IPC door, and what pages of other origins can reach.
import assert from 'node:assert/strict';
import http from 'node:http';
import { test } from 'node:test';

import { programForTests } from '../support/webdriver_session.mjs';

const browser = programForTests();

// Sends each message (the text of a JS expression; `KEY` stands for this
// run's invoke key) the way application pages do, through the shell's bridge,
// and tells what came back: {reply} for an answer, 'pending' when none came
// while the program went on answering a well-formed call made after it. The
// raw request texts go out as they are, to be dropped.
async function post(expressions, raw = []) {
  const reply = await browser.settle(`async () => {
    const KEY = window.__OVEX_INTERNALS__.key;
    const replies = new Map();
    window.addEventListener('ovex-ipc-reply', (event) => {
      const answer = JSON.parse(event.detail);
      replies.set(answer.id, JSON.parse(answer.reply));
    });
    const send = (detail) => window.dispatchEvent(new CustomEvent('ovex-ipc-request', { cancelable: true, detail }));
    const messages = [${expressions.join(',\n')}];
    const outcomes = messages.map((message, i) => {
      try {
        send(JSON.stringify({ id: 'shape-' + i, message }));
        return 'pending';
      } catch {
        // The page's own engine cannot write it as JSON.
        return 'unsent';
      }
    });
    for (const detail of [${raw.join(',\n')}]) send(detail);
    // A call made after all of them; its answer means the shell has handled
    // every message before it.
    await window.__OVEX__.core.invoke('get_bookmark_folders');
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return outcomes.map((o, i) => (replies.has('shape-' + i) ? { reply: replies.get('shape-' + i) } : o));
  }`);
  assert.ok(reply.ok, reply.err);
  return reply.ok;
}

test('messages of every shape are answered or dropped, and the program lives', async () => {
  const malformed = { reply: { ok: false, error: 'malformed IPC message' } };
  const unknownKind = { reply: { ok: false, error: 'unknown IPC message kind' } };
  const cases = [
    // Shapes that are not an object of messages.
    ['5', malformed],
    ['"invoke"', malformed],
    ['null', malformed],
    ['[1, 2]', malformed],
    ['true', malformed],
    ['undefined', malformed],
    // Members of the wrong type, without and with the invoke key.
    ['{ kind: 1 }', 'pending'],
    ['{ kind: "invoke", cmd: 1 }', 'pending'],
    ['{ kind: "shell", op: {} }', 'pending'],
    ['{ kind: "credentials", op: [] }', 'pending'],
    ['{ kind: null, cmd: null, op: null, key: null }', 'pending'],
    ['{ kind: 1, key: KEY }', unknownKind],
    ['{ kind: "invoke", cmd: 1, key: KEY }', { reply: { ok: false, error: 'command  not found' } }],
    ['{ kind: "invoke", cmd: ["get_bookmark_folders"], key: KEY }', { reply: { ok: false, error: 'command  not found' } }],
    ['{ kind: "shell", op: {}, key: KEY }', 'answered'],
    ['{ kind: "credentials", op: 7, args: { name: "x" }, key: KEY }', 'answered'],
    ['{ kind: "credentials", op: "get", args: "name", key: KEY }', 'answered'],
    ['{ kind: "credentials", op: "get", args: { name: 5 }, key: KEY }', 'answered'],
    ['{ kind: "shell", op: "window.set_size", args: [1, 2], key: KEY }', 'answered'],
    ['{ kind: "invoke", cmd: "get_history", args: "limit", key: KEY }', 'answered'],
    ['{ kind: "invoke", cmd: "get_history", args: [10], key: KEY }', 'answered'],
    ['{ kind: "invoke", cmd: "get_bookmark_folders", key: 5 }', 'pending'],
    // Large and deep.
    ['{ kind: "invoke", cmd: "x".repeat(1 << 20), key: KEY }', 'answered'],
    ['{ kind: "invoke", cmd: "x".repeat(1 << 20) }', 'pending'],
    ['{ kind: "invoke", cmd: "search_history", args: { query: "q".repeat(8 << 20) }, key: KEY }', 'answered'],
    ['(() => { let v = []; for (let i = 0; i < 100000; i++) v = [v]; return { kind: "invoke", cmd: "get_history", args: { limit: v }, key: KEY }; })()', 'any'],
  ];
  // Request texts the bridge cannot read as {id, message}.
  const raw = ['5', '{ id: 1 }', 'null', '"not json"', '"[]"', '"null"', 'JSON.stringify({ message: { kind: "invoke", cmd: "close_window" } })'];
  const outcomes = await post(cases.map(([expression]) => expression), raw);
  cases.forEach(([expression, expected], i) => {
    const outcome = outcomes[i];
    if (expected === 'any') return;
    if (expected === 'answered') {
      assert.equal(typeof outcome, 'object', `${expression.slice(0, 80)}: ${JSON.stringify(outcome)}`);
      assert.equal(typeof outcome.reply.ok, 'boolean', `${expression.slice(0, 80)}: ${JSON.stringify(outcome).slice(0, 200)}`);
    } else {
      assert.deepEqual(outcome, expected, expression.slice(0, 80));
    }
  });
  assert.deepEqual(await browser.invoke('get_bookmark_folders'), { ok: [] });
  assert.ok(!browser.stderr.includes('terminate called'), 'no exception ended the program');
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
