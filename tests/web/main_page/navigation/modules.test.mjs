// The address bar's rules, the suggestions, the search settings and the
// name resolver as plain modules; the orbitals and the AI search service are
// local servers speaking their wire formats.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, test } from 'node:test';

import { startFakeOrbital } from '../../../support/fake_zns_orbital.mjs';
import { NEW_CARD_ADDRESS, resolveAddress } from '../../../../web/src/navigation/address_bar.js';
import { fallbackMarkup } from '../../../../web/src/navigation/fallback_pages.js';
import { generateSuggestions, withEnterFirst } from '../../../../web/src/navigation/omnibox.js';
import { PROTOCOL_TITLES } from '../../../../web/src/navigation/protocol_loader.js';
import { scopeInterfaceStyleText, scopeStyleText, topLevelRules } from '../../../../web/src/navigation/scoped_styles.js';
import { AI_SEARCH_KEY, ENGINE_KEY, SearchEngine } from '../../../../web/src/navigation/search_engine.js';
import { ZResolver, extractZDomain, resolutionKey } from '../../../../web/src/navigation/z_resolver.js';

function quietLogger() {
  const lines = { log: [], warn: [], error: [] };
  const take = (level) => (...args) => lines[level].push(args.map(String).join(' '));
  return { lines, log: take('log'), warn: take('warn'), error: take('error') };
}

function memoryStorage(entries = {}) {
  const map = new Map(Object.entries(entries));
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
  };
}

describe('typed text to an address', () => {
  const search = (q) => `https://www.google.com/search?q=${encodeURIComponent(q)}`;
  const cases = [
    // [selected scheme, typed text, address opened, selector afterwards]
    // Only a typed scheme moves the selector.
    ['https', 'example.z', 'httzs://example.z', 'https'],
    ['http', 'example.z', 'httz://example.z', 'http'],
    ['httzs', 'docs.z/guide', 'httzs://docs.z/guide', 'httzs'],
    ['httz', 'docs.z/guide', 'httz://docs.z/guide', 'httz'],
    // Words are searched for, as their suggestion offers.
    ['https', 'weather', search('weather'), 'https'],
    ['httz', 'cheap shoes', search('cheap shoes'), 'httz'],
    ['http', 'news.site', 'http://news.site', 'http'],
    ['httzs', 'news.site', 'httzs://news.site', 'httzs'],
    ['https', 'ftp://host/file', 'ftp://host/file', 'https'],
    ['http', 'httzs://shop.z', 'httzs://shop.z', 'httzs'],
    ['http', 'internal://builder#z3', 'internal://builder#z3', 'http'],
    // ".z" must end the text or start a path: ".zip" is a plain dotted name.
    ['https', 'files.zip', 'https://files.zip', 'https'],
    // A shortcut and a keyword open what their suggestion offers.
    ['https', 'p/otters', 'plinkor://search?q=otters', 'https'],
    ['http', 'z/a&b', 'httzs://search.z?q=a%26b', 'http'],
    ['https', 'status', 'system://status', 'https'],
    ['http', 'Mesh', 'system://mesh', 'http'],
    ['https', 'z3', 'internal://builder#z3', 'https'],
    ['https', 'native', 'httzs://native.z', 'https'],
    ['http', 'store', 'httz://store.z', 'http'],
    // Only the keyword itself: other words that contain one are searched for.
    ['https', 'status report', search('status report'), 'https'],
    // Literal addresses without a dot are addresses.
    ['http', '[::1]:8631/page/6', 'http://[::1]:8631/page/6', 'http'],
    ['https', '[2001:db8::7]', 'https://[2001:db8::7]', 'https'],
    ['https', '::1', 'https://[::1]', 'https'],
    ['http', 'localhost:3000/app', 'http://localhost:3000/app', 'http'],
    ['https', 'localhost', 'https://localhost', 'https'],
    ['https', '[not-an-address', search('[not-an-address'), 'https'],
    ['https', 'localhosts', search('localhosts'), 'https'],
  ];
  for (const [selected, text, address, scheme] of cases) {
    test(`${selected} + ${text}`, () => {
      assert.deepEqual(resolveAddress(text, selected), { address, scheme });
    });
  }

  test('the new-card button opens the reserved example domain over https', () => {
    assert.equal(NEW_CARD_ADDRESS, 'https://example.com');
  });
});

