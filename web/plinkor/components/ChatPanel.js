// One stream of the user's chat server, as a tab of the community page: the
// newest messages of its topic "general", drawn from the server's rendered
// HTML through the page's sanitiser, and an input that sends to that topic.
// The community view shows a community's stream in it, the page shell the
// first stream of the server beside the user's own feed.
//
// What goes wrong is said in one sentence that tells how to put it right; the
// bridge's own text goes to the console and the notice's title. A server that
// refused or failed is asked again at most once a minute, so that a missing
// stream or a wrong key does not turn into a request every few seconds.

import PlinkorAPI from '../lib/api.js';
import { button, el, ensureStyleSheet, sanitizeMessageHtml } from './view-helpers.js';

export const CHAT_POLL_MS = 3000;
export const CHAT_RETRY_MS = 60000;
const CHAT_MESSAGE_COUNT = 50;
const CHAT_TOPIC = 'general';
const CHAT_EMAIL_KEY = 'plinkor_chat_email';
const STYLE_ID = 'chat-panel-styles';

export const NOT_CONNECTED_TEXT =
  'Not connected to Ovex Chat: set the chat server and e-mail (plinkor_chat_server_url, ' +
  'plinkor_chat_email in this page\'s storage) and the API key (plinkor_chat_api_key in the ' +
  'desktop keyring), then reload the page.';

// What the panel finds out itself before it asks the chat server: no
// connection, or no stream to show. Its kind says which, so that the sentence
// shown never depends on reading an error's words back.
export class ChatUnavailable extends Error {
  constructor(kind) {
    super(kind === 'not-connected' ? 'Not connected to Ovex Chat' : 'Stream does not exist');
    this.kind = kind;
  }
}

function errorText(error) {
  if (typeof error === 'string') return error;
  return String(error?.message ?? error);
}

