// The chat server's first stream is a tab beside the user's own feed, never
// in its place: the feed keeps its posts, observers and scroll position
// while the chat is shown, and a feed order chosen goes back to the feed.
import PlinkorAPI from './lib/api.js';
import { ChatPanel } from './components/ChatPanel.js';
import { makeTabList, markSelectedTab } from '../shared/tab_list.js';

export class FeedTabs {
  constructor(app) {
    this.app = app;
    this.tabs = null;
    this.chatHost = null;
    this.chat = null;
    app.addController(this);
  }

  hostDisconnected() {
    this.chat?.stop();
  }

  // feed: the feed's element, where the tabs go before.
  attach(mainContent, feed) {
    if (!mainContent || feed?.parentNode !== mainContent) return;
    const doc = mainContent.ownerDocument;
    this.feed = feed;
    const tabs = doc.createElement('div');
    tabs.className = 'feed-tabs';
    const tab = (name, label) => {
      const node = doc.createElement('button');
      node.type = 'button';
      node.className = 'feed-tab';
      node.dataset.tab = name;
      node.id = `feed-tab-${name}`;
      node.textContent = label;
      node.addEventListener('click', () => this.show(name));
      return node;
    };
    tabs.append(tab('feed', 'Feed'), tab('chat', 'Ovex Chat'));
    this.chatHost = doc.createElement('div');
    this.chatHost.className = 'feed-chat';
    this.chatHost.id = 'feed-chat';
    this.chatHost.hidden = true;
    this.chat = new ChatPanel({
      stream: async () => {
        const streams = await PlinkorAPI.zulipGetStreams();
        return Array.isArray(streams) && streams.length > 0 ? streams[0].name : null;
      },
    });
    this.tabs = tabs;
    mainContent.insertBefore(tabs, feed);
    mainContent.insertBefore(this.chatHost, feed);
    const panels = { feed, chat: this.chatHost };
    makeTabList(tabs, [...tabs.children], { label: 'Feed and chat', panelOf: (node) => panels[node.dataset.tab] });
    for (const button of doc.querySelectorAll('.algo-btn')) {
      button.addEventListener('click', () => this.show('feed'));
    }
    this.show('feed');
  }

  show(name) {
    if (!this.tabs) return;
    const chat = name === 'chat';
    const tabs = [...this.tabs.children];
    for (const node of tabs) node.classList.toggle('active', node.dataset.tab === name);
    markSelectedTab(tabs, tabs.find((node) => node.dataset.tab === name));
    this.feed.hidden = chat;
    this.chatHost.hidden = !chat;
    if (!chat) {
      this.chat.stop();
      return;
    }
    if (this.chat.timer !== null) return;
    this.chatHost.replaceChildren(this.chat.render());
    this.chat.start(() => !this.app.destroyed && !this.chatHost.hidden);
  }
}
