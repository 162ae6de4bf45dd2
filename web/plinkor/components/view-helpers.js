// Element building shared by the community page's dialog and views. Record
// texts always enter the page as text nodes; the only markup that is ever
// parsed is a chat server's rendered message, and that goes through
// sanitizeMessageHtml below.

// el('div', {className, id, text, title, attrs, dataset, style}, children)
export function el(tag, props = {}, children = []) {
  const node = document.createElement(tag);
  const { className, id, text, title, attrs, dataset, style } = props;
  if (className) node.className = className;
  if (id) node.id = id;
  if (text !== undefined && text !== null) node.textContent = String(text);
  if (title) node.title = title;
  if (attrs) {
    for (const [name, value] of Object.entries(attrs)) {
      if (value !== undefined && value !== null && value !== false) node.setAttribute(name, value);
    }
  }
  if (dataset) Object.assign(node.dataset, dataset);
  if (style) {
    for (const [name, value] of Object.entries(style)) node.style.setProperty(name, value);
  }
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child);
  }
  return node;
}

export function button(label, props = {}) {
  const node = el('button', { ...props, text: label });
  node.type = 'button';
  return node;
}

// Adds a style sheet to the document head once; later calls find it by id.
export function ensureStyleSheet(id, cssText) {
  if (document.getElementById(id)) return;
  const style = document.createElement('style');
  style.id = id;
  style.textContent = cssText;
  document.head.append(style);
}

// Milliseconds since 1970 for an RFC 3339 text, or NaN. Native records carry
// up to nine fraction digits, which not every engine's date reader takes, so
// the fraction is cut to milliseconds first.
export function parseTime(value) {
  if (value instanceof Date) return value.getTime();
  if (typeof value === 'number') return value;
  if (typeof value !== 'string') return NaN;
  const trimmed = value.replace(/(\.\d{3})\d+/, '$1');
  return Date.parse(trimmed);
}

// Chat messages arrive as the chat server's rendered HTML. They are shown with
// their formatting, but rebuilt element by element from an allow-list rather
// than inserted as received: anything that could run script, load a frame or
// restyle the page is left out, and links keep only a web or mail address.
const FORMATTING = new Set([
  'a', 'b', 'strong', 'i', 'em', 'u', 's', 'del', 'ins', 'strike', 'mark', 'small', 'sub', 'sup',
  'code', 'pre', 'kbd', 'samp', 'p', 'br', 'hr', 'blockquote', 'ul', 'ol', 'li', 'span', 'div',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'table', 'thead', 'tbody', 'tr', 'th', 'td',
]);

// Elements whose whole content is dropped, not just the tag.
const DROPPED = new Set([
  'script', 'style', 'iframe', 'frame', 'frameset', 'object', 'embed', 'applet', 'template',
  'noscript', 'noembed', 'noframes', 'svg', 'math', 'link', 'meta', 'base', 'head', 'title',
  'form', 'textarea', 'select', 'button', 'input', 'video', 'audio', 'source', 'track', 'canvas',
]);

function safeHref(value) {
  if (typeof value !== 'string') return null;
  try {
    const url = new URL(value.trim());
    return ['http:', 'https:', 'mailto:'].includes(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

function copyAllowed(source, target, doc) {
  for (const child of source.childNodes) {
    if (child.nodeType === 3) {
      target.append(doc.createTextNode(child.data));
      continue;
    }
    if (child.nodeType !== 1) continue;
    const tag = child.localName;
    if (DROPPED.has(tag)) continue;
    if (!FORMATTING.has(tag)) {
      copyAllowed(child, target, doc);
      continue;
    }
    const copy = doc.createElement(tag);
    if (tag === 'a') {
      const href = safeHref(child.getAttribute('href'));
      if (href) {
        copy.setAttribute('href', href);
        copy.setAttribute('target', '_blank');
        copy.setAttribute('rel', 'noopener noreferrer');
      }
    }
    copyAllowed(child, copy, doc);
    target.append(copy);
  }
}

// Answers a fragment of the target document holding the message's formatting.
// The markup is parsed in a separate, inert document, where nothing runs and
// nothing is fetched.
export function sanitizeMessageHtml(html, doc = document) {
  const fragment = doc.createDocumentFragment();
  if (typeof html !== 'string' || html === '') return fragment;
  const parsed = new DOMParser().parseFromString(html, 'text/html');
  copyAllowed(parsed.body, fragment, doc);
  return fragment;
}