// The one sentence shown for a failed chat call: for the panel's own finding,
// from its kind; for the bridge's, from its error text (what failed, then the
// client's cause and, for a refusal, the server's status and body).
export function chatErrorSentence(error, stream) {
  if (error instanceof ChatUnavailable && error.kind === 'not-connected') return NOT_CONNECTED_TEXT;
  if (error instanceof ChatUnavailable) return noStreamSentence(stream);
  const text = errorText(error);
  if (/API error: 40[13]\b/.test(text) || /INVALID_API_KEY|UNAUTHORIZED/.test(text)) {
    return 'The chat server refused the account: check the chat e-mail and the API key in the desktop keyring.';
  }
  // Zulip has called its streams channels since version 9, in its error
  // texts too ("unknown channel x", "Channel 'x' does not exist").
  if (/STREAM_DOES_NOT_EXIST|unknown (?:stream|channel)\b|(?:stream|channel)\b[^"]*\bdoes not exist|invalid (?:stream|channel)\b/i.test(text)) {
    return noStreamSentence(stream);
  }
  if (text.includes('Failed to send request')) {
    return 'The chat server does not answer: check the chat server address and the network.';
  }
  if (text.includes('Failed to parse response')) {
    return 'The chat server\'s answer could not be read: check that the chat server address is a Zulip server.';
  }
  const status = /API error: (\d{3})\b/.exec(text);
  if (status) return `The chat server could not answer (status ${status[1]}); it is asked again in a minute.`;
  return 'The chat could not be loaded; it is asked again in a minute.';
}

function noStreamSentence(stream) {
  return stream
    ? `The chat server has no stream "${stream}": create it there to chat here.`
    : 'The chat server has no such stream: create it there to chat here.';
}

function chatEmail() {
  try {
    return globalThis.localStorage?.getItem(CHAT_EMAIL_KEY) || '';
  } catch {
    return '';
  }
}

export class ChatPanel {
  // stream(): the stream's name, or null while there is none (a promise is
  // fine). placeholder(stream): the input's placeholder. now(): the clock.
  constructor({ stream, placeholder = (name) => `Message ${name}...`, now = () => Date.now() } = {}) {
    this.streamOf = stream;
    this.placeholderOf = placeholder;
    this.now = now;
    this.streamName = null;
    this.messages = [];
    // 'loading' until the first answer, 'disconnected' without a chat
    // connection, 'error' after a failed call, or 'ready'.
    this.state = 'loading';
    this.error = '';
    this.errorDetail = '';
    this.loading = false;
    // No server request before this time: set after a refusal or a failure.
    this.retryAt = 0;
    this.timer = null;
    this.elements = {};
  }

  render() {
    ensureStyleSheet(STYLE_ID, STYLES);
    const messages = el('div', { className: 'cv-chat-messages' });
    const input = el('input', {
      className: 'cv-chat-input',
      attrs: { type: 'text', placeholder: this.placeholderOf(this.streamName ?? 'the chat'), 'aria-label': 'Chat message' },
    });
    const send = button('Send', { className: 'cv-chat-send' });
    send.addEventListener('click', () => this.send());
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        this.send();
      }
    });
    this.elements = { messages, input };
    const root = el('div', { className: 'cv-chat' }, [messages, el('div', { className: 'cv-chat-input-row' }, [input, send])]);
    this.elements.root = root;
    this.draw();
    return root;
  }

  shown() {
    return !!this.elements.root?.isConnected;
  }

  draw() {
    const area = this.elements.messages;
    if (!area) return;
    const notices = [];
    if (this.state === 'loading' && this.messages.length === 0) {
      notices.push(el('div', { className: 'cv-chat-status', text: 'Loading messages...' }));
    } else if (this.state === 'disconnected') {
      notices.push(el('div', { className: 'cv-chat-status', text: NOT_CONNECTED_TEXT }));
    } else if (this.state === 'error') {
      // Messages read before stay below the notice.
      notices.push(el('div', { className: 'cv-chat-error', attrs: { role: 'alert' }, title: this.errorDetail, text: this.error }));
    }
    if (this.messages.length === 0) {
      if (this.state === 'ready') {
        notices.push(el('div', { className: 'cv-chat-empty', text: 'No messages yet. Start the conversation!' }));
      }
      area.replaceChildren(...notices);
      return;
    }
    const own = chatEmail();
    area.replaceChildren(
      ...notices,
      ...this.messages.map((message) => {
        const mine = own !== '' && message.sender_email === own;
        const seconds = Number(message.timestamp);
        const time = Number.isFinite(seconds) ? new Date(seconds * 1000).toLocaleTimeString() : '';
        const content = el('div', { className: 'cv-message-content' });
        content.append(sanitizeMessageHtml(message.content));
        return el('div', { className: `cv-message${mine ? ' own' : ''}` }, [
          el('div', { className: 'cv-message-header' }, [
            el('span', { className: 'cv-message-sender', text: message.sender_full_name ?? '' }),
            el('span', { className: 'cv-message-time', text: time }),
          ]),
          content,
        ]);
      }),
    );
    area.scrollTop = area.scrollHeight;
  }

  fail(error) {
    this.state = 'error';
    this.errorDetail = errorText(error);
    this.error = chatErrorSentence(error, this.streamName);
    this.retryAt = this.now() + CHAT_RETRY_MS;
  }

  // One load at a time: a slow server holds its answer for up to its
  // time-out, and polls that came meanwhile would only pile onto it. `force`
  // is the user's own action (a message sent), which asks at once.
  async load({ force = false } = {}) {
    if (this.loading) return;
    if (!force && this.now() < this.retryAt) return;
    this.loading = true;
    try {
      if ((await PlinkorAPI.zulipIsConnected()) !== true) {
        this.messages = [];
        this.state = 'disconnected';
        return;
      }
      const name = await this.streamOf();
      if (!name) {
        this.messages = [];
        this.fail(new ChatUnavailable('no-stream'));
        return;
      }
      if (name !== this.streamName) {
        this.streamName = name;
        this.elements.input?.setAttribute('placeholder', this.placeholderOf(name));
      }
      const answer = await PlinkorAPI.zulipGetMessages(name, CHAT_MESSAGE_COUNT);
      this.messages = Array.isArray(answer) ? answer : [];
      this.state = 'ready';
      this.retryAt = 0;
    } catch (error) {
      console.error('[ChatPanel] Failed to load chat:', error);
      this.fail(error);
    } finally {
      this.loading = false;
      if (this.shown()) this.draw();
    }
  }

  async send() {
    const input = this.elements.input;
    const text = input?.value.trim();
    if (!text) return;
    try {
      if ((await PlinkorAPI.zulipIsConnected()) !== true) throw new ChatUnavailable('not-connected');
      const name = this.streamName ?? (await this.streamOf());
      if (!name) throw new ChatUnavailable('no-stream');
      await PlinkorAPI.zulipSendMessage(name, CHAT_TOPIC, text);
    } catch (error) {
      console.error('[ChatPanel] Failed to send message:', error);
      // The text stays in the field for another try.
      globalThis.alert(`Failed to send message: ${chatErrorSentence(error, this.streamName)}`);
      return;
    }
    // Whatever the reader typed while the message was on its way stays.
    if (input.value.trim() === text) input.value = '';
    await this.load({ force: true });
  }

  // Opening the tab asks at once (the reader asked for it), then the poll
  // goes on; `alive()` tells whether the tab is still wanted (the poll stops
  // itself when it is not).
  start(alive = () => this.shown()) {
    this.stop();
    this.load({ force: true });
    this.elements.input?.scrollIntoView?.({ block: 'nearest' });
    this.timer = setInterval(() => {
      if (!alive()) {
        this.stop();
        return;
      }
      // Put aside for a moment (a view shown in the feed's place): no asking.
      if (this.shown()) this.load();
    }, CHAT_POLL_MS);
  }

  stop() {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }
}

