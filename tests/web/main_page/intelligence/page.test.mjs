// The intelligence panel in the built main page, in headless Chromium with a
// fake of the shell's bridge: the modules it draws, a card's pattern reaching
// the panel, flows run from the editor, and breeding patterns.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { checkCall } from '../page/command_table.mjs';
import { pageFixture, waitForLog } from '../page/page_support.mjs';
import { caughtUp, eventually } from '../../../support/eventually.mjs';

async function text(page, id) {
  return page.$eval(`#${id}`, (e) => e.textContent);
}

async function patternItems(page) {
  return page.$$eval('#pattern-items .oxmir-pattern-item', (items) =>
    items.map((i) => ({
      kind: i.querySelector('.oxmir-pattern-kind').textContent,
      id: i.querySelector('.oxmir-pattern-id').textContent,
    })),
  );
}

async function extractFromCard(page, index) {
  await page.locator('.wexa-card').nth(index).locator('button[title="Extract Oxmir Pattern"]').click();
}

describe('the intelligence panel', { concurrency: true }, () => {
  const fixture = pageFixture();

  test('start-up builds the engine and draws every module once', async () => {
    await fixture.withPage({}, async ({ context, page, logs }) => {
      const order = [
        '🔮 Oxmir Engine Created',
        '🔍 Pattern Extractor Initialized',
        '⚡ ACL Interpreter Initialized',
        '✅ Oxmir Engine Online',
        '✅ Oxmir UI Suite Ready.',
        '[Wexa Canvas] 🧠 Oxmir Intelligence suite initialized',
      ];
      const at = order.map((line) => logs.indexOf(line));
      assert.ok(at.every((i, n) => i >= 0 && (n === 0 || i > at[n - 1])), `${at}\n${logs.join('\n')}`);
      assert.ok(!logs.some((l) => l.startsWith('pageerror')), logs.join('\n'));

      assert.equal(await page.$$eval('#oxmir-premium-styles', (e) => e.length), 1);
      const headings = await page.$$eval('#panel-oxmir .oxmir-module-title', (e) => e.map((x) => x.textContent));
      assert.deepEqual(headings, [
        'GENETIC NEURAL SYSTEM',
        'GLOBAL NEURAL MESH',
        'MODEL FORGE',
        'PATTERN INTELLIGENCE',
        'NODE INTELLIGENCE',
        'FLOW BUILDER (ACL)',
      ]);
      assert.equal(await text(page, 'oxmir-neuron-count'), '1000');
      assert.equal(await text(page, 'oxmir-active-count'), '0');
      assert.equal(await text(page, 'pattern-items'), 'Awaiting resonance...');
      assert.equal(await page.$eval('#node-context-module', (e) => e.hidden), true);
      assert.equal(await page.$eval('#acl-input', (e) => e.placeholder), '⬡⬢ brain 3');
      assert.equal(await page.$eval('#acl-output', (e) => e.hidden), true);
      assert.equal(await text(page, 'run-acl-btn'), 'EXECUTE LOGIC');
      assert.equal(await page.$eval('#panel-oxmir button:disabled', (e) => e.textContent), 'OPEN FORGE STUDIO');
      // Nothing measures a compute allocation: its row says so, its bar is empty.
      assert.deepEqual(
        await page.$eval('#panel-oxmir .oxmir-bar', (bar) => [bar.previousElementSibling.textContent, bar.firstChild.style.width]),
        ['Compute Allocation:not measured', '0%'],
      );
      assert.equal(await page.$eval('#stdp-graph', (e) => e.getAttribute('viewBox')), '0 0 240 100');
      // With no active neurons the graph has ten dots.
      assert.equal(await page.$$eval('#stdp-graph circle', (e) => e.length), 10);
      // The mesh module shows the mesh the status bar measured: here the
      // native side answers no mesh command, so no peers and no relay.
      const mesh = await page.evaluate(() =>
        ['oxmir-peer-count', 'active-peers-count', 'oxmir-throughput', 'oxmir-relay-line'].map((id) => document.getElementById(id).textContent),
      );
      assert.deepEqual(mesh, ['0', '0', '0.0', 'P2P RELAY OFFLINE']);
    });
  });

  test("a card's pattern lights neurons, opens the panel on the card and joins the list", async () => {
    await fixture.withPage({}, async ({ context, page, logs }) => {
      assert.equal(await page.$eval('#oxmir-sidebar', (s) => s.classList.contains('collapsed')), true);
      await extractFromCard(page, 0);
      await waitForLog(page, logs, '[WebsiteCard] Pattern extracted:');
      assert.equal(await page.$eval('#oxmir-sidebar', (s) => s.className), 'sidebar visible');
      assert.equal(await page.$eval('#panel-oxmir', (p) => p.classList.contains('active')), true);
      const card = await page.$eval('.wexa-card', (c) => c.dataset.cardId);
      assert.equal(await page.$eval('#node-context-module', (e) => e.hidden), false);
      assert.equal(await text(page, 'ctx-node-title'), 'Portal');
      assert.equal(await text(page, 'ctx-node-url'), 'zdomain://portal');
      assert.equal(await text(page, 'ctx-node-status'), `Pattern [${card.slice(0, 8)}] Active`);
      // The broadcast is logged just before the deferral, so once the one has
      // reached the test the other has too.
      await waitForLog(page, logs, 'P2P Broadcast deferred: Mesh initializing');
      assert.ok(logs.some((l) => l.startsWith('📡 P2P: Broadcasting pattern pattern_')));

      // The next heartbeat shows the 50 lit neurons and the stored pattern.
      await eventually(async () => (await text(page, 'oxmir-active-count')) === '50', 'active count');
      assert.equal(await text(page, 'oxmir-patterns-count'), '1');
      const items = await eventually(async () => (await patternItems(page)).length === 1 && patternItems(page), 'list');
      assert.equal(items[0].kind, 'DIRECT');
      assert.match(items[0].id, /^pattern_\d{8}\.\.\.$/);
      assert.equal(await page.$$eval('#stdp-graph circle', (e) => e.length), 17);

      // Every call fits the command table: nothing asks for a command the program lacks.
      for (const message of await page.evaluate(() => window.__calls)) {
        if (message.kind === 'shell') continue;
        assert.equal(checkCall(message.cmd, message.args), null);
      }
    });
  });

  // Each run says in the panel what came of it; errors name characters
  // whole. The example the editor offers is one that runs.
  test('the panel shows each run\'s result or error, and the offered example runs', async () => {
    await fixture.withPage({ viewport: { width: 1200, height: 1000 } }, async ({ page, logs }) => {
      await page.evaluate(() => document.getElementById('oxmir-sidebar').classList.replace('collapsed', 'visible'));
      const example = await page.$eval('#acl-input', (e) => e.placeholder);
      const cases = [
        [example, 'result', '🏁 Result: {"type":"Network","id":"brain"}', 'result'],
        ['⊢⌒ if 1 { y := 2', 'error', '❌ Error: Expected } but got EOF', 'unclosed'],
        ['😀', 'error', '❌ Error: Unexpected character: 😀 at 1:1', null],
        ['x := 5\n  🧠 x', 'error', '❌ Error: Unexpected character: 🧠 at 2:3', 'emoji'],
        ['⊢⌒ f ( a ) { 1 }', 'result', '🏁 Result: No value', null],
        ['"<b>bold</b>"', 'result', '🏁 Result: <b>bold</b>', null],
      ];
      for (const [source, outcome, shown, shot] of cases) {
        await page.fill('#acl-input', source);
        await page.click('#run-acl-btn');
        const got = await eventually(
          () => page.$eval('#acl-output', (e) => !e.hidden && e.dataset.outcome !== 'running' && [e.dataset.outcome, e.textContent]),
          `the outcome of ${source}`,
        );
        assert.deepEqual(got, [outcome, shown], source);
        if (shot && process.env.OVEX_SCREENSHOT_DIR) {
          await page.locator('#acl-output').scrollIntoViewIfNeeded();
          await page.locator('#panel-oxmir .oxmir-module').filter({ hasText: 'FLOW BUILDER' }).screenshot({
            path: `${process.env.OVEX_SCREENSHOT_DIR}/flow-builder-${shot}.png`,
          });
        }
      }
      // Outcomes are text: a flow's value never becomes markup.
      assert.equal(await page.$$eval('#acl-output b', (e) => e.length), 0);
      assert.ok(!logs.some((l) => l.startsWith('pageerror')), logs.join('\n'));
    });
  });

  // At the main window's own size the flow builder is the last module but
  // one, below the panel's fold: its answer is brought into view, not left
  // under the edge of the panel where the run seems to do nothing.
  test('a run\'s outcome is in view at the default window size', async () => {
    await fixture.withPage({ viewport: { width: 1200, height: 800 } }, async ({ page }) => {
      await page.evaluate(() => document.getElementById('oxmir-sidebar').classList.replace('collapsed', 'visible'));
      // The sidebar slides in; the button is pressed where it comes to rest.
      await eventually(() => page.$eval('#oxmir-sidebar', (s) => s.getBoundingClientRect().left === 0), 'the sidebar in');
      for (const source of ['⬡⬢ brain 3', '⊢⌒ if 1 { y := 2']) {
        await page.fill('#acl-input', source);
        // The panel scrolled as far as the button, as a user scrolls to it,
        // and the button pressed where it is.
        const at = await page.$eval('#run-acl-btn', (button) => {
          button.scrollIntoView({ block: 'end' });
          const box = button.getBoundingClientRect();
          return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
        });
        await page.mouse.click(at.x, at.y);
        // Wholly inside the panel and the window, and nothing over it.
        let last = null;
        await eventually(
          async () => {
            last = await page.$eval('#acl-output', (output) => {
              const box = output.getBoundingClientRect();
              const panel = document.getElementById('panel-oxmir').getBoundingClientRect();
              const x = box.left + box.width / 2;
              return {
                outcome: output.hidden ? null : output.dataset.outcome,
                inside: box.top >= panel.top - 1 && box.bottom <= Math.min(panel.bottom, window.innerHeight) + 1,
                onTop: output.contains(document.elementFromPoint(x, box.top + 2)) && output.contains(document.elementFromPoint(x, box.bottom - 2)),
              };
            });
            return last.outcome !== null && last.outcome !== 'running' && last.inside && last.onTop;
          },
          () => `the outcome of ${source} in view (${JSON.stringify(last)})`,
        );
      }
    });
  });

  test('the editor runs flows against a scope that lasts, and logs their errors', async () => {
    await fixture.withPage({}, async ({ page, logs }) => {
      const runFlow = async (source) => {
        await page.fill('#acl-input', source);
        const before = logs.length;
        await page.click('#run-acl-btn');
        await eventually(
          () => logs.slice(before).find((l) => l.startsWith('🏁 Flow Complete:') || l.startsWith('❌ ACL Error:')),
          `result of ${source}`,
        );
        return logs.slice(before);
      };
      const visible = async () => {
        await page.evaluate(() => document.getElementById('oxmir-sidebar').classList.replace('collapsed', 'visible'));
      };
      await visible();
      let lines = await runFlow('  x := 41  ');
      const own = ['🔘 [OxmirUI] Run ACL button clicked', '⚡ Executing ACL Flow...', '🏁 Flow Complete: 41'];
      assert.deepEqual(lines.filter((l) => own.includes(l)), own);
      lines = await runFlow('⊢⌒ if 0 { y := 2 } else { y := 3 }');
      assert.ok(lines.includes('🏁 Flow Complete: 3'), lines.join('\n'));
      lines = await runFlow('⬡⬢ brain 3');
      assert.ok(lines.includes('🧠 Executing Neural Op: ⬡⬢'), lines.join('\n'));
      assert.ok(lines.includes('Created neural network branch: brain with config 3'), lines.join('\n'));
      lines = await runFlow('$');
      assert.ok(lines.some((l) => l.startsWith('❌ ACL Error:') && l.includes('Unexpected character: $ at 1:1')), lines.join('\n'));
      assert.deepEqual(
        await page.evaluate(() => {
          const scope = window.ovexPage.app.components.aclInterpreter.scope;
          return [scope.get('x'), scope.get('y')];
        }),
        [41, 3],
      );
      // An empty editor runs nothing.
      await page.fill('#acl-input', '   ');
      const before = logs.length;
      await page.click('#run-acl-btn');
      await caughtUp(page, logs);
      assert.ok(logs.slice(before).includes('🔘 [OxmirUI] Run ACL button clicked'));
      assert.ok(!logs.slice(before).includes('⚡ Executing ACL Flow...'));
    });
  });

  test('evolving breeds the general patterns and lists the bred ones first', async () => {
    await fixture.withPage({}, async ({ page, logs }) => {
      await page.evaluate(() => document.getElementById('oxmir-sidebar').classList.replace('collapsed', 'visible'));
      // One general pattern is not enough to breed.
      await extractFromCard(page, 1);
      await page.click('#synthesize-btn');
      // What the click logged reaches the test after the click has returned.
      await caughtUp(page, logs);
      assert.ok(logs.includes('🧬 Triggering Neural Evolution...'));
      assert.ok(!logs.some((l) => l.startsWith('🧬 Synthesizing new patterns')));
      await extractFromCard(page, 1);
      await extractFromCard(page, 0);
      await page.click('#synthesize-btn');
      await waitForLog(page, logs, '🧬 Synthesizing new patterns for General Intelligence...');
      const items = await patternItems(page);
      assert.deepEqual(items.map((i) => i.kind), ['SYNTHETIC', 'DIRECT', 'DIRECT', 'DIRECT']);
      assert.match(items[0].id, /^synth_\d{10}\.\.\.$/);
      const border = await page.$eval('#pattern-items .oxmir-pattern-item', (e) => getComputedStyle(e).borderLeftColor);
      assert.equal(border, 'rgb(255, 0, 222)');
      // Evolving again does not count the same patterns twice: still one pair.
      await page.click('#synthesize-btn');
      await caughtUp(page, logs);
      assert.equal((await patternItems(page)).filter((i) => i.kind === 'SYNTHETIC').length, 2);
      assert.equal(logs.filter((l) => l === '📊 Extracted patterns into 1 categories').length, 2);
    });
  });

  test('the node view shows outside texts as text', async () => {
    await fixture.withPage({}, async ({ context, page }) => {
      const shown = await page.evaluate(() => {
        window.ovexPage.app.oxmirUI.showNodeContext({
          id: '<b>abcdef</b>',
          title: '<img src=x onerror="window.__hit=1">',
          url: '<script>window.__hit=2</script>',
        });
        const module = document.getElementById('node-context-module');
        return {
          title: document.getElementById('ctx-node-title').textContent,
          status: document.getElementById('ctx-node-status').textContent,
          elements: module.querySelectorAll('img, script, b').length,
          pulsing: module.classList.contains('oxmir-pulse'),
        };
      });
      assert.deepEqual(shown, {
        title: '<img src=x onerror="window.__hit=1">',
        status: 'Pattern [<b>abcde] Active',
        elements: 0,
        pulsing: true,
      });
      await page.evaluate(() => window.ovexPage.app.oxmirUI.showNodeContext({}));
      assert.equal(await text(page, 'ctx-node-title'), 'Unknown Node');
      assert.equal(await page.evaluate(() => window.__hit), undefined);
    });
  });
});
