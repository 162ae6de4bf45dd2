// The comment dialog: one post and its comments as a threaded list over the
// community page, with four sort orders, a composer for comments and replies,
// comment votes and folding of threads.

import PlinkorAPI, { messageOf } from '../lib/api.js';
import { holdDialog } from '../../shared/dialog_keys.js';
import { formatRelativeTime, formatScore } from './PostCard.js';
import { authorMark } from './author_mark.js';
import { button, el, ensureStyleSheet, parseTime } from './view-helpers.js';

const DIALOG_ID = 'comment-modal';
const STYLE_ID = 'comment-modal-styles';
const CLOSE_DELAY_MS = 200;
// How soon a reload waits for a submission in flight to finish.
const RELOAD_RETRY_MS = 250;
// Threads deeper than this start folded so a long argument does not push the
// rest of the discussion off the screen.
const COLLAPSE_BELOW_DEPTH = 5;
// Top-level comments drawn with the dialog, and drawn in each frame after it:
// a post with hundreds of comments opens at once, its first comments in
// view, and no frame spends so long on the rest that the page stalls.
const COMMENTS_PER_FRAME = 40;
// The dialog's buttons that have no action yet say so to a screen reader.
const NO_ACTION = { 'aria-disabled': 'true' };

const SORT_OPTIONS = [
  ['best', 'Best'],
  ['new', 'New'],
  ['top', 'Top'],
  ['controversial', 'Controversial'],
];

// The one dialog whose element is in the page. Opening another dialog takes
// over from it, and the old one must stop listening for Escape.
let activeDialog = null;

