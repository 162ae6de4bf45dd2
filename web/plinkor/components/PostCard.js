// The card that every list of posts shows. A card only displays its record and
// reports clicks through the callbacks of the surface that shows it; it calls
// no service itself, so the same card works in the feed, the search results,
// the community view and the profile view.
import { parseTime } from './view-helpers.js';
import { authorMark } from './author_mark.js';

const TIME_UNITS = [
  ['year', 31536000],
  ['month', 2592000],
  ['week', 604800],
  ['day', 86400],
  ['hour', 3600],
  ['minute', 60],
];

// "3 weeks ago" for a time in the past; anything under a minute, a time in the
// future or an unreadable time reads "just now".
export function formatRelativeTime(createdAt, now = Date.now()) {
  const then = parseTime(createdAt);
  if (!Number.isFinite(then)) return 'just now';
  const seconds = Math.floor((now - then) / 1000);
  for (const [name, length] of TIME_UNITS) {
    const count = Math.floor(seconds / length);
    if (count >= 1) return `${count} ${name}${count === 1 ? '' : 's'} ago`;
  }
  return 'just now';
}

// Scores keep their sign: -1500 reads -1.5k.
export function formatScore(score) {
  const value = Number(score) || 0;
  const magnitude = Math.abs(value);
  if (magnitude >= 1000000) return `${(value / 1000000).toFixed(1)}M`;
  if (magnitude >= 1000) return `${(value / 1000).toFixed(1)}k`;
  return String(Math.trunc(value));
}

export function formatCommentCount(count) {
  const value = Number(count) || 0;
  return `${value} ${value === 1 ? 'comment' : 'comments'}`;
}

// Votes are counted by each copy for itself: peers are not sent them, and the
// card says so where it shows the score.
export const LOCAL_VOTES_NOTE = 'Votes are counted on this copy only; they are not sent to peers';

// Puts the post's score and comment count, as the store now holds them, into
// every card of the post under `root` (after a vote or a comment).
export function showPostFigures(post, root = document) {
  if (!post || !root) return;
  for (const card of root.querySelectorAll('.post-card')) {
    if (card.dataset.postId !== String(post.id)) continue;
    const score = card.querySelector('.vote-score');
    if (score) score.textContent = formatScore(post.vote_score);
    const comments = card.querySelector('.comment-count');
    if (comments) comments.textContent = formatCommentCount(post.comment_count);
  }
}

// What "Share" puts on the clipboard: the post's title, then its address
// (link and media posts) or its text.
export function shareText(post) {
  const title = String(post.title ?? '');
  const rest = post.url ? String(post.url) : post.content ? String(post.content) : '';
  return rest ? `${title}\n${rest}` : title;
}

const SHARE_SAID_MS = 2000;

function share(button, post) {
  const label = button.querySelector('span');
  const say = (text) => {
    label.textContent = text;
    setTimeout(() => (label.textContent = 'Share'), SHARE_SAID_MS);
  };
  const clipboard = globalThis.navigator?.clipboard;
  if (typeof clipboard?.writeText !== 'function') {
    say('Copy failed');
    return;
  }
  clipboard.writeText(shareText(post)).then(
    () => say('Copied'),
    (error) => {
      console.error('[PostCard] Copy failed:', error);
      say('Copy failed');
    },
  );
}

// The sparkline is decoration derived from the post id alone, so a post draws
// the same line wherever and however often it is shown.
export function sparklinePoints(postId) {
  let seed = 0;
  for (const ch of String(postId)) seed += ch.charCodeAt(0);
  const points = [];
  for (let i = 0; i < 10; i++) {
    const v = 5 + Math.abs(Math.sin(seed + 0.5 * i) * 15);
    points.push([8 * i, 25 - v]);
  }
  return points;
}

export function sparklinePath(postId) {
  const steps = sparklinePoints(postId).map(([x, y]) => `L ${x} ${y.toFixed(3)}`);
  return `M 0 12.5 ${steps.join(' ')}`;
}

