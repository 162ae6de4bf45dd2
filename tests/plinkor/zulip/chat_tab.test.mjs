// The community page's chat in the real program: with the chat server's
// address and e-mail in the page's settings and the key in the desktop's
// credential store, the page connects at start, and a community's chat tab
// shows what the server holds, or the server's error, in the tab.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { test } from 'node:test';

import { programForTests } from '../../support/webdriver_session.mjs';
import { eventually } from '../../support/eventually.mjs';
import { startFakeZulip } from '../../support/fake_zulip_server.mjs';

const EMAIL = 'ada@example.org';
const KEY = 'k3y-CHAT-e2e-7f3a';
const KEY_ITEM = ['application', 'ovex-browser', 'name', 'plinkor_chat_api_key'];

let chat;
const browser = programForTests({
  prepare: async () => {
    chat = await startFakeZulip({ email: EMAIL, apiKey: KEY });
    // Where the README says the key goes.
    execFileSync('secret-tool', ['store', '--label=Ovex chat key', ...KEY_ITEM], { input: KEY });
  },
  cleanUp: async () => {
    execFileSync('secret-tool', ['clear', ...KEY_ITEM]);
    await chat?.stop();
  },
});

// What the chat tab shows: its notices and its messages.
const CHAT_TAB = `return {
  error: document.querySelector('.cv-chat-error')?.textContent ?? null,
  empty: !!document.querySelector('.cv-chat-empty'),
  status: document.querySelector('.cv-chat-status')?.textContent ?? null,
  messages: [...document.querySelectorAll('.cv-message')].map((m) => ({
    sender: m.querySelector('.cv-message-sender').textContent,
    text: m.querySelector('.cv-message-content').textContent,
    own: m.classList.contains('own'),
  })),
}`;

async function chatTab(what, check) {
  let last;
  try {
    return await eventually(async () => {
      last = await browser.script(CHAT_TAB);
      // "No messages yet" is never shown while the server holds messages.
      assert.equal(last.empty, false, JSON.stringify(last));
      return check(last) ? last : null;
    }, what);
  } catch (error) {
    assert.fail(`${error.message}; the tab showed ${JSON.stringify(last)}`);
  }
}

test('the chat tab shows the server messages, then its errors, and never the key', async () => {
  await browser.navigate('plinkor://localhost/feed');
  await browser.until('return !!window.plinkor', 'the community page');
  await browser.script(`localStorage.setItem('plinkor_chat_server_url', arguments[0]);
    localStorage.setItem('plinkor_chat_email', arguments[1]);`, [chat.baseUrl, EMAIL]);
  await browser.navigate('plinkor://localhost/feed');
  // The page connects at start, with the settings and the stored key.
  await eventually(async () => (await browser.invoke('zulip_is_connected')).ok === true, 'the chat connection');

  const opened = await browser.settle(`async () => {
    await window.plinkor.ready;
    const { default: api } = await import('plinkor-asset://localhost/lib/api.js');
    let communities = await api.listCommunities(10, 0);
    if (communities.length === 0) {
      await api.createCommunity('chatroom');
      communities = await api.listCommunities(10, 0);
    }
    window.plinkor.showCommunity(communities[0].id);
    return communities[0].name;
  }`);
  assert.ok(opened.ok, JSON.stringify(opened));
  const stream = `community-${opened.ok}`;
  await chat.addMessage(stream, 'general', 'Hello from Grace', { name: 'Grace Hopper', email: 'grace@example.org' });
  await chat.addMessage(stream, 'general', 'And from me');
  await browser.until(`return document.querySelector('.cv-tab[data-tab="chat"]')`, 'the community view');
  await browser.script(`document.querySelector('.cv-tab[data-tab="chat"]').click()`);

  const shown = await chatTab('the server messages', (tab) => tab.messages.length === 2);
  assert.deepEqual(shown, {
    error: null,
    empty: false,
    status: null,
    messages: [
      { sender: 'Grace Hopper', text: 'Hello from Grace', own: false },
      { sender: 'Ada Lovelace', text: 'And from me', own: true },
    ],
  });

  // A message sent from the tab reaches the server and comes back in the list.
  await browser.script(`const input = document.querySelector('.cv-chat-input');
    input.value = 'Sent from the page & co.';
    document.querySelector('.cv-chat-send').click();`);
  await chatTab('the sent message', (tab) => tab.messages.at(-1)?.text === 'Sent from the page & co.');

  // The key was changed on the server: the tab says what the server said.
  await chat.setApiKey('a-new-key');
  const refused = await chatTab('the refusal of the old key', (tab) => tab.error !== null);
  assert.equal(
    refused.error,
    'Failed to get messages: API error: 401 Unauthorized: {"code":"INVALID_API_KEY","msg":"Invalid API key","result":"error"}',
  );
  assert.equal(refused.messages.length, 3, 'the messages read before stay below the error');
  await chat.setApiKey(KEY);
  await chatTab('the messages again', (tab) => tab.error === null && tab.messages.length === 3);

  // A 64 MiB error body is shown as a short excerpt with its status.
  await chat.pushReply({ status: 500, fill: 'x', size: 64 * 1024 * 1024 });
  const huge = await chatTab('the server error', (tab) => tab.error !== null);
  assert.equal(huge.error, `Failed to get messages: API error: 500 Internal Server Error: ${'x'.repeat(300)}\u2026`);

  await chat.goDown();
  const down = await chatTab('the server gone', (tab) => tab.error?.includes('Failed to send request'));
  assert.equal(down.error, 'Failed to get messages: Failed to send request');

  const page = await browser.script('return document.documentElement.outerHTML + JSON.stringify(localStorage)');
  for (const text of [page, browser.stdout, browser.stderr]) assert.ok(!text.includes(KEY), 'the key is never shown or logged');
});