// The tab fits below the page's header and the view's banner in a window
// 800 px high, so its input is on screen without scrolling.
const STYLES = `
.cv-chat {
  height: clamp(260px, calc(100vh - 24rem), 600px); display: flex; flex-direction: column;
  background: rgba(0, 0, 0, 0.2); border-radius: 12px; overflow: hidden;
}
.cv-chat .cv-chat-messages {
  flex: 1; overflow-y: auto; padding: 16px; display: flex; flex-direction: column; gap: 12px;
}
.cv-chat .cv-message {
  max-width: 80%; padding: 12px; background: rgba(255, 255, 255, 0.05);
  border-radius: 12px 12px 12px 2px; align-self: flex-start; word-wrap: break-word;
}
.cv-chat .cv-message.own {
  align-self: flex-end; background: rgba(0, 255, 255, 0.1); border: 1px solid rgba(0, 255, 255, 0.2);
  border-radius: 12px 12px 2px 12px;
}
.cv-chat .cv-message-header { display: flex; gap: 8px; font-size: 11px; margin-bottom: 4px; }
.cv-chat .cv-message-sender { color: #00ffff; font-weight: 600; }
.cv-chat .cv-message-time { color: rgba(255, 255, 255, 0.4); }
.cv-chat .cv-message-content a { color: #00aaff; }
.cv-chat .cv-chat-input-row { display: flex; gap: 8px; padding: 16px; background: rgba(255, 255, 255, 0.03); }
.cv-chat .cv-chat-input {
  flex: 1; padding: 10px 12px; color: #fff; background: rgba(0, 0, 0, 0.3);
  border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 8px; outline: none;
}
.cv-chat .cv-chat-send {
  padding: 10px 20px; border: none; border-radius: 8px; background: #00ffff; color: #000; font-weight: 600; cursor: pointer;
}
.cv-chat .cv-chat-empty { text-align: center; padding: 100px 24px; color: rgba(255, 255, 255, 0.3); }
.cv-chat .cv-chat-status { text-align: center; padding: 24px; color: rgba(255, 255, 255, 0.6); }
.cv-chat .cv-chat-error {
  padding: 12px; border-radius: 8px; border: 1px solid rgba(255, 68, 102, 0.4); background: rgba(255, 68, 102, 0.1);
  color: #ff8899; font-size: 13px; overflow-wrap: anywhere;
}
`;

export default ChatPanel;