// Only web addresses become working links; anything else (a script address,
// an unparsable text) is shown as plain text so a record cannot plant an
// active link in the page.
export function linkTarget(url) {
  try {
    const parsed = new URL(url);
    if (parsed.protocol === 'http:' || parsed.protocol === 'https:') {
      return { href: parsed.href, label: parsed.hostname };
    }
  } catch {
    // not a URL at all
  }
  return { href: null, label: String(url) };
}

const LINK_ICON =
  '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M10 13a5 5 0 0 0 7.54.54l3-3a5 5 0 0 0-7.07-7.07l-1.72 1.71"/><path d="M14 11a5 5 0 0 0-7.54-.54l-3 3a5 5 0 0 0 7.07 7.07l1.71-1.71"/></svg>';
const UP_ICON =
  '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2.5" aria-hidden="true"><path d="M12 19V5M5 12l7-7 7 7"/></svg>';
const DOWN_ICON =
  '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2.5" aria-hidden="true"><path d="M12 5v14M19 12l-7 7-7-7"/></svg>';
const COMMENT_ICON =
  '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><path d="M21 15a2 2 0 0 1-2 2H7l-4 4V5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2z"/></svg>';
const SHARE_ICON =
  '<svg viewBox="0 0 24 24" width="16" height="16" fill="none" stroke="currentColor" stroke-width="2" aria-hidden="true"><circle cx="18" cy="5" r="3"/><circle cx="6" cy="12" r="3"/><circle cx="18" cy="19" r="3"/><path d="M8.6 13.5l6.8 4M15.4 6.5l-6.8 4"/></svg>';

// Shows the reader's vote on a post card (1 up, -1 down, 0 none): said as a
// pressed button, not only drawn in colour.
export function showVote(card, value) {
  const up = card.querySelector('.vote-btn.upvote');
  const down = card.querySelector('.vote-btn.downvote');
  up?.classList.toggle('upvoted', value > 0);
  down?.classList.toggle('downvoted', value < 0);
  up?.setAttribute('aria-pressed', String(value > 0));
  down?.setAttribute('aria-pressed', String(value < 0));
}

// The card's fixed structure. It holds no text of the record: every record
// text is put in afterwards as text.
const CARD_TEMPLATE = `
  <div class="post-header">
    <a class="post-community"></a>
    <span class="post-author"></span>
    <span class="post-time"></span>
  </div>
  <h3 class="post-title"></h3>
  <div class="post-actions">
    <div class="vote-buttons">
      <button type="button" class="vote-btn upvote" data-value="1" title="Upvote" aria-pressed="false">${UP_ICON}</button>
      <span class="vote-score"></span>
      <button type="button" class="vote-btn downvote" data-value="-1" title="Downvote" aria-pressed="false">${DOWN_ICON}</button>
    </div>
    <button type="button" class="action-btn comment-btn">${COMMENT_ICON}<span class="comment-count"></span></button>
    <button type="button" class="action-btn share-btn">${SHARE_ICON}<span>Share</span></button>
    <div class="neural-sparkline" title="Neural Resonance Activity">
      <svg width="80" height="25" viewBox="0 0 80 25" aria-hidden="true">
        <path fill="none" stroke="#00ffff" stroke-width="2" opacity="0.4"></path>
      </svg>
    </div>
  </div>`;

// Addresses of this computer and of the networks it sits on (loopback,
// private ranges, link-local, shared carrier-grade space). Names are not
// resolved here: a name that points at such an address is not recognised.
export function isLocalNetworkHost(hostname) {
  const host = String(hostname ?? '').toLowerCase().replace(/\.$/, '');
  if (host === 'localhost' || host.endsWith('.localhost')) return true;
  if (host.startsWith('[') && host.endsWith(']')) return isLocalIpv6(host.slice(1, -1));
  const v4 = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  return v4 ? isLocalIpv4(v4.slice(1).map(Number)) : false;
}