describe('suggestions', () => {
  const web = (q) => `https://www.google.com/search?q=${encodeURIComponent(q)}`;
  const cases = [
    [
      'p/hello world',
      [
        ['Search Plinkor: hello world', 'plinkor://search?q=hello%20world', 'protocol'],
        ['Extract patterns from "p/hello world"', 'oxmir://extract?data=p%2Fhello%20world', 'protocol'],
        ['Search for "p/hello world"', web('p/hello world'), 'search'],
      ],
    ],
    [
      'status',
      [
        ['System Status', 'system://status', 'protocol'],
        ['Extract patterns from "status"', 'oxmir://extract?data=status', 'protocol'],
        ['Search for "status"', web('status'), 'search'],
      ],
    ],
    ['ab', [['Search for "ab"', web('ab'), 'search']]],
    [
      'abcd',
      [
        ['Extract patterns from "abcd"', 'oxmir://extract?data=abcd', 'protocol'],
        ['Search for "abcd"', web('abcd'), 'search'],
      ],
    ],
    [
      'shop.z',
      [
        ['Resolve shop.z via HTTZ', 'httz://shop.z', 'lattice'],
        ['Extract patterns from "shop.z"', 'oxmir://extract?data=shop.z', 'protocol'],
      ],
    ],
    // Four keywords fill the list: no web search once three suggestions exist.
    [
      'STATUS mesh build z3',
      [
        ['System Status', 'system://status', 'protocol'],
        ['Lattice Mesh', 'system://mesh', 'protocol'],
        ['ZApp Builder', 'internal://builder', 'protocol'],
        ['Z3 Storage Settings', 'internal://builder#z3', 'protocol'],
        ['Extract patterns from "STATUS mesh build z3"', 'oxmir://extract?data=STATUS%20mesh%20build%20z3', 'protocol'],
      ],
    ],
    ['httpbin', [['Extract patterns from "httpbin"', 'oxmir://extract?data=httpbin', 'protocol']]],
    [
      'z/a&b',
      [
        ['Lattice Search: a&b', 'httzs://search.z?q=a%26b', 'protocol'],
        ['Extract patterns from "z/a&b"', 'oxmir://extract?data=z%2Fa%26b', 'protocol'],
        ['Search for "z/a&b"', web('z/a&b'), 'search'],
      ],
    ],
  ];
  for (const [text, expected] of cases) {
    test(JSON.stringify(text), () => {
      const list = generateSuggestions(text);
      assert.deepEqual(
        list.map((s) => [s.title, s.url, s.type]),
        expected,
      );
    });
  }

  test('the web search names the engine that the words go to, the one Enter opens', () => {
    for (const text of ['weather', 'cheap shoes']) {
      const search = generateSuggestions(text).find((s) => s.type === 'search');
      assert.equal(search.description, 'Using Google');
      assert.equal(search.url, web(text));
      assert.equal(resolveAddress(text, 'https').address, search.url);
    }
    const other = { name: 'DuckDuckGo', url: (q) => `https://duckduckgo.com/?q=${encodeURIComponent(q)}` };
    const search = generateSuggestions('weather', { webSearch: other }).find((s) => s.type === 'search');
    assert.deepEqual([search.description, search.url], ['Using DuckDuckGo', 'https://duckduckgo.com/?q=weather']);
  });

  // What the list shows first is what Enter opens: the suggestion whose
  // address the address rules make the same, else the address itself.
  test('the first suggestion shown is the one Enter opens', () => {
    const cases = [
      // [selected, text, first title, its url]
      ['https', 'p/otters', 'Search Plinkor: otters', 'plinkor://search?q=otters'],
      ['https', 'status', 'System Status', 'system://status'],
      ['https', 'native', 'ZApp Builder', 'native.z'],
      ['https', 'weather', 'Search for "weather"', web('weather')],
      ['https', 'abcd', 'Search for "abcd"', web('abcd')],
      ['https', '[::1]:8631/page/6', 'Open https://[::1]:8631/page/6', 'https://[::1]:8631/page/6'],
      ['http', 'news.site', 'Open http://news.site', 'http://news.site'],
      ['http', 'shop.z', 'Resolve shop.z via HTTZ', 'httz://shop.z'],
      ['https', 'shop.z', 'Open httzs://shop.z', 'httzs://shop.z'],
    ];
    for (const [selected, text, title, url] of cases) {
      const list = withEnterFirst(text, selected, generateSuggestions(text));
      assert.deepEqual([list[0].title, list[0].url, list[0].enter], [title, url, true], text);
      assert.equal(resolveAddress(list[0].url, selected).address, resolveAddress(text, selected).address, text);
      assert.equal(list.filter((s) => s.enter).length, 1, text);
      // Nothing of the list is lost: only the order and the mark change.
      const offered = generateSuggestions(text).map((s) => s.title);
      assert.deepEqual(list.map((s) => s.title).filter((t) => offered.includes(t)).sort(), [...offered].sort(), text);
    }
    // Text that makes no valid address marks nothing: Enter says it is invalid.
    const markup = '<img src=x onerror="window.__hit=1">';
    assert.deepEqual(withEnterFirst(markup, 'https', generateSuggestions(markup)), generateSuggestions(markup));
  });

  test('a shortcut names where it leads and keeps its icon', () => {
    const [first] = generateSuggestions('n/cats');
    assert.deepEqual(first, {
      title: 'Neural Search: cats',
      description: 'Redirecting to neural://search?q=',
      url: 'neural://search?q=cats',
      icon: '🧠',
      type: 'protocol',
    });
  });
});