function escapeHtml(text) {
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// A private copy of the tree: the sample data hands out its cached records,
// and votes, replies and sorting here must not leak into them.
function copyTree(comments) {
  return comments.map((comment) => {
    const copy = { ...comment };
    if (Array.isArray(comment.replies)) copy.replies = copyTree(comment.replies);
    return copy;
  });
}

function contains(comment, target) {
  if (comment === target) return true;
  return (comment.replies ?? []).some((reply) => contains(reply, target));
}

// Comments may come as a tree (replies lists) or flat with parent ids, as the
// native store keeps them, or mixed, as the sample service gives them (its
// local comments flat, its sample comments as a tree). Every top-level entry
// whose parent is somewhere in the list is moved under that parent, so a
// reply reads as a reply however it arrived; entries whose parent is unknown
// stay at the top level.
export function nestComments(list) {
  const top = copyTree(Array.isArray(list) ? list : []);
  const byId = new Map();
  const index = (comments) => {
    for (const comment of comments) {
      if (comment && comment.id !== undefined && !byId.has(String(comment.id))) {
        byId.set(String(comment.id), comment);
      }
      if (Array.isArray(comment?.replies)) index(comment.replies);
    }
  };
  index(top);
  const result = [];
  for (const comment of top) {
    const parentId = comment?.parent_id;
    const parent = parentId !== null && parentId !== undefined ? byId.get(String(parentId)) : null;
    if (parent && !contains(comment, parent)) {
      if (!Array.isArray(parent.replies)) parent.replies = [];
      parent.replies.push(comment);
    } else {
      result.push(comment);
    }
  }
  return result;
}

export function wilsonScore(comment) {
  const s = Number(comment?.vote_score) || 0;
  const up = Math.max(0, (s + 10) / 2);
  const n = 10 + Math.abs(s);
  const p = up / n;
  const z = 1.96;
  return (
    (p + (z * z) / (2 * n) - z * Math.sqrt((p * (1 - p) + (z * z) / (4 * n)) / n)) /
    (1 + (z * z) / n)
  );
}

function timeOf(comment) {
  const value = parseTime(comment?.created_at);
  return Number.isFinite(value) ? value : 0;
}

const ORDERS = {
  best: (a, b) => wilsonScore(b) - wilsonScore(a),
  new: (a, b) => timeOf(b) - timeOf(a),
  top: (a, b) => (Number(b.vote_score) || 0) - (Number(a.vote_score) || 0),
  controversial: (a, b) => controversy(a) - controversy(b),
};

function controversy(comment) {
  const replies = Array.isArray(comment.replies) ? comment.replies.length : 0;
  return Math.abs(Number(comment.vote_score) || 0) / (replies || 1);
}

export function sortComments(list, sortBy = 'best') {
  const order = ORDERS[sortBy] ?? ORDERS.best;
  const sorted = [...list].sort(order);
  for (const comment of sorted) {
    if (Array.isArray(comment.replies)) comment.replies = sortComments(comment.replies, sortBy);
  }
  return sorted;
}

// Light formatting of a comment's text. The text is escaped first, so the
// only markup in the answer is what the rules below add.
export function formatCommentContent(text) {
  return escapeHtml(text ?? '')
    .replace(/\*\*([^\n]+?)\*\*/g, '<strong>$1</strong>')
    .replace(/\*([^\n]+?)\*/g, '<em>$1</em>')
    .replace(/`([^\n]+?)`/g, '<code>$1</code>')
    .replace(/@([\p{L}\p{N}_]+)/gu, '<a class="mention">@$1</a>')
    .replace(/(^|[^\p{L}\p{N}_])p\/([\p{L}\p{N}_]+)/gu, '$1<a class="community-link">p/$2</a>')
    .replace(/\r?\n/g, '<br>');
}

// The comments of a tree, replies included.
export function countComments(list) {
  return list.reduce((sum, comment) => sum + 1 + (Array.isArray(comment.replies) ? countComments(comment.replies) : 0), 0);
}

export function findComment(list, id) {
  for (const comment of list ?? []) {
    if (String(comment.id) === String(id)) return comment;
    const found = findComment(comment.replies, id);
    if (found) return found;
  }
  return null;
}

export class CommentModal {
  // `onCommented(comment)` is told of each comment the reader adds, so that
  // what shows the post elsewhere can show its new count.
  constructor({ onCommented = null } = {}) {
    this.onCommented = onCommented;
    this.element = null;
    this.post = null;
    this.comments = [];
    this.currentUserId = null;
    this.replyingTo = null;
    this.sortBy = 'best';
    this.closing = false;
    this.submitting = false;
    // Why the reader's last action in the dialog failed, shown until the next
    // one succeeds.
    this.errorText = '';
    // Folding chosen by the reader, by comment id; it outlives re-rendering.
    this.folded = new Map();
    this.onOverlayClick = (event) => {
      if (event.target === this.element) this.close();
    };
  }

  async show(postId, currentUserId) {
    this.currentUserId = currentUserId;
    let post;
    let comments;
    try {
      post = await PlinkorAPI.getPost(postId);
      comments = await PlinkorAPI.getComments(postId);
    } catch (error) {
      console.error('[CommentModal] Failed to load:', error);
      this.showError(`Failed to load comments: ${messageOf(error)}`);
      return;
    }
    this.post = post ?? null;
    this.comments = nestComments(comments);

    if (activeDialog && activeDialog !== this) activeDialog.detach();
    document.getElementById(DIALOG_ID)?.remove();
    this.element = el('div', { id: DIALOG_ID, className: 'modal-overlay active' });
    document.body.append(this.element);
    ensureStyleSheet(STYLE_ID, STYLES);
    this.element.addEventListener('click', this.onOverlayClick);
    activeDialog = this;
    this.render();
    this.releaseKeys = holdDialog(this.element, { close: () => this.close() });
  }

  // Stops listening without the fade-out; used when another dialog replaces
  // this one's element.
  detach() {
    this.releaseKeys?.();
    this.releaseKeys = null;
    this.closing = true;
    if (activeDialog === this) activeDialog = null;
  }

  close() {
    if (this.closing || !this.element) return;
    this.detach();
    const element = this.element;
    element.classList.add('closing');
    setTimeout(() => element.remove(), CLOSE_DELAY_MS);
  }

  render() {
    if (!this.element || this.closing) return;
    if (!this.post) {
      this.element.replaceChildren();
      return;
    }
    this.comments = this.sortComments(this.comments);
    const content = el(
      'div',
      {
        className: 'modal comment-modal-content',
        attrs: { role: 'dialog', 'aria-modal': 'true', 'aria-label': 'Comments' },
      },
      [
        this.renderHeader(),
        this.renderPreview(),
        this.renderComposer(),
        this.renderControls(),
        this.renderList(),
      ],
    );
    // Drawing again replaces every control; a keyboard user whose control
    // went with it gets the same one back, or the comment box, rather than
    // a focus left on the page behind the dialog.
    const doc = this.element.ownerDocument;
    const had = this.element.contains(doc.activeElement) ? doc.activeElement.id : null;
    this.element.replaceChildren(content);
    this.attachEventListeners();
    if (had !== null && !this.element.contains(doc.activeElement)) {
      ((had && content.querySelector(`[id="${had}"]`)) || content.querySelector('#comment-input'))?.focus();
    }
  }

  renderHeader() {
    const post = this.post;
    return el('div', { className: 'comment-modal-header' }, [
      el('div', { className: 'comment-modal-meta' }, [
        el('span', { className: 'community-name', text: `p/${post.community_name || 'unknown'}` }),
        el('span', { className: 'separator', text: '-' }),
        el('span', { className: 'author-name', text: `u/${post.author_username || 'anonymous'}` }),
        authorMark(document, post.author_id, this.currentUserId),
        el('span', { className: 'post-time', text: this.formatTimeAgo(post.created_at) }),
      ]),
      button('×', { id: 'close-modal', className: 'close-btn', title: 'Close', attrs: { 'aria-label': 'Close' } }),
    ]);
  }

  renderPreview() {
    const post = this.post;
    const hasContent = post.content !== null && post.content !== undefined && post.content !== '';
    return el('div', { className: 'comment-modal-post' }, [
      el('h2', { className: 'post-title', text: post.title ?? '' }),
      hasContent ? el('div', { className: 'post-content', text: post.content }) : null,
      el('div', { className: 'post-stats' }, [
        el('span', { text: `${this.formatNumber(Number(post.vote_score) || 0)} votes` }),
        el('span', { text: `${Number(post.comment_count) || 0} comments` }),
      ]),
    ]);
  }

  renderComposer() {
    const replying = this.replyingTo !== null;
    const input = el('textarea', {
      id: 'comment-input',
      className: 'comment-input',
      attrs: {
        rows: '3',
        placeholder: replying ? 'Write a reply...' : 'What are your thoughts?',
      },
    });
    const tools = [
      ['B', 'Bold'],
      ['I', 'Italic'],
      ['@', 'Link'],
      ['</>', 'Code'],
    ].map(([label, title]) => button(label, { className: 'tool-btn', title, attrs: { 'aria-label': title, ...NO_ACTION } }));
    return el('div', { className: 'comment-composer' }, [
      replying
        ? el('div', { className: 'replying-to' }, [
            el('span', {
              text: `Replying to @${this.replyingTo.author_username || 'anonymous'}`,
            }),
            button('Cancel', { id: 'cancel-reply', className: 'cancel-reply-btn' }),
          ])
        : null,
      input,
      this.renderErrorLine(),
      el('div', { className: 'composer-actions' }, [
        el('div', { className: 'composer-tools' }, tools),
        button(this.submitLabel(), { id: 'submit-comment', className: 'submit-comment-btn' }),
      ]),
    ]);
  }

  renderErrorLine() {
    const line = el('p', { className: 'comment-modal-error', text: this.errorText, attrs: { role: 'alert' } });
    line.hidden = this.errorText === '';
    return line;
  }

  submitLabel() {
    return this.replyingTo !== null ? 'Reply' : 'Comment';
  }

  renderControls() {
    const select = el('select', { id: 'sort-comments', className: 'sort-select' });
    for (const [value, label] of SORT_OPTIONS) {
      const option = el('option', { text: label, attrs: { value } });
      option.selected = value === this.sortBy;
      select.append(option);
    }
    return el('div', { className: 'comment-controls' }, [
      // Every comment shown, replies included, as the post's own count says.
      el('span', { className: 'comment-count', text: `${countComments(this.comments)} Comments` }),
      el('label', { className: 'sort-label' }, [el('span', { text: 'Sort by:' }), select]),
    ]);
  }

  renderList() {
    const container = el('div', { id: 'comments-container', className: 'comments-container' });
    if (this.comments.length === 0) {
      container.append(
        el('div', {
          className: 'no-comments',
          text: 'No comments yet. Be the first to share your thoughts!',
        }),
      );
    } else {
      for (const comment of this.comments.slice(0, COMMENTS_PER_FRAME)) container.append(this.renderComment(comment, 0));
      this.drawLater(container, COMMENTS_PER_FRAME);
    }
    return container;
  }

  // Draws the top-level comments from `from` on into `container`, a frame's
  // share at a time, until the dialog is drawn anew (which replaces the
  // container) or closed.
  drawLater(container, from) {
    const step = (at) => {
      if (this.closing || !container.isConnected) return;
      const nodes = this.comments.slice(at, at + COMMENTS_PER_FRAME).map((comment) => this.renderComment(comment, 0));
      container.append(...nodes);
      for (const node of nodes) this.attachCommentListeners([node, ...node.querySelectorAll('.comment')]);
      if (at + COMMENTS_PER_FRAME < this.comments.length) requestAnimationFrame(() => step(at + COMMENTS_PER_FRAME));
    };
    if (from < this.comments.length) requestAnimationFrame(() => step(from));
  }

  renderComment(comment, depth) {
    const score = Number(comment.vote_score) || 0;
    const folded = this.folded.has(String(comment.id))
      ? this.folded.get(String(comment.id))
      : depth > COLLAPSE_BELOW_DEPTH;
    const classes = ['comment', depth > 0 ? 'reply' : 'top-level'];
    if (folded) classes.push('collapsed');

    const body = el('div', { className: 'comment-content' });
    // formatCommentContent escapes the text before adding its own markup.
    body.innerHTML = this.formatCommentContent(comment.content);

    const replies = Array.isArray(comment.replies) ? comment.replies : [];
    const node = el(
      'div',
      {
        className: classes.join(' '),
        dataset: { commentId: String(comment.id), depth: String(depth) },
        style: { '--depth': String(depth) },
      },
      [
        el('div', { className: 'comment-collapse-line', title: 'Collapse thread' }),
        el('div', { className: 'comment-main' }, [
          el('div', { className: 'comment-header' }, [
            el('span', {
              className: 'comment-author',
              text: `u/${comment.author_username || 'anonymous'}`,
            }),
            authorMark(document, comment.author_id, this.currentUserId),
            el('span', {
              className: `comment-score${score > 0 ? ' positive' : score < 0 ? ' negative' : ''}`,
              text: `${this.formatNumber(score)} points`,
            }),
            el('span', { className: 'comment-time', text: this.formatTimeAgo(comment.created_at) }),
          ]),
          body,
          el('div', { className: 'comment-actions' }, [
            button('▲', { className: 'comment-vote upvote', title: 'Upvote', attrs: { 'aria-label': 'Upvote' }, dataset: { value: '1' } }),
            button('▼', {
              className: 'comment-vote downvote',
              title: 'Downvote',
              attrs: { 'aria-label': 'Downvote' },
              dataset: { value: '-1' },
            }),
            button('Reply', { className: 'comment-reply-btn' }),
            button('Share', { className: 'comment-share-btn', attrs: NO_ACTION }),
            button('...', { className: 'comment-more-btn', title: 'More actions', attrs: { 'aria-label': 'More actions', ...NO_ACTION } }),
          ]),
        ]),
        replies.length > 0
          ? el(
              'div',
              { className: 'comment-replies' },
              replies.map((reply) => this.renderComment(reply, depth + 1)),
            )
          : null,
      ],
    );
    return node;
  }

  attachEventListeners() {
    const root = this.element;
    root.querySelector('#close-modal')?.addEventListener('click', () => this.close());
    const input = root.querySelector('#comment-input');
    root.querySelector('#submit-comment')?.addEventListener('click', () => this.submitComment());
    input?.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && (event.ctrlKey || event.metaKey)) {
        event.preventDefault();
        this.submitComment();
      }
    });
    root.querySelector('#cancel-reply')?.addEventListener('click', () => {
      this.replyingTo = null;
      this.render();
    });
    root.querySelector('#sort-comments')?.addEventListener('change', (event) => {
      this.sortBy = event.target.value;
      this.render();
    });
    this.attachCommentListeners(root.querySelectorAll('.comment'));
  }

  attachCommentListeners(nodes) {
    for (const node of nodes) {
      const id = node.dataset.commentId;
      const own = (selector) => node.querySelector(`:scope > .comment-main ${selector}`);
      for (const vote of node.querySelectorAll(':scope > .comment-main .comment-vote')) {
        vote.addEventListener('click', () => this.handleVote(id, Number(vote.dataset.value)));
      }
      own('.comment-reply-btn')?.addEventListener('click', () => this.startReply(id));
      node.querySelector(':scope > .comment-collapse-line')?.addEventListener('click', () => {
        const folded = node.classList.toggle('collapsed');
        this.folded.set(id, folded);
      });
    }
  }

  async submitComment() {
    const input = this.element?.querySelector('#comment-input');
    const submit = this.element?.querySelector('#submit-comment');
    if (!input || !submit || !this.post || this.submitting) return;
    const text = input.value.trim();
    if (!text) return;
    submit.disabled = true;
    submit.textContent = 'Posting...';
    this.submitting = true;
    const parent = this.replyingTo;
    try {
      const comment = await PlinkorAPI.createComment(
        this.post.id,
        text,
        this.currentUserId,
        parent ? parent.id : null,
      );
      this.submitting = false;
      this.errorText = '';
      const target = parent ? findComment(this.comments, parent.id) : null;
      if (target) {
        if (!Array.isArray(target.replies)) target.replies = [];
        target.replies.unshift(comment);
      } else {
        this.comments.unshift(comment);
      }
      this.post.comment_count = (Number(this.post.comment_count) || 0) + 1;
      this.replyingTo = null;
      this.render();
      this.onCommented?.(comment);
      this.element?.querySelector('#comment-input')?.focus();
    } catch (error) {
      this.submitting = false;
      console.error('[CommentModal] Failed to submit comment:', error);
      this.showError(`Failed to post comment: ${messageOf(error)}`);
      submit.disabled = false;
      submit.textContent = this.submitLabel();
    }
  }

  async handleVote(commentId, value) {
    try {
      await PlinkorAPI.vote(this.currentUserId, commentId, 'comment', value);
    } catch (error) {
      console.error('[CommentModal] Failed to vote:', error);
      this.showError(`Failed to vote: ${messageOf(error)}`);
      return;
    }
    this.errorText = '';
    const comment = findComment(this.comments, commentId);
    if (!comment) return;
    comment.vote_score = (Number(comment.vote_score) || 0) + value;
    this.updateScore(comment);
  }

  // A vote changes one comment's score, so only that line is written again;
  // rebuilding the whole list took a third of a second with 200 comments.
  // The list keeps its order until the next full render re-sorts it, so the
  // comment does not jump away from under the reader's pointer.
  updateScore(comment) {
    const line = this.element?.querySelector(
      `.comment[data-comment-id="${CSS.escape(String(comment.id))}"] > .comment-main > .comment-header > .comment-score`,
    );
    if (!line) {
      this.render();
      return;
    }
    const score = Number(comment.vote_score) || 0;
    line.className = `comment-score${score > 0 ? ' positive' : score < 0 ? ' negative' : ''}`;
    line.textContent = `${this.formatNumber(score)} points`;
    const error = this.element.querySelector('.comment-modal-error');
    if (error) error.hidden = true;
  }

  // Reads the post and its comments again, for a comment that arrived from
  // a peer while the dialog is open; the reader's sort, folding, reply and
  // unsent text stay. A submission in flight is let finish first, so its
  // button keeps saying what it does.
  async reload() {
    if (!this.post || this.closing) return;
    if (this.submitting) {
      setTimeout(() => this.reload(), RELOAD_RETRY_MS);
      return;
    }
    let post;
    let comments;
    try {
      post = await PlinkorAPI.getPost(this.post.id);
      comments = await PlinkorAPI.getComments(this.post.id);
    } catch (error) {
      console.error('[CommentModal] Failed to load:', error);
      return;
    }
    if (this.closing || !this.element) return;
    if (this.submitting) {
      setTimeout(() => this.reload(), RELOAD_RETRY_MS);
      return;
    }
    const input = this.element.querySelector('#comment-input');
    const draft = input?.value ?? '';
    const focused = input !== null && document.activeElement === input;
    if (post) this.post = post;
    this.comments = nestComments(comments);
    if (this.replyingTo) this.replyingTo = findComment(this.comments, this.replyingTo.id) ?? this.replyingTo;
    this.render();
    const fresh = this.element.querySelector('#comment-input');
    if (fresh) {
      fresh.value = draft;
      if (focused) fresh.focus();
    }
  }

  startReply(commentId) {
    const comment = findComment(this.comments, commentId);
    if (!comment) return;
    this.replyingTo = comment;
    this.render();
    this.element?.querySelector('#comment-input')?.focus();
  }

  sortComments(list) {
    return sortComments(list, this.sortBy);
  }

  wilsonScore(comment) {
    return wilsonScore(comment);
  }

  formatCommentContent(text) {
    return formatCommentContent(text);
  }

  findComment(list, id) {
    return findComment(list, id);
  }

  formatTimeAgo(date) {
    return formatRelativeTime(parseTime(date));
  }

  formatNumber(n) {
    return formatScore(n);
  }

  // In the open dialog, where the reader acted; before the dialog could
  // open, in a notice of its own.
  showError(message) {
    console.error('[CommentModal]', message);
    if (!this.element || this.closing) {
      globalThis.alert(message);
      return;
    }
    this.errorText = message;
    const line = this.element.querySelector('.comment-modal-error');
    if (!line) return;
    line.textContent = message;
    line.hidden = false;
  }
}