function isLocalIpv4([a, b]) {
  return (
    a === 0 ||
    a === 10 ||
    a === 127 ||
    (a === 100 && b >= 64 && b < 128) ||
    (a === 169 && b === 254) ||
    (a === 172 && b >= 16 && b < 32) ||
    (a === 192 && b === 168)
  );
}

// The URL parser has already written the address in its shortest form.
function isLocalIpv6(text) {
  if (text === '::1' || text === '::') return true;
  const mapped = /^::ffff:([0-9a-f]{1,4}):([0-9a-f]{1,4})$/.exec(text);
  if (mapped) {
    const high = parseInt(mapped[1], 16);
    const low = parseInt(mapped[2], 16);
    return isLocalIpv4([high >> 8, high & 255, low >> 8, low & 255]);
  }
  const first = parseInt(text.split(':')[0] || '0', 16);
  return (first & 0xfe00) === 0xfc00 || (first & 0xffc0) === 0xfe80;
}

// Whether showing the media of a post asks some server for it: not for media
// carried in the post itself (data:) or kept on the page's own origin.
function fetchesFromOutside(url) {
  try {
    const parsed = new URL(String(url), globalThis.document.baseURI);
    if (parsed.protocol === 'data:') return false;
    return parsed.origin !== globalThis.location?.origin;
  } catch {
    return true;
  }
}

// Why the media of someone else's post is not fetched when asked to, if it
// is not: only web addresses outside this computer's own networks are.
export function mediaRefusal(url) {
  let parsed;
  try {
    parsed = new URL(String(url));
  } catch {
    return 'not a web address';
  }
  if (parsed.protocol !== 'http:' && parsed.protocol !== 'https:') return 'not a web address';
  if (isLocalNetworkHost(parsed.hostname)) {
    return `${parsed.hostname} is an address of this computer or its local network`;
  }
  return null;
}

function imageElement(doc, post) {
  const image = doc.createElement('img');
  image.className = 'post-image';
  image.alt = post.title ?? '';
  return image;
}

function videoElement(doc, url) {
  const box = doc.createElement('div');
  box.className = 'video-container';
  const video = doc.createElement('video');
  video.className = 'post-video';
  video.controls = true;
  video.preload = 'metadata';
  video.playsInline = true;
  video.setAttribute('playsinline', '');
  for (const type of ['video/mp4', 'video/webm']) {
    const source = doc.createElement('source');
    source.src = String(url);
    source.type = type;
    video.append(source);
  }
  video.append('Your browser does not support the video tag.');
  box.append(video);
  return box;
}

// Someone else's picture or video waits for the reader's click: drawn on its
// own it would tell its server who reads the post and when, and could aim
// the reader's page at any address. Addresses of the reader's own networks
// are never fetched.
function mediaOnRequest(doc, post, media) {
  const url = String(post.url);
  const kind = post.post_type === 'image' ? 'image' : 'video';
  const reveal = doc.createElement('button');
  reveal.type = 'button';
  reveal.className = 'post-media-reveal';
  let host = url;
  try {
    host = new URL(url).hostname || url;
  } catch {
    // shown as written
  }
  reveal.textContent = `Show ${kind} from ${host}`;
  reveal.addEventListener('click', (event) => {
    event.stopPropagation();
    const refusal = mediaRefusal(url);
    if (refusal) {
      const note = doc.createElement('p');
      note.className = 'post-media-refused';
      note.textContent = `Not shown: ${refusal}`;
      reveal.replaceWith(note);
      return;
    }
    if (kind === 'image') {
      const image = imageElement(doc, post);
      image.src = url;
      reveal.replaceWith(image);
    } else {
      reveal.replaceWith(videoElement(doc, url));
    }
  });
  media.append(reveal);
  return media;
}

