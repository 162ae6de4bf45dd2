// The latest-call rule: of overlapping calls only the latest one's answer or
// error comes through, and every earlier one's signal is aborted.
import assert from 'node:assert/strict';
import test from 'node:test';

import { LatestCall } from '../../../web/shared/latest_call.js';

// A task whose answer the test gives when it chooses, keeping its signal.
function pending() {
  const call = {};
  call.task = (signal) => {
    call.signal = signal;
    return new Promise((resolve, reject) => Object.assign(call, { resolve, reject }));
  };
  return call;
}

test('a superseded call is dropped and its signal aborted; the latest one answers', async (t) => {
  const cases = [
    ['the earlier answers first', ['first', 'second']],
    ['the later answers first', ['second', 'first']],
  ];
  for (const [name, order] of cases) {
    await t.test(name, async () => {
      const latest = new LatestCall();
      const calls = { first: pending(), second: pending() };
      const first = latest.run(calls.first.task);
      const second = latest.run(calls.second.task);
      assert.equal(calls.first.signal.aborted, true);
      assert.equal(calls.second.signal.aborted, false);
      for (const key of order) calls[key].resolve(`${key} answer`);
      assert.deepEqual(await first, { superseded: true });
      assert.deepEqual(await second, { superseded: false, value: 'second answer' });
    });
  }
});

test('an error is reported only while its call is the latest', async () => {
  const latest = new LatestCall();
  const earlier = pending();
  const dropped = latest.run(earlier.task);
  const later = pending();
  const current = latest.run(later.task);
  earlier.reject(new Error('earlier failed'));
  assert.deepEqual(await dropped, { superseded: true });
  later.reject(new Error('later failed'));
  await assert.rejects(current, /later failed/);
});

test('a call that throws before answering is reported like one that rejects', async () => {
  const latest = new LatestCall();
  await assert.rejects(
    latest.run(() => {
      throw new Error('at once');
    }),
    /at once/,
  );
});

test('superseding without a new call drops the call under way', async () => {
  const latest = new LatestCall();
  const call = pending();
  const answer = latest.run(call.task);
  latest.supersede();
  assert.equal(call.signal.aborted, true);
  call.resolve('late');
  assert.deepEqual(await answer, { superseded: true });
});

test('a joined call shares the current call\'s fate', async (t) => {
  await t.test('kept while its call is current', async () => {
    const latest = new LatestCall();
    latest.run(() => 'list');
    const page = pending();
    const joined = latest.join(page.task);
    assert.equal(page.signal, latest.signal);
    page.resolve('next page');
    assert.deepEqual(await joined, { superseded: false, value: 'next page' });
  });
  await t.test('dropped once a later call starts', async () => {
    const latest = new LatestCall();
    const page = pending();
    const joined = latest.join(page.task);
    const fresh = latest.run(() => 'new list');
    assert.equal(page.signal.aborted, true);
    page.resolve('page of the old list');
    assert.deepEqual(await joined, { superseded: true });
    assert.deepEqual(await fresh, { superseded: false, value: 'new list' });
  });
});
