// The built main page in headless Chromium with the fake of the shell's
// bridge: the address bar and its suggestions open cards, the protocol view
// shows native pages and the fallback pages, and the bottom bar switches views.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';

import { axeFindings } from '../../../support/axe_page.mjs';
import { checkCall } from '../page/command_table.mjs';
import { DB_BINARY } from '../page/db_support.mjs';
import { pageFixture, waitForLog } from '../page/page_support.mjs';
import { startFakeOrbital } from '../../../support/fake_zns_orbital.mjs';
import { eventually } from '../../../support/eventually.mjs';

function cardUrls(page) {
  return page.evaluate(() => [...window.ovexPage.app.cards.values()].map((c) => c.url));
}

// Polls for a state the page reaches on its own.
const until = (page, check, what) => eventually(check, what);

function viewClasses(page) {
  return page.evaluate(() => ({
    browser: document.getElementById('browser-view')?.className,
    protocol: document.getElementById('protocol-view')?.className,
  }));
}

const PROTOCOL_SHOWN = { browser: 'view-container hidden', protocol: 'view-container active' };
const BROWSER_SHOWN = { browser: 'view-container active', protocol: 'view-container hidden' };

// Answers get_protocol_content from a table in the page, on top of the fake
// bridge; every other message goes to the fake as before.
async function answerPages(page, pages) {
  await page.evaluate((table) => {
    const handler = window.webkit.messageHandlers.ovexIpc;
    const fake = handler.postMessage.bind(handler);
    window.webkit.messageHandlers.ovexIpc = {
      postMessage: async (message) => {
        if (message.cmd !== 'get_protocol_content') return fake(message);
        window.__calls.push(JSON.parse(JSON.stringify(message)));
        const html = table[message.args.protocol];
        return html === undefined ? { ok: false, error: `Unknown protocol: ${message.args.protocol}` } : { ok: true, value: html };
      },
    };
  }, pages);
}

// A built-in page as the native side serves it: its file with the shared
// style sheets put in, as the build embeds it.
const PAGES = join(dirname(fileURLToPath(import.meta.url)), '../../../../src/protocol/pages');
function nativePage(name) {
  return readFileSync(join(PAGES, `${name}.html`), 'utf8').replace(/@@style:([a-z_]+)@@/g, (_, sheet) =>
    readFileSync(join(PAGES, 'styles', `${sheet}.css`), 'utf8').replace(/\n$/, ''),
  );
}

function protocolCalls(page) {
  return page.evaluate(() => window.__calls.filter((c) => c.cmd === 'get_protocol_content').map((c) => c.args.protocol));
}