describe('search settings', () => {
  let server;
  let base;
  let answer = { status: 200, body: [] };
  const received = [];

  before(async () => {
    server = createServer((req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        received.push({ method: req.method, type: req.headers['content-type'], body });
        res.writeHead(answer.status, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify(answer.body));
      });
    });
    base = await new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`)));
  });
  after(() => server.close());

  test('init takes a known engine and the AI flag from storage, and ignores an unknown engine', async () => {
    const logger = quietLogger();
    const known = new SearchEngine({ storage: memoryStorage({ [ENGINE_KEY]: 'brave', [AI_SEARCH_KEY]: 'true' }), logger });
    await known.init();
    assert.equal(known.currentEngine, 'brave');
    assert.equal(known.useAISearch, true);
    assert.deepEqual(logger.lines.log, ['[Ovex Browser] Search engine initializing...', '[Ovex Browser] ✓ Search engine initialized']);
    const unknown = new SearchEngine({ storage: memoryStorage({ [ENGINE_KEY]: 'toString', [AI_SEARCH_KEY]: 'yes' }), logger });
    await unknown.init();
    assert.equal(unknown.currentEngine, 'google');
    assert.equal(unknown.useAISearch, false);
  });

  test('setEngine stores only known engines; toggleAISearch stores the flag as text', () => {
    const storage = memoryStorage();
    const engine = new SearchEngine({ storage, logger: quietLogger() });
    engine.setEngine('duckduckgo');
    engine.setEngine('altavista');
    assert.equal(engine.currentEngine, 'duckduckgo');
    assert.equal(storage.getItem(ENGINE_KEY), 'duckduckgo');
    assert.equal(engine.fallbackSearch('a b&c'), 'https://duckduckgo.com/?q=a%20b%26c');
    engine.toggleAISearch(true);
    assert.equal(storage.getItem(AI_SEARCH_KEY), 'true');
    engine.toggleAISearch(false);
    assert.equal(storage.getItem(AI_SEARCH_KEY), 'false');
  });

  test('an AI search answer becomes a results page with every field escaped', async () => {
    answer = {
      status: 200,
      body: [{ title: '<b>Lattice</b>', url: 'https://x.test/?a=1&b=2', description: '"quoted" <script>alert(1)</script>' }],
    };
    const engine = new SearchEngine({ storage: memoryStorage(), logger: quietLogger(), searchEndpoint: `${base}/search` });
    engine.toggleAISearch(true);
    const address = await engine.search('lattice web');
    const last = received.at(-1);
    assert.equal(last.method, 'POST');
    assert.equal(last.type, 'application/json');
    assert.deepEqual(JSON.parse(last.body), { query: 'lattice web' });
    const prefix = 'data:text/html;charset=utf-8,';
    assert.ok(address.startsWith(prefix));
    const html = decodeURIComponent(address.slice(prefix.length));
    assert.match(html, /<title>Ovex Search Results<\/title>/);
    assert.match(html, /🔍 Ovex AI Search/);
    assert.match(html, /Powered by OXMIR Pattern Recognition/);
    assert.ok(html.includes('&lt;b&gt;Lattice&lt;/b&gt;'));
    assert.ok(html.includes('https://x.test/?a=1&amp;b=2'));
    assert.ok(html.includes('&quot;quoted&quot; &lt;script&gt;'));
    assert.ok(!html.includes('<script>'));
  });

  test('a failing AI search falls back to the engine address and logs the cause', async () => {
    const cases = [
      { status: 500, body: { error: 'down' } },
      { status: 200, body: { not: 'a list' } },
    ];
    for (const reply of cases) {
      answer = reply;
      const logger = quietLogger();
      const engine = new SearchEngine({ storage: memoryStorage(), logger, searchEndpoint: `${base}/search` });
      assert.equal(await engine.aiSearch('q x'), 'https://www.google.com/search?q=q%20x');
      assert.equal(logger.lines.error.length, 1);
      assert.ok(logger.lines.error[0].startsWith('[Ovex Browser] AI search error:'));
    }
  });
});

describe('name resolver', () => {
  let down;
  let orbital;

  before(async () => {
    down = await startFakeOrbital();
    down.setDown(true);
    orbital = await startFakeOrbital();
  });
  after(async () => {
    await down.close();
    await orbital.close();
  });

  // A clock the test moves by hand, so the cooldown and the cache age are exact.
  function resolverAt(start = 1_000_000) {
    const clock = { t: start };
    const logger = quietLogger();
    const resolver = new ZResolver({ orbitals: [down.base, orbital.base], now: () => clock.t, logger });
    return { resolver, clock, logger };
  }

  test('keys: schemes and paths dropped, ports kept, lower case', () => {
    const cases = [
      ['httzs://Shop.z:8443/path', 'shop.z:8443'],
      ['shop.z', 'shop.z'],
      ['HTTP://Docs.Z/a/b', 'docs.z'],
      ['https://httz://odd.z', 'odd.z'],
      ['httz://zsearch.z', 'zsearch.z'],
    ];
    for (const [text, key] of cases) assert.equal(resolutionKey(text), key, text);
    assert.equal(extractZDomain('httz://Portal.Z/x'), 'portal.z');
    assert.equal(extractZDomain('Not An Address.z'), 'not an address.z');
  });

  test('built-in names answer without asking an orbital', async () => {
    const { resolver, logger } = resolverAt();
    const before = orbital.requests.length;
    assert.deepEqual(await resolver.resolve('httz://ZSearch.z/home'), {
      target: 'http://127.0.0.1:8800',
      type: 'local',
      name: 'ZSearch Engine',
    });
    assert.deepEqual(await resolver.resolve('storage.z'), { target: down.base, type: 'remote', name: 'Z3 Storage' });
    assert.equal((await resolver.resolve('store.z')).target, 'zapp://store');
    assert.equal(orbital.requests.length, before);
    assert.deepEqual(logger.lines.log.slice(0, 1), ['[Z Resolver] Static: zsearch.z']);
    // The port makes a different key, which is not in the table.
    assert.equal(resolver.staticDomains.has(resolutionKey('zsearch.z:81')), false);
  });

  test('a failing orbital passes the name on; a bare cip becomes an https address', async () => {
    orbital.resolveTo('garden.z', '10.0.0.5', { name: 'Garden', owner: 'ann' });
    const { resolver, logger } = resolverAt();
    assert.deepEqual(await resolver.resolve('garden.z'), {
      target: 'https://10.0.0.5',
      type: 'remote',
      name: 'Garden',
      owner: 'ann',
    });
    const asked = orbital.requests.at(-1);
    assert.equal(asked.path, '/wp-json/zns/v1/resolve/garden.z');
    assert.equal(asked.headers.accept, 'application/json');
    assert.equal(asked.headers['x-zns-client'], 'Ovex-Browser/1.0');
    assert.equal(down.requests.at(-1).path, '/wp-json/zns/v1/resolve/garden.z');
    assert.ok(logger.lines.log.includes('[Z Resolver] Resolved garden.z → https://10.0.0.5'));
  });

  test('an http cip is kept, a missing name is the asked one, and odd answers are passed over', async () => {
    orbital.resolveTo('web.z', 'http://192.0.2.7:8080');
    orbital.answerResolve('nocip.z', 200, { success: true });
    orbital.answerResolve('false.z', 200, { success: false, cip: '10.1.1.1' });
    orbital.answerResolve('broken.z', 200, '{not json');
    orbital.resolveTo('script.z', 'javascript:alert(1)');
    orbital.resolveTo('httpish.z', 'httpx://10.0.0.1');
    const { resolver, clock, logger } = resolverAt();
    assert.deepEqual(await resolver.resolve('web.z'), { target: 'http://192.0.2.7:8080', type: 'remote', name: 'web.z', owner: undefined });
    for (const name of ['nocip.z', 'false.z', 'broken.z', 'script.z', 'httpish.z', 'unknown.z']) {
      clock.t += 1000;
      assert.equal(await resolver.resolve(name), null, name);
      assert.ok(logger.lines.log.includes(`[Z Resolver] No resolution found for: ${name}`));
    }
    assert.ok(logger.lines.warn.some((l) => l.startsWith('[Z Resolver] Orbital') && l.includes('failed:')));
  });

  test('a second orbital query within a second is refused, whatever the name', async () => {
    orbital.resolveTo('one.z', '10.0.0.1');
    orbital.resolveTo('two.z', '10.0.0.2');
    const { resolver, clock, logger } = resolverAt();
    assert.equal((await resolver.resolve('one.z')).target, 'https://10.0.0.1');
    clock.t += 999;
    const asked = orbital.requests.length;
    assert.equal(await resolver.resolve('two.z'), null);
    assert.equal(orbital.requests.length, asked);
    assert.deepEqual(logger.lines.warn, ['[Z Resolver] Orbital query rate limited for: two.z']);
    // Nothing was cached for the refused name: after the cooldown it is asked.
    clock.t += 1;
    assert.equal((await resolver.resolve('two.z')).target, 'https://10.0.0.2');
  });

  test('a resolution is answered from the cache for 300 s, then asked again', async () => {
    orbital.resolveTo('cached.z', '10.0.0.9');
    const { resolver, clock, logger } = resolverAt();
    await resolver.resolve('cached.z');
    const asked = orbital.requests.length;
    clock.t += 299_999;
    assert.equal((await resolver.resolve('CACHED.z')).target, 'https://10.0.0.9');
    assert.equal(orbital.requests.length, asked);
    assert.ok(logger.lines.log.includes('[Z Resolver] Cache hit: cached.z'));
    clock.t += 1;
    orbital.resolveTo('cached.z', '10.0.0.10');
    assert.equal((await resolver.resolve('cached.z')).target, 'https://10.0.0.10');
    assert.equal(orbital.requests.length, asked + 1);
  });

  test('availability: the first orbital that answers, else not available; stats likewise', async () => {
    orbital.answerCheck('garden.z', { available: true, tier: 'Premium' });
    const { resolver } = resolverAt();
    assert.deepEqual(await resolver.checkAvailability('garden.z'), { available: true, tier: 'Premium' });
    // An orbital's own refusal is an answer; the down one is passed over.
    assert.deepEqual(await resolver.checkAvailability('taken.z'), { available: false, unreachable: true });
    orbital.answerCheck('taken.z', { available: false, tier: 'Standard' });
    assert.deepEqual(await resolver.checkAvailability('taken.z'), { available: false, tier: 'Standard' });
    assert.equal(await resolver.getStats(), null);
    orbital.setStats({ domains: 12, orbitals: 4 });
    assert.deepEqual(await resolver.getStats(), { domains: 12, orbitals: 4 });
    const unreachable = new ZResolver({ orbitals: ['http://127.0.0.1:1'], logger: quietLogger() });
    assert.deepEqual(await unreachable.checkAvailability('x.z'), { available: false, unreachable: true });
  });

  test('the welcome page escapes the domain', () => {
    const { resolver } = resolverAt();
    const html = resolver.generateWelcomePage('<img src=x onerror=alert(1)>.z');
    assert.ok(html.includes('<title>&lt;img src=x onerror=alert(1)&gt;.z - Lattice Web</title>'));
    assert.ok(!html.includes('<img'));
    assert.match(html, /Domain Not Found/);
    assert.match(html, /This \.z domain is not registered in the Lattice Name System\./);
    assert.match(html, /<a href="http:\/\/zsearch\.z">🔍 ZSearch<\/a>/);
    assert.match(html, /<a href="http:\/\/cloud\.z">☁️ Lattice Cloud<\/a>/);
  });
});

describe('built-in page support', () => {
  test('style sheets of a built-in page are scoped to the protocol view', () => {
    // Each selector carries its scope (WebKit leaves text fields out of
    // @scope blocks), at the specificity it had.
    const view = ':where(#protocol-view)';
    const hostedList = 'body > :is(.modal-overlay, .create-post-toast, .pm-modal-overlay, .pm-toast)';
    const hosted = `:where(${hostedList})`;
    const inHosted = `:where(${hostedList}, ${hostedList} *)`;
    const scoped = (inner, plain) => `${inner}\n${plain}`;
    const cases = [
      ['body{margin:0}', scoped(`${view}{margin:0}`, '')],
      ['\n  body{margin:0}', scoped(`\n  ${view}{margin:0}`, '')],
      ['/* tokens */\n:root {\n  --x: 1;\n}', scoped(`/* tokens */\n${view} {\n  --x: 1;\n}`, `/* tokens */\n${hosted} {\n  --x: 1;\n}`)],
      // The root's own declarations do not reach the hosted elements, its tokens do.
      ['html, body { color: red }', scoped(`${view}, ${view} { color: red }`, '')],
      [':root{--x:1}\na{color:red}', scoped(`${view}{--x:1}\n${view} a{color:red}`, `${hosted}{--x:1}\na${inHosted}{color:red}`)],
      [':root { --x: url("a;b"); width: 100%; --y: 2 }', scoped(`${view} { --x: url("a;b"); width: 100%; --y: 2 }`, `${hosted} { --x: url("a;b"); --y: 2 }`)],
      ['html.dark, .a{--t:1;margin:0}', scoped(`${view}.dark, ${view} .a{--t:1;margin:0}`, `${hosted}.dark{--t:1;} .a${inHosted}{--t:1;margin:0}`)],
      ['@media print{:root{--m:1;overflow:hidden}}', scoped(`@media print{${view}{--m:1;overflow:hidden}}`, `@media print{${hosted}{--m:1;}}`)],
      ['@media (max-width:600px){body{padding:0}}', scoped(`@media (max-width:600px){${view}{padding:0}}`, '@media (max-width:600px){}')],
      ['.body{x:1} tbody{y:2} body.dark{z:3}', scoped(`${view} .body{x:1} ${view} tbody{y:2} ${view}.dark{z:3}`, `.body${inHosted}{x:1} tbody${inHosted}{y:2}`)],
      ['html body .x{a:b} html > body{c:d} body > main{e:f}', scoped(`${view} .x{a:b} ${view}{c:d} ${view} > main{e:f}`, '')],
      // A pseudo-element stays at the end of its selector.
      ['.q::after{a:b}.r:before{c:d}', scoped(`${view} .q::after{a:b}${view} .r:before{c:d}`, `.q${inHosted}::after{a:b}.r${inHosted}:before{c:d}`)],
      // Names for the whole document stay outside the rules, in their order.
      [
        '@charset "utf-8";.a{b:c}@keyframes spin{from{x:0}to{x:1}}\n/* note */ @font-face{font-family:F}',
        `@charset "utf-8";\n@keyframes spin{from{x:0}to{x:1}}\n/* note */ @font-face{font-family:F}\n${scoped(`${view} .a{b:c}`, `.a${inHosted}{b:c}`)}`,
      ],
      // Braces in strings and comments do not end or open a rule.
      ['.q::after{content:"}"}/* { */.r{s:t}', scoped(`${view} .q::after{content:"}"}/* { */${view} .r{s:t}`, `.q${inHosted}::after{content:"}"}/* { */.r${inHosted}{s:t}`)],
    ];
    for (const [css, expected] of cases) assert.equal(scopeStyleText(css), expected, css);
  });

  test("the interface's own sheet stops at the protocol view's page and what it hosts in the body", () => {
    const hosted = '.modal-overlay, .create-post-toast, .pm-modal-overlay, .pm-toast';
    const outside = `:where(:not(:is(#protocol-view, ${hosted}) *, ${hosted}))`;
    const cases = [
      ['.view-container{position:absolute;inset:0}', `.view-container${outside}{position:absolute;inset:0}`],
      [':root{--x:1}html.theme-light .a,.b::before{c:d}', `:root${outside}{--x:1}html.theme-light .a${outside}, .b${outside}::before{c:d}`],
      ['@media (max-width:600px){.a{b:c}}', `@media (max-width:600px){.a${outside}{b:c}}`],
      ['.a:is(.b,.c) > [data-x="a,b"]{d:e}', `.a:is(.b,.c) > [data-x="a,b"]${outside}{d:e}`],
      ['@font-face{font-family:F}.a{b:c}@keyframes k{to{x:1}}', `@font-face{font-family:F}.a${outside}{b:c}@keyframes k{to{x:1}}`],
    ];
    for (const [css, expected] of cases) assert.equal(scopeInterfaceStyleText(css), expected, css);
  });
  test('relative addresses of a fetched sheet are made absolute against the sheet', () => {
    const css = '.a{background:url(img/a.png)}.b{background:url("/b.png")}.c{background:url(data:image/png;base64,xx)}.d{mask:url(#m)}.e{background:url(https://x.test/e.png)}';
    const text = scopeStyleText(css, 'plinkor-asset://localhost/styles/main.css');
    assert.ok(text.includes('url(plinkor-asset://localhost/styles/img/a.png)'), text);
    assert.ok(text.includes('url("plinkor-asset://localhost/b.png")'), text);
    assert.ok(text.includes('url(data:image/png;base64,xx)'));
    assert.ok(text.includes('url(#m)'));
    assert.ok(text.includes('url(https://x.test/e.png)'));
  });

  test('top-level rules keep every character of the sheet', () => {
    const css = ' @import "x.css";\n.a { b: "{" }\n@media print { .c { d: e } }\n.tail';
    const rules = topLevelRules(css);
    assert.equal(rules.join(''), css);
    assert.deepEqual(rules.map((r) => r.trim().slice(0, 7)), ['@import', '.a { b:', '@media ', '.tail']);
  });

  test('every titled key has a fallback page of its own class', () => {
    for (const key of Object.keys(PROTOCOL_TITLES)) {
      assert.ok(fallbackMarkup(key).startsWith(`<div class="protocol-page protocol-${key}">`), key);
    }
    assert.ok(fallbackMarkup('toString').includes('protocol-unknown'));
  });

  // A screen reader lists a page's headings by level: each fallback page has
  // one top heading, and no heading stands more than a level below the one
  // before it. An aria-level counts over the tag.
  test('every fallback page has one top heading and skips no heading level', () => {
    const faults = [];
    for (const key of [...Object.keys(PROTOCOL_TITLES), 'unknown-key']) {
      const levels = [...fallbackMarkup(key).matchAll(/<h([1-6])\b([^>]*)>/g)].map(([, tag, attrs]) => Number(attrs.match(/aria-level="(\d)"/)?.[1] ?? tag));
      if (levels.filter((l) => l === 1).length !== 1) faults.push(`${key}: ${levels.filter((l) => l === 1).length} top headings`);
      levels.forEach((level, i) => {
        if (level > (i === 0 ? 0 : levels[i - 1]) + 1) faults.push(`${key}: level ${level} after ${i === 0 ? 'none' : levels[i - 1]}`);
      });
    }
    assert.deepEqual(faults, []);
  });
});