// A comment on `postId` was stored (one from a peer): the open dialog shows
// it when it is that post's.
export function commentArrived(postId) {
  if (activeDialog && !activeDialog.closing && activeDialog.post?.id === postId) return activeDialog.reload();
  return Promise.resolve();
}

export function showCommentModal(postId, currentUserId, options = {}) {
  const dialog = new CommentModal(options);
  dialog.show(postId, currentUserId);
  return dialog;
}

// Every rule sits under the dialog's id, so the page's own post titles, close
// buttons and comment threads keep the look of the page's style sheets.
// The overlay is a plain dark veil, a little darker in place of a blur of the
// page behind it: without the compositor, as under a software renderer, a
// backdrop blur over the whole window is drawn anew from the whole page on
// every frame the dialog is open, which froze the window for seconds once
// the feed behind it had grown. The page's dialog rules blur too, so the
// blur is turned off here by name.
const STYLES = `
#comment-modal.modal-overlay {
  position: fixed; inset: 0; display: flex; align-items: center; justify-content: center;
  background: rgba(0, 0, 0, 0.9); backdrop-filter: none; -webkit-backdrop-filter: none;
  z-index: 10000; opacity: 1; pointer-events: auto; animation: comment-modal-fade-in 0.2s ease;
}
#comment-modal.modal-overlay.closing { animation: comment-modal-fade-out 0.2s ease forwards; }
@keyframes comment-modal-fade-in { from { opacity: 0; } to { opacity: 1; } }
@keyframes comment-modal-fade-out { from { opacity: 1; } to { opacity: 0; } }
@keyframes comment-modal-slide-up {
  from { transform: translateY(20px); opacity: 0; } to { transform: translateY(0); opacity: 1; }
}
#comment-modal .comment-modal-content {
  width: 95%; max-width: 800px; max-height: 90vh; overflow-y: auto; padding: 0;
  background: #1a1a1a; border-radius: 16px; border: 1px solid rgba(255, 255, 255, 0.1);
  animation: comment-modal-slide-up 0.3s ease; transform: none; display: flex; flex-direction: column;
}
#comment-modal .comment-modal-header {
  display: flex; align-items: center; justify-content: space-between; padding: 16px 24px;
  border-bottom: 1px solid rgba(255, 255, 255, 0.1);
}
#comment-modal .comment-modal-meta { display: flex; gap: 8px; align-items: center; font-size: 14px; color: rgba(255, 255, 255, 0.6); }
#comment-modal .community-name { color: #00ffff; font-weight: 600; }
#comment-modal .author-name { color: #00aaff; }
#comment-modal .close-btn {
  width: 32px; height: 32px; border: none; border-radius: 50%; background: transparent;
  color: rgba(255, 255, 255, 0.6); font-size: 1.5rem; cursor: pointer; transition: background 0.2s ease;
}
#comment-modal .close-btn:hover { background: rgba(255, 255, 255, 0.1); color: #fff; }
#comment-modal .comment-modal-post { padding: 20px 24px; }
#comment-modal .post-title { font-size: 1.3rem; font-weight: 600; color: #fff; margin-bottom: 8px; }
#comment-modal .post-content { color: rgba(255, 255, 255, 0.8); margin-bottom: 12px; white-space: pre-wrap; }
#comment-modal .post-stats { display: flex; gap: 16px; font-size: 13px; color: rgba(255, 255, 255, 0.5); }
#comment-modal .comment-composer {
  padding: 16px 24px; border-top: 1px solid rgba(255, 255, 255, 0.1);
  border-bottom: 1px solid rgba(255, 255, 255, 0.1);
}
#comment-modal .replying-to {
  display: flex; justify-content: space-between; align-items: center; margin-bottom: 8px;
  font-size: 13px; color: #00aaff;
}
#comment-modal .cancel-reply-btn { background: none; border: none; color: rgba(255, 255, 255, 0.6); cursor: pointer; }
#comment-modal .comment-input {
  width: 100%; min-height: 80px; padding: 12px; resize: vertical; font: inherit; color: #fff;
  background: rgba(0, 0, 0, 0.3); border: 1px solid rgba(255, 255, 255, 0.1); border-radius: 8px;
  outline: none; transition: border-color 0.2s ease;
}
#comment-modal .comment-input:focus { border-color: #00ffff; }
#comment-modal .comment-modal-error { margin: 8px 0 0; color: #ff6b6b; font-size: 14px; }
#comment-modal .composer-actions { display: flex; justify-content: space-between; align-items: center; margin-top: 8px; }
#comment-modal .composer-tools { display: flex; gap: 4px; }
#comment-modal .tool-btn {
  min-width: 32px; height: 28px; padding: 0 6px; border: none; border-radius: 6px; cursor: pointer;
  background: rgba(255, 255, 255, 0.05); color: rgba(255, 255, 255, 0.6); font-family: monospace;
}
#comment-modal .submit-comment-btn {
  padding: 8px 20px; border: none; border-radius: 20px; cursor: pointer; font-weight: 600; color: #000;
  background: linear-gradient(135deg, #00ffff, #00aaff); transition: opacity 0.2s ease;
}
#comment-modal .submit-comment-btn:disabled { opacity: 0.5; cursor: default; }
#comment-modal .comment-controls {
  display: flex; justify-content: space-between; align-items: center; padding: 12px 24px;
  border-bottom: 1px solid rgba(255, 255, 255, 0.1); font-size: 14px; color: rgba(255, 255, 255, 0.7);
}
#comment-modal .sort-label { display: flex; gap: 8px; align-items: center; }
#comment-modal .sort-select {
  background: rgba(0, 0, 0, 0.3); color: #fff; border: 1px solid rgba(255, 255, 255, 0.1);
  border-radius: 6px; padding: 4px 8px;
}
#comment-modal .comments-container { padding: 12px 0 24px; }
#comment-modal .no-comments { padding: 40px 24px; text-align: center; color: rgba(255, 255, 255, 0.5); }
#comment-modal .comment {
  position: relative; padding: 8px 16px 8px calc(var(--depth) * 20px + 16px);
  margin: 0; border-left: none;
}
#comment-modal .comment.reply {
  border-left: 2px solid rgba(255, 255, 255, 0.1); margin-left: 8px; padding-left: 10px;
}
#comment-modal .comment-collapse-line {
  position: absolute; top: 0; bottom: 0; left: 0; width: 16px; cursor: pointer;
}
#comment-modal .comment.reply > .comment-collapse-line { left: -10px; }
#comment-modal .comment-collapse-line:hover { background: rgba(0, 255, 255, 0.08); }
#comment-modal .comment.collapsed > .comment-main > .comment-content,
#comment-modal .comment.collapsed > .comment-main > .comment-actions,
#comment-modal .comment.collapsed > .comment-replies { display: none; }
#comment-modal .comment-header { display: flex; gap: 8px; align-items: center; font-size: 13px; margin-bottom: 4px; }
#comment-modal .comment-author { color: #00aaff; font-weight: 600; }
#comment-modal .comment-score { color: rgba(255, 255, 255, 0.6); }
#comment-modal .comment-score.positive { color: #00ff88; }
#comment-modal .comment-score.negative { color: #ff4444; }
#comment-modal .comment-time { color: rgba(255, 255, 255, 0.6); }
#comment-modal .comment-content { color: rgba(255, 255, 255, 0.85); font-size: 14px; line-height: 1.5; word-wrap: break-word; }
#comment-modal .comment-content code {
  font-family: var(--font-mono, monospace); background: rgba(255, 255, 255, 0.08); padding: 1px 4px; border-radius: 4px;
}
#comment-modal .comment-content .mention,
#comment-modal .comment-content .community-link { color: #00ffff; cursor: pointer; text-decoration: none; }
#comment-modal .comment-actions { display: flex; gap: 8px; margin-top: 4px; }
#comment-modal .comment-actions button {
  background: none; border: none; padding: 2px 6px; border-radius: 4px; cursor: pointer;
  font-size: 12px; color: rgba(255, 255, 255, 0.5); transition: color 0.2s ease, background 0.2s ease;
}
#comment-modal .comment-actions button:hover { background: rgba(255, 255, 255, 0.05); color: #fff; }
#comment-modal .comment-actions .upvote:hover { color: #ff4500; }
#comment-modal .comment-actions .downvote:hover { color: #7193ff; }
#comment-modal .comment-replies { margin-top: 8px; }
`;

export default CommentModal;