// A few pages at a time: each starts the whole page, and a dozen starting at
// once on a busy two-core machine outlast the wait for their start.
describe('navigation in the main page', { concurrency: 4 }, () => {
  const fixture = pageFixture({
    prepare(out) {
      // A page script from an address, to show that page scripts keep their order.
      writeFileSync(join(out, 'order-probe.js'), 'window.__order = (window.__order || []).concat("file");');
      // A linked sheet with the class names and document-wide rules a built-in page may have.
      writeFileSync(
        join(out, 'probe.css'),
        '* { letter-spacing: 3px } .sidebar { position: sticky; padding: 31px } @keyframes probe-spin { from { opacity: 0 } to { opacity: 1 } } .spin { animation: probe-spin 1s infinite }',
      );
    },
  });

  test('Enter in the address input opens a card by the address rules; a typed scheme moves the selector', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const cases = [
        ['https', 'example.z', 'httzs://example.z', 'https'],
        ['http', 'example.z', 'httz://example.z', 'http'],
        ['http', 'news.site', 'http://news.site', 'http'],
        ['httzs', 'ftp://host/file', 'ftp://host/file', 'httzs'],
        ['http', '  httzs://shop.z  ', 'httzs://shop.z', 'httzs'],
      ];
      for (const [selected, text, address, scheme] of cases) {
        const before = (await cardUrls(page)).length;
        await page.selectOption('#protocol-select', selected);
        await page.fill('#url-input', text);
        await page.press('#url-input', 'Enter');
        await until(page, async () => (await cardUrls(page)).length === before + 1, `card for ${text}`);
        assert.equal((await cardUrls(page)).at(-1), address, text);
        assert.equal(await page.inputValue('#protocol-select'), scheme, text);
        // The input keeps its text.
        assert.equal(await page.inputValue('#url-input'), text);
      }
      const before = (await cardUrls(page)).length;
      await page.fill('#url-input', '   ');
      await page.press('#url-input', 'Enter');
      await page.click('#new-tab-btn');
      await until(page, async () => (await cardUrls(page)).length === before + 1, 'new card');
      assert.deepEqual((await cardUrls(page)).slice(before), ['https://example.com']);
    });
  });

  // A card for an address that cannot load would never load and would count
  // as a visit; the address bar says what is wrong instead.
  test('text that makes no valid address makes no card and no visit; the address bar says it is invalid', async () => {
    await fixture.withPage({}, async ({ page }) => {
      await page.evaluate(() => {
        window.__visits = [];
        const repo = window.ovexPage.app.historyRepo;
        const add = repo.addVisit.bind(repo);
        repo.addVisit = (...args) => {
          window.__visits.push(args[0]);
          return add(...args);
        };
      });
      const shown = () =>
        page.evaluate(() => {
          const error = document.getElementById('address-error');
          return { hidden: error.hidden, text: error.textContent, title: error.title, invalid: document.getElementById('url-input').getAttribute('aria-invalid') };
        });
      const before = await cardUrls(page);
      for (const text of ['wexa://◬<2> r ⟓ r', 'https://example.com:99999', 'https://[::1']) {
        await page.fill('#url-input', text);
        await page.press('#url-input', 'Enter');
        assert.deepEqual(await shown(), { hidden: false, text: '⚠️ Invalid address', title: `Invalid address: ${text} is not a valid URL`, invalid: 'true' }, text);
        assert.deepEqual(await cardUrls(page), before, text);
      }
      // Changing the text takes the word back; the script in the path form
      // is an address and opens.
      await page.fill('#url-input', 'wexa:///◬<2> r ⟓ r');
      assert.equal((await shown()).hidden, true);
      await page.press('#url-input', 'Enter');
      await until(page, async () => (await cardUrls(page)).length === before.length + 1, 'the card of the valid address');
      assert.equal((await cardUrls(page)).at(-1), 'wexa:///◬<2> r ⟓ r');
      assert.deepEqual(await shown(), { hidden: true, text: '', title: '', invalid: null });
      assert.deepEqual(await page.evaluate(() => window.__visits), []);
    });
  });

  // The user sets the scheme once; what the rules chose for words or a name
  // must not become the scheme of the next address typed without one.
  test('words open the search their suggestion offers, and neither they nor a name change the next address', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const offeredSearch = (text) =>
        page.evaluate((t) => window.ovexPage.app.omnibox.generateSuggestions(t).find((s) => s.type === 'search')?.url, text);
      const steps = [
        // [selector chosen before, typed text, address opened (null: the offered search)]
        ['http', 'cheap shoes', null],
        [null, '127.0.0.1:8601/form.html', 'http://127.0.0.1:8601/form.html'],
        [null, 'example.z', 'httz://example.z'],
        [null, 'news.site', 'http://news.site'],
        ['https', 'shop.z', 'httzs://shop.z'],
        [null, 'docs.z', 'httzs://docs.z'],
        [null, 'weather', null],
        [null, 'news.site', 'https://news.site'],
      ];
      let selected = null;
      for (const [choose, text, address] of steps) {
        if (choose) {
          await page.selectOption('#protocol-select', choose);
          selected = choose;
        }
        const before = (await cardUrls(page)).length;
        await page.fill('#url-input', text);
        await page.press('#url-input', 'Enter');
        await until(page, async () => (await cardUrls(page)).length === before + 1, `card for ${text}`);
        const expected = address ?? (await offeredSearch(text));
        assert.ok(expected, `a search is offered for ${text}`);
        assert.equal((await cardUrls(page)).at(-1), expected, text);
        assert.equal(await page.inputValue('#protocol-select'), selected, text);
      }
    });
  });

  // The next free slot lies beyond the right edge of a window of usual size
  // after two cards; each card the user asks for is brought into view.
  test('a new card from the address bar or the new-card button is panned into view, in a large and a small window', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const inView = () =>
        page.evaluate(() => {
          const area = document.getElementById('content-area').getBoundingClientRect();
          const card = [...window.ovexPage.app.cards.values()].at(-1).getElement().getBoundingClientRect();
          return card.left >= area.left && card.top >= area.top && card.right <= area.right && card.bottom <= area.bottom;
        });
      for (const viewport of [{ width: 1200, height: 800 }, { width: 800, height: 600 }]) {
        await page.setViewportSize(viewport);
        for (let n = 0; n < 4; n += 1) {
          const before = (await cardUrls(page)).length;
          if (n % 2) {
            await page.click('#new-tab-btn');
          } else {
            await page.fill('#url-input', `site${n}.example`);
            await page.press('#url-input', 'Enter');
          }
          await until(page, async () => (await cardUrls(page)).length === before + 1, `card ${n}`);
          assert.equal(await inView(), true, `card ${n} in view at ${viewport.width}x${viewport.height}`);
        }
      }
    });
  });

  // The suggestion list's first line is what Enter then does, whether the
  // text is a shortcut, a keyword, words, or an address without a dot.
  test('Enter opens what the first suggestion says', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const google = (q) => `https://www.google.com/search?q=${encodeURIComponent(q)}`;
      const cases = [
        // [selector, typed text, first suggestion's title, card opened]
        ['https', 'p/otters', 'Search Plinkor: otters', 'plinkor://search?q=otters'],
        ['https', 'status', 'System Status', 'system://status'],
        ['https', 'weather', 'Search for "weather"', google('weather')],
        ['http', '[::1]:8631/page/6', 'Open http://[::1]:8631/page/6', 'http://[::1]:8631/page/6'],
        ['https', 'news.site', 'Open https://news.site', 'https://news.site'],
      ];
      for (const [selected, text, title, url] of cases) {
        await page.selectOption('#protocol-select', selected);
        await page.fill('#url-input', text);
        const first = await page.$eval('#omnibox-suggestions .suggestion-item', (item) => [
          item.querySelector('.suggestion-title').textContent,
          item.classList.contains('suggestion-enter'),
          item.querySelector('.suggestion-key')?.textContent,
        ]);
        assert.deepEqual(first, [title, true, '↵ Enter'], text);
        const before = (await cardUrls(page)).length;
        await page.press('#url-input', 'Enter');
        await until(page, async () => (await cardUrls(page)).length === before + 1, `card for ${text}`);
        assert.equal((await cardUrls(page)).at(-1), url, text);
      }
    });
  });

  test('suggestions show as text, open through the address rules and close', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const items = () => page.$$eval('#omnibox-suggestions .suggestion-item', (list) => list.map((i) => i.querySelector('.suggestion-title').textContent));
      await page.click('#url-input');
      await page.keyboard.type('p/hello world');
      assert.deepEqual(await items(), [
        'Search Plinkor: hello world',
        'Extract patterns from "p/hello world"',
        'Search for "p/hello world"',
      ]);
      assert.equal(await page.isVisible('#omnibox-suggestions'), true);
      const before = (await cardUrls(page)).length;
      await page.click('#omnibox-suggestions .suggestion-item >> nth=0');
      await until(page, async () => (await cardUrls(page)).length === before + 1, 'card from suggestion');
      assert.equal((await cardUrls(page)).at(-1), 'plinkor://search?q=hello%20world');
      assert.equal(await page.inputValue('#url-input'), 'plinkor://search?q=hello%20world');
      assert.equal(await page.isVisible('#omnibox-suggestions'), false);

      // Markup typed into the input stays text.
      await page.fill('#url-input', '');
      await page.keyboard.type('<img src=x onerror="window.__hit=1">');
      assert.equal((await items())[0], 'Extract patterns from "<img src=x onerror="window.__hit=1">"');
      assert.equal(await page.$$eval('#omnibox-suggestions img', (l) => l.length), 0);
      await page.keyboard.press('Escape');
      assert.equal(await page.isVisible('#omnibox-suggestions'), false);

      await page.keyboard.type('ab');
      assert.equal(await page.isVisible('#omnibox-suggestions'), true);
      await page.mouse.click(600, 500);
      assert.equal(await page.isVisible('#omnibox-suggestions'), false);
      assert.equal(await page.evaluate(() => window.__hit), undefined);
    });
  });

  test('the arrow keys choose a suggestion, which a screen reader follows, and Enter opens it', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const state = () =>
        page.evaluate(() => {
          const input = document.getElementById('url-input');
          const active = document.getElementById(input.getAttribute('aria-activedescendant') ?? '');
          return {
            expanded: input.getAttribute('aria-expanded'),
            active: active?.getAttribute('role') === 'option' && active.getAttribute('aria-selected') === 'true' ? active.querySelector('.suggestion-title').textContent : null,
          };
        });
      await page.focus('#url-input');
      await page.keyboard.type('p/hello world');
      assert.deepEqual(await state(), { expanded: 'true', active: null });
      await page.keyboard.press('ArrowDown');
      assert.deepEqual(await state(), { expanded: 'true', active: 'Search Plinkor: hello world' });
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      assert.deepEqual(await state(), { expanded: 'true', active: 'Search Plinkor: hello world' }, 'round to the first');
      await page.keyboard.press('ArrowUp');
      assert.deepEqual(await state(), { expanded: 'true', active: 'Search for "p/hello world"' });
      const before = (await cardUrls(page)).length;
      await page.keyboard.press('Enter');
      await until(page, async () => (await cardUrls(page)).length === before + 1, 'card from the chosen suggestion');
      assert.match((await cardUrls(page)).at(-1), /hello/);
      assert.notEqual((await cardUrls(page)).at(-1), 'plinkor://search?q=hello%20world');
      assert.equal((await cardUrls(page)).length, before + 1, 'one card, not one for the typed text too');
      assert.deepEqual(await state(), { expanded: 'false', active: null });
    });
  });

  test('without the native page the community fallback shows, starts the community script and is rate limited', async () => {
    await fixture.withPage({}, async ({ page, logs }) => {
      // Two presses well inside the half second.
      await page.evaluate(() => {
        document.getElementById('plinkor-btn').click();
        document.getElementById('plinkor-btn').click();
      });
      await until(page, async () => (await viewClasses(page)).protocol === 'view-container active', 'protocol view');
      assert.deepEqual(await viewClasses(page), PROTOCOL_SHOWN);
      assert.deepEqual(await protocolCalls(page), ['plinkor']);
      assert.equal(logs.filter((l) => l === '[Protocol Loader] Rate limited: plinkor').length, 1);
      assert.ok(logs.includes('[Wexa Canvas] Loading protocol: plinkor'));
      assert.equal(await page.textContent('.titlebar-title'), 'Plinkor - Decentralized Social Network');
      for (const id of ['feed-container', 'search-input', 'create-post-btn', 'user-communities', 'trending-communities', 'stat-neurons', 'modal-container']) {
        assert.ok(await page.$(`#protocol-view #${id}`), id);
      }
      assert.deepEqual(
        await page.$$eval('#protocol-view .algo-btn', (l) => l.map((b) => b.dataset.algo)),
        ['hot', 'new', 'top', 'neural', 'resonance'],
      );
      assert.deepEqual(
        await page.$$eval('#protocol-view link[rel=stylesheet]', (l) => l.map((e) => e.getAttribute('href'))),
        [
          './plinkor/styles/main.css',
          './plinkor/styles/components.css',
          './plinkor/styles/neural.css',
          './plinkor/styles/peers.css',
          './plinkor/styles/distributed-network.css',
        ],
      );
      // The test build carries no community page, so its script reports the failure.
      await waitForLog(page, logs, '[Plinkor] Failed to initialize:');
      assert.ok(logs.some((l) => l.startsWith('[Protocol Loader] Native command unavailable')));
      for (const message of await page.evaluate(() => window.__calls)) {
        if (message.kind !== 'shell') assert.equal(checkCall(message.cmd, message.args), null);
      }
    });
  });

  // The main window shows its own copy of the community page when the native
  // side cannot deliver it; a screen reader must meet the same page there.
  test('the community fallback carries the landmarks, names and heading levels of the community page itself', async () => {
    await fixture.withPage({}, async ({ page }) => {
      await page.click('#plinkor-btn');
      await until(page, async () => (await viewClasses(page)).protocol === 'view-container active', 'protocol view');
      const own = readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../../../web/plinkor/index.html'), 'utf8');
      const [fallback, original] = await page.evaluate((html) => {
        // Each element that assistive technology treats apart, by its id, its
        // feed order or its text, with what says its role, name and level.
        const marks = (root) =>
          Object.fromEntries(
            [...root.querySelectorAll('nav, aside, main, h1, h2, h3, h4, h5, h6, button, input, [role], [aria-label], [aria-level], [aria-hidden]')].map((e) => [
              e.id || (e.dataset.algo && `algo:${e.dataset.algo}`) || `${e.tagName.toLowerCase()}:${e.textContent.trim()}`,
              ['role', 'aria-label', 'aria-level', 'aria-hidden'].map((a) => `${a}=${e.getAttribute(a)}`).concat(e.tagName.toLowerCase()).join(' '),
            ]),
          );
        const parsed = new DOMParser().parseFromString(html, 'text/html');
        return [marks(document.querySelector('#protocol-view #app')), marks(parsed.getElementById('app'))];
      }, own);
      const differ = Object.keys(original)
        .filter((key) => Object.hasOwn(fallback, key) && fallback[key] !== original[key])
        .map((key) => `${key}: ${fallback[key]} where the page has ${original[key]}`);
      assert.deepEqual(differ, []);
      const landmarks = (marks) => Object.values(marks).filter((m) => / (nav|aside|main)$/.test(m)).sort();
      assert.deepEqual(landmarks(fallback), landmarks(original), 'the same landmarks');
      // One main region and one top heading reach assistive technology: the
      // canvas, out of the view, is out of the tree.
      const exposed = await page.evaluate(() => {
        const reached = (e) => !e.closest('[inert], [aria-hidden="true"], [hidden]');
        return {
          main: [...document.querySelectorAll('main, [role="main"]')].filter(reached).length,
          h1: [...document.querySelectorAll('h1, [aria-level="1"]')].filter(reached).map((h) => h.textContent.trim()),
        };
      });
      assert.deepEqual(exposed, { main: 1, h1: ['Plinkor'] });
      assert.deepEqual(await axeFindings(page, { scope: '#protocol-view' }), []);
    });
  });

  test('a native page: its scripts run once and in order, its styles stay inside the view', async () => {
    await fixture.withPage({}, async ({ page, logs }) => {
      const markup = `<!DOCTYPE html><html><head><title>Lattice</title>
<style>:root{--probe:rgb(4, 5, 6)} body{font-family:monospace;background:rgb(1, 2, 3)} h1{color:rgb(9, 8, 7)} .modal-overlay{background:rgb(7, 7, 7)} .modal-overlay b{color:var(--probe)}</style>
<link rel="stylesheet" href="/probe.css"></head>
<body><h1 id="native-heading">Lattice Web</h1><aside class="sidebar" id="page-sidebar"><div class="spin" id="spinner">.</div></aside>
<script src="/order-probe.js"></script>
<script data-probe="yes">window.__order = (window.__order || []).concat("inline"); window.__ran = (window.__ran || 0) + 1;</script>
</body></html>`;
      await answerPages(page, { lattice: markup, synaptra: '<p id="other">other</p>' });
      const bodyFont = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
      // What the address bar holds before the page; it is out of reach while the page is shown.
      await page.fill('#url-input', 'typed.example');
      await page.click('#lattice-btn');
      await until(page, async () => (await viewClasses(page)).protocol === 'view-container active', 'protocol view');
      await until(page, () => page.evaluate(() => window.__ran === 1), 'inline script');
      assert.deepEqual(await page.evaluate(() => window.__order), ['file', 'inline']);
      assert.equal(await page.$eval('#protocol-view script[data-probe]', (s) => s.dataset.probe), 'yes');
      assert.equal(await page.textContent('.titlebar-title'), 'Lattice Web - Lattice Computing & Security');
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).fontFamily), bodyFont);
      assert.equal(await page.$eval('#protocol-view', (e) => getComputedStyle(e).backgroundColor), 'rgb(1, 2, 3)');
      assert.equal(await page.$eval('#native-heading', (e) => getComputedStyle(e).color), 'rgb(9, 8, 7)');
      assert.notEqual(await page.$eval('.sidebar-panel h3', (e) => getComputedStyle(e).color), 'rgb(9, 8, 7)');
      // The linked sheet reached the page's own elements and nothing else.
      assert.equal(await page.$eval('#page-sidebar', (e) => getComputedStyle(e).paddingTop), '31px');
      assert.equal(await page.$eval('#spinner', (e) => getComputedStyle(e).letterSpacing), '3px');
      assert.equal(await page.$eval('#spinner', (e) => e.getAnimations().map((a) => a.animationName).join()), 'probe-spin');
      assert.equal(await page.$eval('#oxmir-sidebar', (e) => getComputedStyle(e).position), 'fixed');
      assert.equal(await page.$eval('#url-input', (e) => getComputedStyle(e).letterSpacing), 'normal');
      assert.equal(await page.$$eval('#protocol-view link[rel=stylesheet]', (l) => l.length), 0);
      // A dialog the page puts straight into the body gets the page's look,
      // custom properties included; the interface's own body children do not.
      await page.evaluate(() => {
        const overlay = document.createElement('div');
        overlay.className = 'modal-overlay';
        overlay.id = 'probe-dialog';
        overlay.innerHTML = '<b id="probe-dialog-text">x</b>';
        document.body.append(overlay);
      });
      assert.equal(await page.$eval('#probe-dialog', (e) => getComputedStyle(e).backgroundColor), 'rgb(7, 7, 7)');
      assert.equal(await page.$eval('#probe-dialog-text', (e) => getComputedStyle(e).color), 'rgb(4, 5, 6)');
      assert.equal(await page.$eval('#probe-dialog-text', (e) => getComputedStyle(e).letterSpacing), '3px');
      assert.notEqual(await page.$eval('.titlebar-title', (e) => getComputedStyle(e).letterSpacing), '3px');
      await page.evaluate(() => document.getElementById('probe-dialog').remove());

      // Back on the canvas the title bar is the browser's again, and the
      // address bar holds what it held before; the next page replaces the content.
      await page.evaluate(() => window.ovexPage.app.views.showCanvas());
      await until(page, async () => (await viewClasses(page)).browser === 'view-container active', 'browser view');
      assert.deepEqual(await viewClasses(page), BROWSER_SHOWN);
      assert.equal(await page.textContent('.titlebar-title'), 'Ovex Browser');
      assert.equal(await page.inputValue('#url-input'), 'typed.example');
      assert.ok(logs.includes('[Wexa Canvas] Returning to browser (Vivi)'));
      await page.evaluate(() => window.ovexPage.app.views.show('synaptra'));
      await until(page, async () => (await page.$('#protocol-view #other')) !== null, 'second page');
      assert.equal(await page.$('#native-heading'), null);
      assert.equal(await page.evaluate(() => window.__ran), 1);
      assert.equal(await page.textContent('.titlebar-title'), 'Synaptra - P2P Network');
      // A key the native side refuses shows its own fallback page.
      await page.evaluate(() => window.ovexPage.app.views.show('internal'));
      await until(page, async () => (await page.$('#protocol-view .protocol-internal')) !== null, 'internal fallback');
      assert.equal(await page.textContent('#protocol-view .protocol-internal h1'), 'Internal Resource');
      assert.deepEqual(await protocolCalls(page), ['lattice', 'synaptra', 'internal']);
    });
  });

  test('a page visited again from the same markup comes back as its scripts left it', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const counter = `<div id="counter">0</div><script type="module">
window.__runs = (window.__runs || 0) + 1;
document.getElementById('counter').textContent = String(window.__runs);
</script>`;
      await answerPages(page, { oxmir: counter, system: '<p id="status-page">status</p>' });
      const visit = async (key, selector) => {
        await page.evaluate((k) => {
          // The half-second guard is not what this test is about.
          window.ovexPage.app.protocolLoader.LOAD_COOLDOWN = 0;
          window.ovexPage.app.views.show(k);
        }, key);
        await until(page, async () => (await page.$(`#protocol-view ${selector}`)) !== null, key);
      };
      await visit('oxmir', '#counter');
      await until(page, async () => (await page.textContent('#counter')) === '1', 'module ran');
      await page.evaluate(() => document.getElementById('counter').classList.add('touched'));
      await visit('system', '#status-page');
      await visit('oxmir', '#counter.touched');
      assert.equal(await page.textContent('#counter'), '1');
      assert.equal(await page.evaluate(() => window.__runs), 1);
      // By way of the canvas the page stays in the view, set aside, and is
      // the same page when it is shown again.
      await page.evaluate(() => window.ovexPage.app.views.showCanvas());
      await until(page, async () => (await viewClasses(page)).browser === 'view-container active', 'the canvas');
      await visit('oxmir', '#counter.touched');
      assert.equal(await page.evaluate(() => window.__runs), 1);
      assert.equal(await page.textContent('.titlebar-title'), 'OXMIR - Optimization Engine');
      // New markup is a new page, made afresh.
      await answerPages(page, { oxmir: counter.replace('>0<', '>zero<'), system: '<p id="status-page">status</p>' });
      await visit('system', '#status-page');
      await visit('oxmir', '#counter:not(.touched)');
      await until(page, async () => (await page.textContent('#counter')) === '2', 'module of the new markup ran');
    });
  });

  test('the bottom bar follows the pointer and switches between the canvas and the pages', async () => {
    await fixture.withPage({}, async ({ page, logs }) => {
      const navClass = () => page.$eval('#bottom-nav', (e) => e.className);
      const hiddenButtons = () => page.$$eval('#bottom-nav .nav-btn.nav-hidden', (l) => l.map((b) => b.dataset.protocol));
      assert.deepEqual(
        await page.$$eval('#bottom-nav .nav-btn', (l) => l.map((b) => [b.id, b.textContent])),
        [
          ['bottom-nav-vivi', 'Vivi'],
          ['bottom-nav-plinkor', 'Plinkor'],
          ['bottom-nav-oxmir', 'OXMIR'],
          ['bottom-nav-synaptra', 'Synaptra'],
          ['bottom-nav-lattice', 'Lattice'],
          ['bottom-nav-zdomain', 'Z Web'],
          ['bottom-nav-dunmarsh', 'Dunmarsh'],
        ],
      );
      assert.equal(await navClass(), 'bottom-nav hidden');
      assert.deepEqual(await hiddenButtons(), ['vivi']);
      // Between 50 and 100 px from the bottom nothing changes.
      await page.mouse.move(300, 800 - 40);
      assert.equal(await navClass(), 'bottom-nav visible');
      await page.mouse.move(300, 800 - 80);
      assert.equal(await navClass(), 'bottom-nav visible');
      await page.mouse.move(300, 800 - 150);
      assert.equal(await navClass(), 'bottom-nav hidden');
      await page.mouse.move(300, 800 - 80);
      assert.equal(await navClass(), 'bottom-nav hidden');

      await page.mouse.move(300, 800 - 10);
      await page.click('#bottom-nav-oxmir');
      await until(page, async () => (await viewClasses(page)).protocol === 'view-container active', 'protocol view');
      assert.equal(await page.textContent('.titlebar-title'), 'OXMIR - Optimization Engine');
      assert.equal(await page.textContent('#protocol-view .protocol-oxmir h1'), '🔮 Ovex OXMIR');
      assert.deepEqual(await hiddenButtons(), ['plinkor', 'oxmir', 'synaptra', 'lattice', 'zdomain', 'dunmarsh']);
      assert.deepEqual(await page.$$eval('#bottom-nav .active', (l) => l.map((b) => b.id)), ['bottom-nav-oxmir']);
      assert.equal(await page.evaluate(() => window.ovexPage.app.views.currentView), 'oxmir');
      // The bar narrowed under the pointer, which left it: it slides away once
      // its leave delay has run. Bring it back and rest the pointer on Vivi;
      // entering the bar cancels a hide still pending.
      await until(
        page,
        async () => {
          await page.mouse.move(300, 800 - 5);
          await page.mouse.move(300, 800 - 10);
          try {
            await page.hover('#bottom-nav-vivi', { timeout: 2000 });
          } catch {
            return false;
          }
          return page.$eval('#bottom-nav-vivi', (button) => button.matches(':hover'));
        },
        'the pointer resting on Vivi in the bar',
      );
      await page.click('#bottom-nav-vivi');
      await until(page, async () => (await viewClasses(page)).browser === 'view-container active', 'browser view');
      assert.equal(await page.evaluate(() => window.ovexPage.app.views.currentView), 'browser');
      assert.deepEqual(await hiddenButtons(), ['vivi']);
      assert.equal(await page.textContent('.titlebar-title'), 'Ovex Browser');
      assert.ok(logs.includes('[Wexa Canvas] Loading protocol: oxmir'));
    });
  });

  // The keyboard alone: the canvas behind a built-in page is out of reach,
  // and back on the canvas the focus is on a control, not the page's body.
  test('a built-in page takes the canvas out of the Tab order and the accessibility tree', async () => {
    await fixture.withPage({}, async ({ page }) => {
      await page.focus('#bottom-nav-oxmir');
      await page.keyboard.press('Enter');
      await until(page, async () => (await viewClasses(page)).protocol === 'view-container active', 'protocol view');
      const stops = [];
      for (let i = 0; i < 40; i += 1) {
        await page.keyboard.press('Tab');
        stops.push(await page.evaluate(() => (document.getElementById('browser-view').contains(document.activeElement) ? document.activeElement.outerHTML.slice(0, 80) : null)));
      }
      assert.deepEqual(stops.filter(Boolean), [], 'Tab stops on the canvas behind the page');
      // The tree the browser hands to assistive technology.
      const cdp = await page.context().newCDPSession(page);
      const { nodes } = await cdp.send('Accessibility.getFullAXTree');
      const buttons = nodes.filter((n) => !n.ignored && n.role?.value === 'button').map((n) => n.name?.value);
      for (const canvasButton of ['Settings', 'OXMIR Quick Actions']) assert.ok(!buttons.includes(canvasButton), `${canvasButton} in the tree: ${buttons}`);

      await page.focus('#bottom-nav-vivi');
      await page.keyboard.press('Enter');
      await until(page, async () => (await viewClasses(page)).browser === 'view-container active', 'browser view');
      const focused = () => page.evaluate(() => [document.activeElement?.id, document.activeElement?.getClientRects().length > 0]);
      assert.deepEqual(await focused(), ['bottom-nav-plinkor', true], 'the focus after the Vivi button hid itself');
      await page.keyboard.press('Enter');
      await until(page, async () => (await viewClasses(page)).protocol === 'view-container active', 'the community page');
      assert.deepEqual(await focused(), ['bottom-nav-vivi', true], 'the focus after the community button hid itself');

      // A page opened from the address bar, whose buttons go out of reach
      // with the canvas: the focus goes with the user into the page.
      await page.focus('#bottom-nav-vivi');
      await page.keyboard.press('Enter');
      await until(page, async () => (await viewClasses(page)).browser === 'view-container active', 'the canvas again');
      await page.focus('#lattice-btn');
      await page.keyboard.press('Enter');
      await until(page, async () => (await viewClasses(page)).protocol === 'view-container active', 'the page of the address bar button');
      const inPage = () => page.evaluate(() => document.getElementById('protocol-view').contains(document.activeElement));
      assert.equal(await inPage(), true, `the focus in the page, not on ${await page.evaluate(() => document.activeElement?.tagName)}`);
    });
  });

  test('focused card windows step aside while a page covers the canvas', async () => {
    await fixture.withPage({}, async ({ page }) => {
      const [first] = await page.evaluate(() => [...window.ovexPage.app.cards.keys()]);
      const box = await page.locator(`#card-${first}`).boundingBox();
      await page.mouse.click(box.x + 100, box.y + 150);
      await until(page, () => page.evaluate((id) => window.__windows.get(id)?.visible === true, first), 'card window');
      await page.click('#plinkor-btn');
      await until(page, () => page.evaluate((id) => window.__windows.get(id).visible === false, first), 'hidden window');
      await page.evaluate(() => window.ovexPage.app.views.showCanvas());
      await until(page, () => page.evaluate((id) => window.__windows.get(id).visible === true, first), 'shown again');
      // The suggestions list, too, would be hidden behind the card window.
      await page.click('#url-input');
      await page.keyboard.type('mesh');
      await until(page, () => page.evaluate((id) => window.__windows.get(id).visible === false, first), 'hidden for the list');
      await page.keyboard.type(' status');
      await page.keyboard.press('Escape');
      await until(page, () => page.evaluate((id) => window.__windows.get(id).visible === true, first), 'back after the list');
      const visibility = await page.evaluate((id) =>
        window.__calls.filter((c) => c.cmd === 'set_card_webview_visibility' && c.args.cardId === id).map((c) => c.args.visible), first);
      assert.deepEqual(visibility, [false, true, false, true]);
    });
  });

  test('the name-system fallback: views, availability from an orbital, a link opening as a card', async () => {
    const orbital = await startFakeOrbital();
    orbital.answerCheck('garden.z', { available: true, tier: 'Gold' });
    orbital.answerCheck('taken.z', { available: false });
    try {
      await fixture.withPage({}, async ({ page, logs }) => {
        await page.evaluate((base) => {
          window.ovexPage.app.components.zResolver.orbitals = [base];
        }, orbital.base);
        await page.evaluate(() => window.ovexPage.app.views.show('zdomain'));
        await until(page, async () => (await viewClasses(page)).protocol === 'view-container active', 'protocol view');
        assert.equal(await page.textContent('.titlebar-title'), 'Z Web - Lattice Name System');
        assert.equal(await page.isVisible('#zview-portal'), true);
        assert.equal(await page.isVisible('#zview-manager'), false);
        await page.click('.znav-btn[data-zview="manager"]');
        assert.equal(await page.isVisible('#zview-portal'), false);
        assert.equal(await page.isVisible('#zview-manager'), true);
        assert.deepEqual(await page.$$eval('.znav-btn.active', (l) => l.map((b) => b.dataset.zview)), ['manager']);
        // With the database down the manager has no domains.
        await until(page, async () => (await page.$('.zns-empty')) !== null, 'empty domain list');
        assert.equal(await page.textContent('.zns-empty'), 'No .z domains owned. Register one to start!');

        await page.fill('#domain-search-input', ' garden ');
        await page.click('#check-availability-btn');
        await until(page, async () => (await page.textContent('#registration-status')).includes('available'), 'answer');
        assert.equal(await page.textContent('#registration-status'), 'garden.z is available! (Tier: Gold)');
        assert.equal(await page.$eval('#registration-status', (e) => e.className), 'status-msg visible success');
        await page.fill('#domain-search-input', 'taken.z');
        await page.click('#check-availability-btn');
        await until(page, async () => (await page.textContent('#registration-status')).includes('registered'), 'taken');
        assert.equal(await page.textContent('#registration-status'), 'taken.z is already registered.');
        // With the service down the name is neither offered nor called taken.
        orbital.setDown(true);
        await page.fill('#domain-search-input', 'free.z');
        await page.click('#check-availability-btn');
        await until(page, async () => (await page.textContent('#registration-status')).includes('Could not'), 'down');
        assert.equal(await page.textContent('#registration-status'), 'Could not check free.z: no name service answered.');
        assert.equal(await page.$eval('#registration-status', (e) => e.className), 'status-msg visible error');
        assert.deepEqual(
          orbital.requests.map((r) => r.path),
          ['/wp-json/zns/v1/check/garden.z', '/wp-json/zns/v1/check/taken.z', '/wp-json/zns/v1/check/free.z'],
        );

        // Browse opens a card and brings the canvas back.
        await page.click('.znav-btn[data-zview="portal"]');
        const before = (await cardUrls(page)).length;
        await page.fill('#z-address-input', 'example.z');
        await page.click('#z-go-btn');
        await until(page, async () => (await cardUrls(page)).length === before + 1, 'card from Browse');
        assert.equal((await cardUrls(page)).at(-1), 'http://example.z');
        await until(page, async () => (await viewClasses(page)).browser === 'view-container active', 'browser view');
        assert.equal(await page.evaluate(() => window.location.pathname), '/index.html');

        // Each visit makes a fresh domain manager.
        const first = await page.evaluate(() => window.ovexPage.app.protocolLoader.znsManager);
        await page.evaluate(() => {
          window.__firstManager = window.ovexPage.app.protocolLoader.znsManager;
          window.ovexPage.app.views.show('zdomain');
        });
        await until(page, () => page.evaluate(() => window.ovexPage.app.protocolLoader.znsManager !== window.__firstManager), 'new manager');
        assert.ok(first);
        assert.ok(!logs.some((l) => l.startsWith('pageerror')), logs.join('\n'));
      });
    } finally {
      await orbital.close();
    }
  });

  test('the native Z Web page holds the domain manager; a registration is recorded on this machine only', { skip: !existsSync(DB_BINARY) && 'no ovex-db' }, async () => {
    await fixture.withPage({ database: true, storage: { ovex_migrated: 'true' } }, async ({ page, logs }) => {
      const dialogs = [];
      const answers = ['  workspace ', 'workspace.z'];
      page.on('dialog', async (dialog) => {
        dialogs.push([dialog.type(), dialog.message()]);
        if (dialog.type() === 'prompt') await dialog.accept(answers.shift());
        else await dialog.accept();
      });
      await answerPages(page, { zdomain: nativePage('zdomain_welcome') });
      await page.evaluate(() => window.ovexPage.app.views.show('zdomain'));
      await until(page, async () => (await page.$('#zns-manager-container .zns-empty')) !== null, 'the manager in the native page');
      assert.equal(await page.$('#protocol-view .protocol-zdomain'), null, 'the native page, not the fallback');
      assert.equal(await page.textContent('#protocol-view h1'), 'Lattice Domain Registry');
      assert.equal(await page.isVisible('#register-domain-btn'), true);
      await page.click('#register-domain-btn');
      await until(page, async () => (await page.$$('.zns-domain-card')).length === 1, `listed domain\n${logs.join('\n')}`);
      const card = await page.$eval('.zns-domain-card', (c) => ({
        name: c.querySelector('.zns-domain-name').textContent,
        badge: c.querySelector('.zns-badge').textContent,
        orbital: c.querySelector('.zns-orbital').textContent,
        expiry: c.querySelector('.zns-expiry').textContent,
        buttons: [...c.querySelectorAll('button')].map((b) => b.textContent),
      }));
      const nextYear = await page.evaluate(() => new Date(Date.now() + 365 * 86400000).toLocaleDateString());
      assert.deepEqual(card, { name: 'workspace.z', badge: 'Active', orbital: 'archive2', expiry: nextYear, buttons: ['Visit', 'Manage'] });
      // The same name again is refused by the collection's unique index.
      await page.click('#register-domain-btn');
      await until(page, () => dialogs.length === 4, 'second registration');
      assert.deepEqual(dialogs, [
        ['prompt', 'Enter the .z domain name you wish to register:'],
        ['alert', 'workspace.z is recorded on this machine only: no name service has confirmed the registration.'],
        ['prompt', 'Enter the .z domain name you wish to register:'],
        ['alert', 'Registration failed. Domain may already be taken.'],
      ]);
      assert.equal((await page.$$('.zns-domain-card')).length, 1);
      assert.equal(logs.filter((l) => l === '[ZNS] Opening registration workflow').length, 2);

      // Visit opens the domain as a card on the canvas.
      await page.click('.zns-visit');
      await until(page, async () => (await cardUrls(page)).includes('http://workspace.z'), 'visited');
      await until(page, async () => (await viewClasses(page)).browser === 'view-container active', 'browser view');
    });
  });
});