function buildMedia(doc, post, own) {
  const url = post.url;
  if (url === null || url === undefined || url === '') return null;
  const media = doc.createElement('div');
  media.className = 'post-media';
  if (post.post_type === 'link') {
    const target = linkTarget(url);
    const link = doc.createElement(target.href ? 'a' : 'span');
    link.className = 'post-link';
    if (target.href) {
      link.href = target.href;
      link.target = '_blank';
      link.rel = 'noopener noreferrer';
      link.referrerPolicy = 'no-referrer';
    }
    link.innerHTML = LINK_ICON;
    const host = doc.createElement('span');
    host.className = 'post-link-host';
    host.textContent = target.label;
    link.append(host);
    media.append(link);
    return media;
  }
  if (post.post_type !== 'image' && post.post_type !== 'video') return null;
  if (!own && fetchesFromOutside(url)) return mediaOnRequest(doc, post, media);
  if (post.post_type === 'image') {
    const image = imageElement(doc, post);
    image.dataset.src = String(url);
    media.append(image);
    return media;
  }
  media.append(videoElement(doc, url));
  return media;
}

export function createPostCard(post, currentUserId, callbacks = {}) {
  const doc = globalThis.document;
  const { onVote, onComment, onClick } = callbacks ?? {};
  const postId = String(post.id);

  const card = doc.createElement('article');
  card.className = 'post-card';
  card.dataset.postId = postId;
  card.innerHTML = CARD_TEMPLATE;

  const community = card.querySelector('.post-community');
  community.textContent = `p/${post.community_name ?? 'unknown'}`;
  if (post.community_id !== undefined && post.community_id !== null) {
    community.dataset.communityId = String(post.community_id);
  }
  const author = card.querySelector('.post-author');
  author.textContent = `u/${post.author_username ?? 'anonymous'}`;
  author.after(authorMark(doc, post.author_id, currentUserId));
  card.querySelector('.post-time').textContent = formatRelativeTime(post.created_at);

  const title = card.querySelector('.post-title');
  title.textContent = post.title ?? '';

  let anchor = title;
  if (post.content !== null && post.content !== undefined && post.content !== '') {
    const body = doc.createElement('p');
    body.className = 'post-content';
    // One flowing paragraph: line breaks of the record are not kept.
    body.textContent = String(post.content).replace(/\s*[\r\n]+\s*/g, ' ');
    anchor.after(body);
    anchor = body;
  }
  // The reader's own posts draw their media as they always did.
  const own = currentUserId !== undefined && currentUserId !== null && String(post.author_id) === String(currentUserId);
  const media = buildMedia(doc, post, own);
  if (media) anchor.after(media);

  card.querySelector('.vote-score').textContent = formatScore(post.vote_score);
  card.querySelector('.vote-score').title = LOCAL_VOTES_NOTE;
  card.querySelector('.comment-count').textContent = formatCommentCount(post.comment_count);
  card.querySelector('.neural-sparkline path').setAttribute('d', sparklinePath(postId));

  const up = card.querySelector('.vote-btn.upvote');
  const down = card.querySelector('.vote-btn.downvote');
  if (typeof onVote === 'function') {
    up.addEventListener('click', (event) => {
      event.stopPropagation();
      showVote(card, 1);
      onVote(postId, 1);
    });
    down.addEventListener('click', (event) => {
      event.stopPropagation();
      showVote(card, -1);
      onVote(postId, -1);
    });
  }
  if (typeof onComment === 'function') {
    card.querySelector('.comment-btn').addEventListener('click', (event) => {
      event.stopPropagation();
      onComment(postId);
    });
  }
  if (typeof onClick === 'function') {
    title.addEventListener('click', () => onClick(postId));
  }
  const shareButton = card.querySelector('.share-btn');
  shareButton.title = 'Copy the post to the clipboard';
  shareButton.addEventListener('click', (event) => {
    event.stopPropagation();
    share(shareButton, post);
  });
  return card;
}

export default createPostCard;
