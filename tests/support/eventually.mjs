// Waiting for a state instead of a time: a check runs again and again until
// it answers something truthy. The deadline is there only to end a run that
// hangs, so it is sized for a loaded two-core machine, not for how long the
// state usually takes.
export const DEADLINE_MS = 60000;

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Answers the check's first truthy answer. A check that throws counts as not
// yet (a page between documents, a window not mapped yet); after the deadline
// the error names `what` (a text, or a function giving one then) and the last
// answer or error seen. A test racing something quick may look more often.
export async function eventually(check, what, timeoutMs = DEADLINE_MS, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = String(error?.message ?? error);
    }
    if (Date.now() > deadline) {
      const name = typeof what === 'function' ? what() : what;
      throw new Error(`timed out waiting for ${name} (last: ${JSON.stringify(last)})`);
    }
    await pause(intervalMs);
  }
}

// Answers what the promise settles with; rejects naming `what` if it has not
// settled by the deadline (the promise itself is left to settle or not).
export function within(promise, what, timeoutMs = DEADLINE_MS) {
  let timer;
  const deadline = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
  });
  return Promise.race([promise, deadline]).finally(() => clearTimeout(timer));
}

// For checks that something did not happen: resolves once the page has run
// every task queued before this call and all it logged or sent so far has
// reached the test (a marker logged from a task of its own comes through
// after them). A message channel, not a timer, queues the task, so a page
// clock under the test's control does not hold it.
export async function caughtUp(page, logs) {
  const marker = `[test] caught up ${Math.random()}`;
  await page.evaluate(
    (text) =>
      new Promise((done) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          console.log(text);
          done();
        };
        channel.port2.postMessage(null);
      }),
    marker,
  );
  await eventually(() => logs.some((line) => line.includes(marker)), 'the page to catch up');
}
