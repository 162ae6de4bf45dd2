// Runs axe-core, the accessibility checker, inside a page opened by the page
// opener, and answers its findings of the weights a test refuses. Both the
// main window page and the community page use it on each of their states.
import { readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const webDir = resolve(dirname(fileURLToPath(import.meta.url)), '../../web');
const requireFromWeb = createRequire(join(webDir, 'package.json'));
const AXE_SOURCE = readFileSync(requireFromWeb.resolve('axe-core/axe.min.js'), 'utf8');

// The findings that leave a user of a keyboard or a screen reader stuck.
export const REFUSED_IMPACTS = ['critical', 'serious'];

// The findings of axe on `page` (or on the part under `scope`, a selector)
// whose impact is one of `impacts`, each as "rule: target (summary)" so that a
// failing assertion says what to mend.
export async function axeFindings(page, { scope = null, impacts = REFUSED_IMPACTS } = {}) {
  const loaded = await page.evaluate(() => typeof window.axe?.run === 'function');
  if (!loaded) await page.addScriptTag({ content: AXE_SOURCE });
  const violations = await page.evaluate(
    (context) => window.axe.run(context ?? document, { resultTypes: ['violations'] }).then((r) => r.violations),
    scope,
  );
  const found = [];
  for (const violation of violations) {
    if (!impacts.includes(violation.impact)) continue;
    for (const node of violation.nodes) {
      found.push(`${violation.id} (${violation.impact}): ${node.target.join(' ')} — ${node.failureSummary?.split('\n').slice(0, 2).join(' ')}`);
    }
  }
  return found;
}
