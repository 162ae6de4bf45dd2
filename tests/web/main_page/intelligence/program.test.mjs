// The intelligence panel in the real program through WebKitWebDriver: a
// user extracts a card's pattern with its button, sees it in the panel, and
// runs a glyph flow typed into the flow builder.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { programForTests } from '../../../support/webdriver_session.mjs';
import { eventually } from '../../../support/eventually.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const browser = programForTests();

async function find(selector, using = 'css selector') {
  const found = await browser.cmd('POST', '/element', { using, value: selector });
  if (!found?.[ELEMENT]) throw new Error(`no element ${selector}: ${JSON.stringify(found)}`);
  return found[ELEMENT];
}

async function click(selector) {
  await browser.cmd('POST', `/element/${await find(selector)}/click`, {});
}

const text = (id) => browser.script('return document.getElementById(arguments[0]).textContent', [id]);

test("a card's pattern button fills the panel, and a typed flow runs", async () => {
  await eventually(
    () => browser.script(`return document.querySelectorAll('.wexa-card').length === 2 && !!document.getElementById('stdp-graph')`),
    'the canvas and the intelligence panel',
  );
  // A first run offers the profile import over the canvas; the user puts it off.
  const later = "//button[normalize-space(.)='Maybe Later']";
  const offered = await browser.script(
    `const b = document.evaluate(arguments[0], document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue;
     return !!b && b.getClientRects().length > 0`,
    [later],
  );
  if (offered) await browser.cmd('POST', `/element/${await find(later, 'xpath')}/click`, {});
  assert.equal(await text('oxmir-neuron-count'), '1000');
  assert.equal(await text('pattern-items'), 'Awaiting resonance...');

  const card = await browser.script(`return document.querySelector('.wexa-card').dataset.cardId`);
  await click(`.wexa-card[data-card-id="${card}"] button[title="Extract Oxmir Pattern"]`);
  await eventually(
    () => browser.script(`return document.getElementById('oxmir-sidebar').className === 'sidebar visible'`),
    'the sidebar opened on the intelligence tab',
  );
  assert.equal(await text('ctx-node-title'), 'Portal');
  assert.equal(await text('ctx-node-status'), `Pattern [${card.slice(0, 8)}] Active`);
  await eventually(async () => (await text('oxmir-active-count')) === '50', 'fifty active neurons');
  const item = await eventually(
    () => browser.script(`const i = document.querySelector('#pattern-items .oxmir-pattern-kind'); return i && i.textContent`),
    'the pattern in the list',
  );
  assert.equal(item, 'DIRECT');

  // The glyphs go through the web view's own text input; the Enter key starts the second line.
  const input = await find('#acl-input');
  await browser.cmd('POST', `/element/${input}/value`, { text: 'ψ := 1\uE007⊢⌒ if ψ { w := 2 } else { w := 3 }' });
  assert.equal(await browser.script(`return document.getElementById('acl-input').value`), 'ψ := 1\n⊢⌒ if ψ { w := 2 } else { w := 3 }');
  await click('#run-acl-btn');
  const scope = await eventually(async () => {
    const reply = await browser.settle(`async () => {
      const ui = window.ovexPage.app.oxmirUI;
      if (!ui.lastRun) return null;
      const value = await ui.lastRun;
      const scope = window.ovexPage.app.components.aclInterpreter.scope;
      return [value, scope.get('ψ'), scope.get('w')];
    }`);
    return reply.ok;
  }, 'the flow to run');
  assert.deepEqual(scope, [2, 1, 2]);
});
