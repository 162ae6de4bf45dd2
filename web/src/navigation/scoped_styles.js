// The built-in pages are whole documents whose style sheets address the
// document itself (body, html, :root, *) and use class names of their own
// that the browser's interface uses too (sidebar, nav-btn). Inside the main
// window they must style only the protocol view, or they would restyle the
// interface around it, also after the user has gone back to the canvas.

export const SCOPE_ROOT = '#protocol-view';

// The community page puts its dialogs and notices straight into the body, out
// of the protocol view. Its sheets reach those elements and what they hold,
// and nothing else of the body, so the interface's own elements stay out of
// reach.
export const HOSTED_BODY_ELEMENTS = ['.modal-overlay', '.create-post-toast', '.pm-modal-overlay', '.pm-toast'];
const HOSTED = `body > :is(${HOSTED_BODY_ELEMENTS.join(', ')})`;
const IN_HOSTED = `:where(${HOSTED}, ${HOSTED} *)`;

// The scoping is written into each selector rather than as @scope blocks:
// WebKit leaves the text fields (input, textarea) out of every @scope block,
// so a page's fields would keep none of its rules and the interface's
// fields none of its own. The conditions are wrapped in :where() and leave
// each rule's specificity as it was.

// At-rules that name things for the whole document, or must stand at the top
// of a sheet; they keep working outside the scope block.
const DOCUMENT_AT_RULES = /^@(?:-webkit-)?(?:keyframes|font-face|import|charset|property|namespace|layer\s*[^{]*;)/i;
// At-rules whose rules are style rules, scoped as the sheet's own.
const GROUPING_AT_RULES = /^@(?:media|supports|layer|container|document)\b/i;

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
// A selector that starts at the document's root or body ("html body" names
// the one root twice).
const PAGE_ROOT = /^(?:html|:root)(?:\s*>\s*|\s+)body(?=$|[.:#[\s>~+])|^(?:html|body|:root)(?=$|[.:#[\s>~+])/;

const BODY_FIRST = /^(?:(?:html|:root)(?:\s*>\s*|\s+))?body(?=$|[.:#[\s>~+])/;

const COMMENT_LEAD = /^(\s*(?:\/\*[\s\S]*?\*\/\s*)*)([\s\S]*?)(\s*)$/;

// Each top-level rule of `css` through `rule(lead, selectors, trail, body)`
// (an array of selectors, answering the rule's text or ''), style rules
// inside grouping at-rules too; other at-rules stay as they are.
function mapStyleRules(css, rule) {
  return topLevelRules(css)
    .map((text) => {
      const open = openingBrace(text);
      if (open === -1) return text;
      const head = text.slice(0, open);
      const body = text.slice(open + 1, text.lastIndexOf('}'));
      const [, lead, selectors, trail] = head.match(COMMENT_LEAD);
      if (selectors.startsWith('@')) {
        return GROUPING_AT_RULES.test(selectors) ? `${head}{${mapStyleRules(body, rule)}}` : text;
      }
      const list = splitTopLevel(selectors, ',').map((part) => part.replace(/,$/, '').trim());
      return rule(lead, list, trail, body);
    })
    .join('');
}

// Where a rule's block opens: its first brace outside comments and strings.
function openingBrace(text) {
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      if (end === -1) return -1;
      i = end + 1;
    } else if (c === '"' || c === "'") {
      for (i++; i < text.length && text[i] !== c; i++) if (text[i] === '\\') i++;
    } else if (c === '{') {
      return i;
    }
  }
  return -1;
}

// Where a condition joins a selector's subject: before a pseudo-element at
// its end, which no condition may follow.
function onSubject(selector, condition) {
  let depth = 0;
  for (let i = 0; i < selector.length; i++) {
    const c = selector[i];
    if (c === '"' || c === "'") {
      for (i++; i < selector.length && selector[i] !== c; i++) if (selector[i] === '\\') i++;
    } else if (c === '(' || c === '[') {
      depth++;
    } else if (c === ')' || c === ']') {
      depth = Math.max(0, depth - 1);
    } else if (depth === 0 && c === ':' && (selector[i + 1] === ':' || /^:(?:before|after|first-line|first-letter)\b/i.test(selector.slice(i)))) {
      return selector.slice(0, i) + condition + selector.slice(i);
    }
  }
  return selector + condition;
}

// A rule of the page inside the protocol view: its root (html, body, :root)
// is the view, everything else lies below it.
function viewSelector(selector) {
  if (PAGE_ROOT.test(selector)) return selector.replace(PAGE_ROOT, `:where(${SCOPE_ROOT})`);
  return `:where(${SCOPE_ROOT}) ${selector}`;
}

// The same rule for the hosted elements. There the document's root stands
// for each hosted element, but only with the custom properties it defines
// (the page's tokens): the root's own sizes and overflow would make a notice
// as large as the window. A selector that starts at the root reaches into
// the hosted elements as before; the body's own rules (a whole page's
// background) reach nothing.
function hostedRule(lead, selectors, trail, body) {
  const rootAlone = [];
  const others = [];
  for (const selector of selectors) {
    const alone = selector.match(ROOT_ALONE);
    if (alone) rootAlone.push(`:where(${HOSTED})${alone[1]}`);
    else if (BODY_FIRST.test(selector)) continue;
    else if (ROOT_FIRST.test(selector)) others.push(selector.replace(ROOT_FIRST, `:where(${HOSTED})`));
    else others.push(onSubject(selector, IN_HOSTED));
  }
  const rules = [];
  if (rootAlone.length) {
    const tokens = splitTopLevel(body, ';').filter((d) => /^\s*--/.test(d) || d.trim() === '');
    if (tokens.some((d) => d.trim() !== '')) rules.push(`${rootAlone.join(', ')}${trail}{${tokens.join('')}}`);
  }
  if (others.length) rules.push(`${others.join(', ')}${trail}{${body}}`);
  return rules.length ? lead + rules.join(' ') : '';
}

// A sheet's top-level rules in two lists: the at-rules that must stay
// outside the scoped rules, and the rest.
function documentRulesApart(css) {
  const hoisted = [];
  const scoped = [];
  for (const rule of topLevelRules(css)) {
    const head = rule.replace(/^(?:\s*\/\*[\s\S]*?\*\/)*\s*/, '');
    (DOCUMENT_AT_RULES.test(head) ? hoisted : scoped).push(rule);
  }
  return { hoisted, scoped };
}

export function scopeStyleText(css, base) {
  const { hoisted, scoped } = documentRulesApart(absoluteUrls(css, base));
  const rules = scoped.join('');
  const inView = mapStyleRules(rules, (lead, selectors, trail, body) => `${lead}${selectors.map(viewSelector).join(', ')}${trail}{${body}}`);
  const inHosted = mapStyleRules(rules, hostedRule);
  const block = `${inView}\n${inHosted}`;
  return hoisted.length ? `${hoisted.map((r) => r.trim()).join('\n')}\n${block}` : block;
}

// The interface's own sheet, the other way round, must not reach into the
// page the protocol view shows nor into what that page puts into the body:
// there its rules on shared class names (view-container, form-group) would
// lay the page out anew. The view itself is the interface's and stays in
// reach. Run on the built sheet, so that the sources stay plain CSS.
// The interface names none of the hosted elements' classes, so they are
// known by those alone; one walk up from an element finds either.
const OWN_ROOTS = [SCOPE_ROOT, ...HOSTED_BODY_ELEMENTS].join(', ');
const OUTSIDE_PAGES = `:where(:not(:is(${OWN_ROOTS}) *, ${HOSTED_BODY_ELEMENTS.join(', ')}))`;

export function scopeInterfaceStyleText(css) {
  return mapStyleRules(css, (lead, selectors, trail, body) => `${lead}${selectors.map((s) => onSubject(s, OUTSIDE_PAGES)).join(', ')}${trail}{${body}}`);
}

// Every style sheet of a page's parsed markup, inline or linked, becomes a
// scoped style element before the markup enters the document. A linked sheet
// that cannot be read stays a link, so that the page keeps its look.
// signal: aborted when a later page replaces this one, which stops the reads.
export async function scopePageStyles(fragment, { fetch: fetchImpl, baseUrl, logger = console, signal }) {
  for (const style of fragment.querySelectorAll('style')) style.textContent = scopeStyleText(style.textContent);
  const links = [...fragment.querySelectorAll('link[rel~="stylesheet" i][href]')];
  await Promise.all(
    links.map(async (link) => {
      const href = link.getAttribute('href');
      if (!URL.canParse(href, baseUrl)) return;
      const address = new URL(href, baseUrl).href;
      try {
        const response = await fetchImpl(address, { signal });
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
        if (signal?.aborted) return;
        logger.warn(`[Protocol Loader] Style sheet kept as a link: ${href}`, error);
      }
    }),
  );
}
