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
  // In the second block the document's root stands for each hosted element,
  // which so gets the page's custom properties; body rules (backgrounds of a
  // whole page) match nothing there.
  const hosted = scoped
    .join('')
    .replace(/(^\s*|[{},]\s*|\*\/\s*)(?:html|:root)(?=\s*[{,.:#[>~+\s])/g, '$1:scope > *');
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
