// The real program under a display, driven through WebKitWebDriver: messages
// of every shape at the IPC door, and what pages of other origins can reach.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { BrowserSession } from './webdriver.mjs';

const binary = process.env.OVEX_BROWSER;

let browser;
before(async () => {
  browser = await BrowserSession.start(binary);
});
after(async () => {
  await browser?.stop();
});

// Posts each message (the text of a JS expression; `KEY` stands for this
// run's invoke key) straight to the shell's handler and tells what came back:
// {reply} for an answer, 'pending' when none came while the program went on
// answering a well-formed call made after it.
async function post(expressions) {
  const reply = await browser.settle(`async () => {
    const KEY = window.__OVEX_INTERNALS__.key;
    const handler = window.webkit.messageHandlers.ovexIpc;
    const messages = [${expressions.join(',\n')}];
    const outcomes = messages.map((message) => {
      const outcome = { state: 'pending' };
      try {
        handler.postMessage(message).then(
          (reply) => Object.assign(outcome, { state: 'answered', reply }),
          () => Object.assign(outcome, { state: 'refused' }),
        );
      } catch {
        // The page's own engine would not send it.
        outcome.state = 'unsent';
      }
      return outcome;
    });
    // A call made after all of them; its answer means the shell has handled
    // every message before it.
    await window.__OVEX__.core.invoke('get_bookmark_folders');
    await new Promise((resolve) => requestAnimationFrame(resolve));
    return outcomes.map((o) => (o.state === 'answered' ? { reply: o.reply } : o.state));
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
    ['10n', 'any'],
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
  const outcomes = await post(cases.map(([expression]) => expression));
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
