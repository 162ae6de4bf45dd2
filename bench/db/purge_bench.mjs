// "Purge All Browsing Metadata" on a history that has lived: 50,000 visits of
// 3,000 sites, written through the page's own write path (HistoryRepo.addVisit)
// into the real ovex-db, then purged through the page's clearHistory. Prints
// the purge's time and its ratio to the goal of 5 s; exits non-zero when the
// history could not be written or the purge did not empty it.
import { OvexAdmin } from '../../web/src/db/ovex_admin.js';
import { HistoryRepo } from '../../web/src/db/repositories.js';
import { TOKEN, captureLog, startDatabase } from '../../tests/web/main_page/page/db_support.mjs';

const VISITS = 50000;
const SITES = 3000;
const WRITERS = 32;
const GOAL_S = 5;

const server = await startDatabase();
let status = 1;
try {
  const log = captureLog();
  const admin = new OvexAdmin({ baseUrl: server.url, token: TOKEN, logger: log.logger, sleep: async () => {} });
  await admin.init();
  if (!admin.isReady()) throw new Error('the database did not become ready');
  const history = new HistoryRepo(admin, log.logger);

  const built = performance.now();
  let next = 0;
  const writer = async () => {
    while (next < VISITS) {
      const i = next++;
      if (!(await history.addVisit(`https://site${i % SITES}.example/page/${i}`, `Page ${i}`)))
        throw new Error(`visit ${i} was not stored`);
    }
  };
  await Promise.all(Array.from({ length: WRITERS }, writer));
  const stored = (await admin.pb.collection('browsing_history').getList(1, 1)).totalItems;
  if (stored !== VISITS) throw new Error(`${stored} visits stored of ${VISITS}`);
  console.log(`history of ${VISITS} visits written in ${((performance.now() - built) / 1000).toFixed(1)} s`);

  const started = performance.now();
  const purged = await history.clearHistory();
  const seconds = (performance.now() - started) / 1000;
  const left = (await admin.pb.collection('browsing_history').getList(1, 1)).totalItems;
  if (!purged || left !== 0) throw new Error(`the purge left ${left} visits`);
  console.log(
    `purge of ${VISITS} visits: ${seconds.toFixed(2)} s; ratio to ${GOAL_S} s: ${(seconds / GOAL_S).toFixed(3)}x (goal: under 1x)`,
  );
  status = 0;
} catch (error) {
  console.error(`purge bench could not measure: ${error.message}`);
} finally {
  await server.remove();
}
process.exit(status);
