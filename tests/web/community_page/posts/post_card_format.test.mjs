// The post card's texts that need no page: relative times, scores, comment
// counts, link targets and the sparkline.
import test from 'node:test';
import assert from 'node:assert/strict';

import {
  formatRelativeTime,
  formatScore,
  formatCommentCount,
  linkTarget,
  isLocalNetworkHost,
  mediaRefusal,
  sparklinePath,
  sparklinePoints,
} from '../../../../web/plinkor/components/PostCard.js';

const NOW = Date.parse('2026-06-01T12:00:00Z');
const ago = (seconds) => new Date(NOW - seconds * 1000).toISOString();

test('relative time picks the largest whole unit', () => {
  const cases = [
    [0, 'just now'],
    [59, 'just now'],
    [60, '1 minute ago'],
    [119, '1 minute ago'],
    [120, '2 minutes ago'],
    [3599, '59 minutes ago'],
    [3600, '1 hour ago'],
    [7200, '2 hours ago'],
    [86400, '1 day ago'],
    [6 * 86400, '6 days ago'],
    [604800, '1 week ago'],
    [21 * 86400, '3 weeks ago'],
    [40 * 86400, '1 month ago'],
    [364 * 86400, '12 months ago'],
    [31536000, '1 year ago'],
    [3 * 31536000, '3 years ago'],
    [-3600, 'just now'],
  ];
  for (const [seconds, text] of cases) {
    assert.equal(formatRelativeTime(ago(seconds), NOW), text, `${seconds} s`);
  }
});

test('relative time rounds part seconds down and survives an unreadable time', () => {
  assert.equal(formatRelativeTime(new Date(NOW - 59999).toISOString(), NOW), 'just now');
  assert.equal(formatRelativeTime('not a time', NOW), 'just now');
  // The native side writes times with nanoseconds; they still read.
  assert.equal(formatRelativeTime('2026-06-01T10:00:00.123456789Z', NOW), '1 hour ago');
});

test('scores are shortened with their sign kept', () => {
  const cases = [
    [0, '0'],
    [12, '12'],
    [-7, '-7'],
    [999, '999'],
    [1000, '1.0k'],
    [4523, '4.5k'],
    [-1500, '-1.5k'],
    [999999, '1000.0k'],
    [1000000, '1.0M'],
    [-2000000, '-2.0M'],
  ];
  for (const [score, text] of cases) assert.equal(formatScore(score), text, String(score));
});

test('comment counts say comment only for exactly one', () => {
  assert.equal(formatCommentCount(0), '0 comments');
  assert.equal(formatCommentCount(1), '1 comment');
  assert.equal(formatCommentCount(2), '2 comments');
});

test('only web addresses become links, shown by host name', () => {
  assert.deepEqual(linkTarget('https://example.org/a/b?c=1'), { href: 'https://example.org/a/b?c=1', label: 'example.org' });
  assert.deepEqual(linkTarget('http://10.0.0.5:8080/x'), { href: 'http://10.0.0.5:8080/x', label: '10.0.0.5' });
  assert.deepEqual(linkTarget('javascript:alert(1)'), { href: null, label: 'javascript:alert(1)' });
  assert.deepEqual(linkTarget('not a url'), { href: null, label: 'not a url' });
});

test('the sparkline follows the post id alone', () => {
  const points = sparklinePoints('ab');
  assert.equal(points.length, 10);
  // "ab" sums to 195; each point sits at (8 i, 25 - (5 + |sin(195 + i / 2) x 15|)).
  points.forEach(([x, y], i) => {
    assert.equal(x, 8 * i);
    assert.ok(Math.abs(y - (20 - Math.abs(Math.sin(195 + 0.5 * i) * 15))) < 1e-9);
    assert.ok(y >= 5 && y <= 20);
  });
  assert.equal(sparklinePath('ab'), sparklinePath('ab'));
  assert.notEqual(sparklinePath('ab'), sparklinePath('abc'));
  assert.match(sparklinePath('ab'), /^M 0 12\.5 L 0 [\d.]+ L 8 /);
});

// Hosts as the URL parser writes them: every form of this computer's and its
// local networks' addresses is recognised, and nothing else.
test('addresses of this computer and its local networks are told apart', () => {
  const local = [
    'localhost', 'LOCALHOST.', 'printer.localhost', '127.0.0.1', '127.9.9.9', '0.0.0.0', '10.1.2.3',
    '172.16.0.1', '172.31.255.255', '192.168.1.20', '169.254.169.254', '100.64.0.1', '[::1]', '[::]',
    '[fe80::1]', '[fd12:3456::1]', '[fc00::]', '[::ffff:7f00:1]', '[::ffff:c0a8:114]',
  ];
  const outside = [
    'example.org', '8.8.8.8', '172.15.0.1', '172.32.0.1', '192.169.0.1', '100.128.0.1', '169.253.1.1',
    '[2001:db8::1]', '[::ffff:808:808]', 'localhost.example', '127.0.0.1.example',
  ];
  for (const host of local) assert.equal(isLocalNetworkHost(host), true, host);
  for (const host of outside) assert.equal(isLocalNetworkHost(host), false, host);
  // Whatever form the text takes, the parsed host is what counts.
  for (const url of ['http://2130706433/x.png', 'http://0x7f.1/x', 'http://[::ffff:127.0.0.1]/x', 'https://127.1:8080/']) {
    assert.match(mediaRefusal(url), /is an address of this computer or its local network$/, url);
  }
  assert.equal(mediaRefusal('https://pictures.example/p.png'), null);
  assert.equal(mediaRefusal('ftp://pictures.example/p.png'), 'not a web address');
  assert.equal(mediaRefusal('not a url'), 'not a web address');
});
