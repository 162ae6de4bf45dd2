// The built-in pages are whole documents whose style sheets address the
// document itself (body, html, :root, *) and use class names of their own
// that the browser's interface uses too (sidebar, nav-btn). Inside the main
// window they must style only the protocol view, or they would restyle the
// interface around it, also after the user has gone back to the canvas.

export const SCOPE_ROOT = '#protocol-view';

// The community page puts its dialogs and notices straight into the body, out
// of the protocol view. Its sheets reach those elements through a second
// block that covers the body but stops at every child of it that is not one
// of them, so the interface's own elements stay out of reach.
export const HOSTED_BODY_ELEMENTS = ['.modal-overlay', '.create-post-toast', '.pm-modal-overlay', '.pm-toast'];
const HOSTED_SCOPE = `@scope (body) to (:scope > :not(${HOSTED_BODY_ELEMENTS.join(', ')}))`;

// At-rules that name things for the whole document, or must stand at the top
// of a sheet; they keep working outside the scope block.
const DOCUMENT_AT_RULES = /^@(?:-webkit-)?(?:keyframes|font-face|import|charset|property|namespace|layer\s*[^{]*;)/i;

// The sheet's top-level rules, each with the blank space before it. Braces in
// strings and comments do not count.
export function topLevelRules(css) {
  const rules = [];
  let start = 0;
  let depth = 0;
  for (let i = 0; i < css.length; i++) {
    const c = css[i];
    if (c === '/' && css[i + 1] === '*') {
      const end = css.indexOf('*/', i + 2);
      i = end === -1 ? css.length : end + 1;
    } else if (c === '"' || c === "'") {
      for (i++; i < css.length && css[i] !== c; i++) if (css[i] === '\\') i++;
    } else if (c === '{') {
      depth++;
    } else if (c === '}') {
      depth = Math.max(0, depth - 1);
      if (depth === 0) {
        rules.push(css.slice(start, i + 1));
        start = i + 1;
      }
    } else if (c === ';' && depth === 0) {
      rules.push(css.slice(start, i + 1));
      start = i + 1;
    }
  }
  if (css.slice(start).trim()) rules.push(css.slice(start));
  return rules;
}

// Relative addresses in a fetched sheet are relative to the sheet, not to the
// main window's document that ends up holding its text.
export function absoluteUrls(css, base) {
  if (!base) return css;
  return css.replace(/url\(\s*(['"]?)([^'")]*)\1\s*\)/g, (whole, quote, ref) => {
    if (!ref || ref.startsWith('#') || ref.startsWith('data:') || URL.canParse(ref)) return whole;
    if (!URL.canParse(ref, base)) return whole;
    return `url(${quote}${new URL(ref, base).href}${quote})`;
  });
}

// Splits `text` at each top-level `separator` (not inside brackets or
// strings); every part keeps its separator and the blank space around it.
function splitTopLevel(text, separator) {
  const parts = [];
  let start = 0;
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '"' || c === "'") {
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === '\\') i++;
    } else if (c === '(' || c === '[' || c === '{') {
      depth++;
    } else if (c === ')' || c === ']' || c === '}') {
      depth = Math.max(0, depth - 1);
    } else if (c === separator && depth === 0) {
      parts.push(text.slice(start, i + 1));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts;
}

const ROOT_ALONE = /^(?:html|:root)((?:[.#:[][^\s>~+,]*)?)$/;
const ROOT_FIRST = /^(?:html|:root)(?=\s*[>~+\s])/;

// One rule of the second block. There the document's root stands for each
// hosted element, but only with the custom properties it defines (the page's
// tokens): the root's own sizes and overflow would make a notice as large as
// the window. A selector that starts at the root reaches into the hosted
// elements as before.
function hostedRule(rule) {
  const open = rule.indexOf('{');
  if (open === -1) return rule;
  const head = rule.slice(0, open);
  const body = rule.slice(open + 1, rule.lastIndexOf('}'));
  if (head.trimStart().startsWith('@')) return `${head}{${topLevelRules(body).map(hostedRule).join('')}}`;
  const [, lead, selectors, trail] = head.match(/^(\s*(?:\/\*[\s\S]*?\*\/\s*)*)([\s\S]*?)(\s*)$/);
  const rootAlone = [];
  const others = [];
  for (const part of splitTopLevel(selectors, ',')) {
    const selector = part.replace(/,$/, '').trim();
    const alone = selector.match(ROOT_ALONE);
    if (alone) rootAlone.push(`:scope > *${alone[1]}`);
    else others.push(selector.replace(ROOT_FIRST, ':scope > *'));
  }
  const rules = [];
  if (rootAlone.length) {
    const tokens = splitTopLevel(body, ';').filter((d) => /^\s*--/.test(d) || d.trim() === '');
    if (tokens.some((d) => d.trim() !== '')) rules.push(`${rootAlone.join(', ')}${trail}{${tokens.join('')}}`);
  }
  if (others.length) rules.push(`${others.join(', ')}${trail}{${body}}`);
  return lead + rules.join(' ');
}

export function scopeStyleText(css, base) {
  const hoisted = [];
  const scoped = [];
  for (const rule of topLevelRules(absoluteUrls(css, base))) {
    const head = rule.replace(/^(?:\s*\/\*[\s\S]*?\*\/)*\s*/, '');
    (DOCUMENT_AT_RULES.test(head) ? hoisted : scoped).push(rule);
  }
  const rooted = scoped
    .join('')
    .replace(/(^\s*|[{},]\s*|\*\/\s*)(?:html|body|:root)(?=\s*[{,.:#[>~+\s])/g, '$1:scope')
    // "html body" names the one root twice.
    .replace(/:scope(\s*>\s*|\s+)body(?=\s*[{,.:#[>~+\s])/g, ':scope');
  // Body rules (backgrounds of a whole page) match nothing in the second
  // block: its selectors start below the body.
  const hosted = scoped.map(hostedRule).join('');
  const block = `@scope (${SCOPE_ROOT}) {\n${rooted}\n}\n${HOSTED_SCOPE} {\n${hosted}\n}`;
  return hoisted.length ? `${hoisted.map((r) => r.trim()).join('\n')}\n${block}` : block;
}

// Every style sheet of a page's parsed markup, inline or linked, becomes a
// scoped style element before the markup enters the document. A linked sheet
// that cannot be read stays a link, so that the page keeps its look.
export async function scopePageStyles(fragment, { fetch: fetchImpl, baseUrl, logger = console }) {
  for (const style of fragment.querySelectorAll('style')) style.textContent = scopeStyleText(style.textContent);
  const links = [...fragment.querySelectorAll('link[rel~="stylesheet" i][href]')];
  await Promise.all(
    links.map(async (link) => {
      const href = link.getAttribute('href');
      if (!URL.canParse(href, baseUrl)) return;
      const address = new URL(href, baseUrl).href;
      try {
        const response = await fetchImpl(address);
        if (!response.ok) throw new Error(`status ${response.status}`);
        // What is no style sheet would not style the page as a link either.
        const type = response.headers.get('content-type') ?? '';
        if (!type.startsWith('text/css')) throw new Error(`not a style sheet: ${type}`);
        const style = link.ownerDocument.createElement('style');
        style.dataset.href = href;
        if (link.media) style.media = link.media;
        style.textContent = scopeStyleText(await response.text(), address);
        link.replaceWith(style);
      } catch (error) {
        logger.warn(`[Protocol Loader] Style sheet kept as a link: ${href}`, error);
      }
    }),
  );
}
