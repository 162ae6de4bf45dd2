// The community page's chat in the real program: with the chat server's
// address and e-mail in the page's settings and the key in the desktop's
// credential store, the page connects at start; the user's own feed stays
// the store's, and a community's chat tab shows what the server holds, or
// one sentence saying what went wrong, asking a refusing server again at
// most once a minute.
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
    // Where docs/features.md says the key goes.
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
  await chat.addMessage('lounge', 'general', 'A stream of the server');

  const opened = await browser.settle(`async () => {
    await window.plinkor.ready;
    const { default: api } = await import('plinkor-asset://localhost/lib/api.js');
    let communities = await api.listCommunities(10, 0);
    if (communities.length === 0) {
      await api.createCommunity('chatroom');
      communities = await api.listCommunities(10, 0);
    }
    const user = window.plinkor.currentUser;
    const post = await api.createPost(communities[0].id, 'text', 'My own post', 'mine', null, user.id);
    const orders = {};
    for (const order of ['hot', 'new', 'top', 'neural', 'resonance']) {
      orders[order] = (await api.getFeed(order, 50, 0)).some((p) => p.id === post.id);
    }
    window.plinkor.views.showCommunity(communities[0].id);
    return { name: communities[0].name, orders };
  }`);
  assert.ok(opened.ok, JSON.stringify(opened));
  // With a chat server set the user's own posts stay in every feed order.
  assert.deepEqual(opened.ok.orders, { hot: true, new: true, top: true, neural: true, resonance: true });
  const stream = `community-${opened.ok.name}`;
  const reopen = () =>
    browser.script(`document.querySelector('.cv-tab[data-tab="posts"]').click();
      document.querySelector('.cv-tab[data-tab="chat"]').click();`);
  const messageRequests = async () =>
    (await chat.requests()).filter((r) => r.target.includes('/api/v1/messages') && r.method === 'GET').length;

  // Before the stream exists the server refuses the narrow: one sentence,
  // and no new request within the poll's next seconds.
  await browser.until(`return document.querySelector('.cv-tab[data-tab="chat"]')`, 'the community view');
  await browser.script(`document.querySelector('.cv-tab[data-tab="chat"]').click()`);
  const missing = await chatTab('the missing stream', (tab) => tab.error !== null);
  assert.equal(missing.error, `The chat server has no stream "${stream}": create it there to chat here.`);
  const asked = await messageRequests();
  await new Promise((resolve) => setTimeout(resolve, 10000));
  assert.equal(await messageRequests(), asked, 'not asked again within 10 s (the poll runs every 3 s)');
  await chat.addMessage(stream, 'general', 'Hello from <b>Grace</b><script>window.ran = 1</script>', { name: 'Grace Hopper', email: 'grace@example.org' });
  await chat.addMessage(stream, 'general', 'And from me');
  await reopen();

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

  assert.equal(
    await browser.script(`return [document.querySelector('.cv-message-content').innerHTML, window.ran ?? null]`).then(JSON.stringify),
    JSON.stringify(['<p>Hello from <b>Grace</b></p>', null]),
    'the server HTML is drawn, sanitised',
  );

  // The key was changed on the server: one sentence, not the server's JSON.
  await chat.setApiKey('a-new-key');
  const refused = await chatTab('the refusal of the old key', (tab) => tab.error !== null);
  assert.equal(refused.error, 'The chat server refused the account: check the chat e-mail and the API key in the desktop keyring.');
  assert.equal(refused.messages.length, 3, 'the messages read before stay below the error');
  await chat.setApiKey(KEY);
  await reopen();
  await chatTab('the messages again', (tab) => tab.error === null && tab.messages.length === 3);

  // A 64 MiB error body: the status in one sentence.
  await chat.pushReply({ status: 500, fill: 'x', size: 64 * 1024 * 1024 });
  await reopen();
  const huge = await chatTab('the server error', (tab) => tab.error !== null);
  assert.equal(huge.error, 'The chat server could not answer (status 500); it is asked again in a minute.');

  await chat.goDown();
  await reopen();
  const down = await chatTab('the server gone', (tab) => tab.error?.includes('does not answer'));
  assert.equal(down.error, 'The chat server does not answer: check the chat server address and the network.');

  const page = await browser.script('return document.documentElement.outerHTML + JSON.stringify(localStorage)');
  for (const text of [page, browser.stdout, browser.stderr]) assert.ok(!text.includes(KEY), 'the key is never shown or logged');
});
