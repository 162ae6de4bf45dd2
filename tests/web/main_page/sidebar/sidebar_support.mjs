// Page helpers for the sidebar suites: the main page's fake bridge learns the
// few commands the sidebar calls, and the native side's download events are
// delivered the way the shell delivers them.
import assert from 'node:assert/strict';
import { checkCall } from '../page/command_table.mjs';
import { TOKEN } from '../page/db_support.mjs';
import { pageFixture } from '../page/page_support.mjs';

// Answers start_download with a fresh id and create_tab_window with a tab id,
// and the two mesh reads from window.__mesh ({count, stats}), a mesh that is
// not joined and a community node without peers unless a test sets it.
// Like the native task, the download's first event may reach the page before
// the command's result does: `eventFirst` sends "Securing Channel" at 3 %
// then.
export async function answerSidebarCommands(page, { eventFirst = true } = {}) {
  await page.evaluate((early) => {
    window.__downloads = [];
    window.__tabs = [];
    window.__mesh = { count: 0, stats: { listening: false, peer_count: 0, bytes_sent: 0, bytes_received: 0 } };
    Object.assign(window.__commands, {
      get_mesh_peer_count: () => window.__mesh.count,
      mesh_get_stats: () => window.__mesh.stats,
      start_download: (args) => {
        const id = crypto.randomUUID();
        window.__downloads.push({ id, ...args });
        if (early) {
          window.__OVEX_DELIVER__('download-progress', {
            id,
            filename: args.filename,
            progress: 3,
            status: 'Securing Channel',
            total_size: 0,
            url: args.url,
            stored_name: '',
            path: '',
          });
        }
        return id;
      },
      create_tab_window: (args) => {
        window.__tabs.push(args.url);
        return crypto.randomUUID();
      },
    });
  }, eventFirst);
}

export function deliver(page, payload) {
  return page.evaluate((p) => window.__OVEX_DELIVER__('download-progress', p), payload);
}

// Every command the page sent is one of the table's, with its keys.
export async function assertCallsFit(page) {
  for (const message of await page.evaluate(() => window.__calls)) {
    if (message.kind !== 'invoke') continue;
    assert.equal(checkCall(message.cmd, message.args), null, JSON.stringify(message));
  }
}

// The records of one collection, straight from the server.
export function serverRecords(page, collection) {
  return page.evaluate(
    (name) => window.ovexPage.admin.pb.collection(name).getFullList({ batch: 1000, sort: 'created' }),
    collection,
  );
}

// One built page and browser for a suite; `withPage` gives each test a page
// of its own, with a database of its own unless `database` is false (then
// the server is down and start-up is not waited for).
// `database` may also be one started by the test (startDatabase), for pages
// that follow one another on the same records, as runs of the program do.
export function pageSuite() {
  const fixture = pageFixture();
  const withPage = ({ database = true } = {}, body) =>
    fixture.withPage(
      { database, dbToken: TOKEN, ready: !!database, noPageErrors: true, storage: { ovex_migrated: 'true' } },
      async ({ page, logs }) => {
        await answerSidebarCommands(page);
        await body(page, logs);
      },
    );
  // The address of the served page, which a database started by the test
  // must admit.
  withPage.origin = () => fixture.server.url;
  return withPage;
}
