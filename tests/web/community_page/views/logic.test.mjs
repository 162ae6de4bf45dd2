// The comment dialog's and the community view's rules that need no page:
// ordering, nesting and formatting of comments, banner colours and figures,
// and the visualizer's network (built and moved on a plain canvas stand-in,
// since drawing is checked in Chromium).
import { test } from 'node:test';
import assert from 'node:assert/strict';

import {
  findComment,
  formatCommentContent,
  nestComments,
  sortComments,
  wilsonScore,
} from '../../../../web/plinkor/components/CommentModal.js';
import {
  bannerColor,
  darkenColor,
  formatCount,
  formatCreated,
  moderatorLabel,
  streamName,
} from '../../../../web/plinkor/components/CommunityView.js';
import { NeuralVisualizer } from '../../../../web/plinkor/components/NeuralVisualizer.js';

function comment(id, fields = {}) {
  return { id, author_username: 'ada', vote_score: 0, created_at: '2024-03-05T10:00:00Z', content: '', ...fields };
}

test('content formatting escapes first, then adds its own markup', () => {
  const cases = [
    ['a **bold** word', 'a <strong>bold</strong> word'],
    ['an *italic* word', 'an <em>italic</em> word'],
    ['**b** and *i*', '<strong>b</strong> and <em>i</em>'],
    ['run `make test` now', 'run <code>make test</code> now'],
    ['<script>alert(1)</script>', '&lt;script&gt;alert(1)&lt;/script&gt;'],
    ['<img src=x onerror="go()">', '&lt;img src=x onerror=&quot;go()&quot;&gt;'],
    ['hi @ada_l0vel', 'hi <a class="mention">@ada_l0vel</a>'],
    ['see p/rust', 'see <a class="community-link">p/rust</a>'],
    ['line one\nline two', 'line one<br>line two'],
    // The shortest match on one line: two pairs stay two, and no match spans a line break.
    ['**a** x **b**', '<strong>a</strong> x <strong>b</strong>'],
    ['*a\nb*', '*a<br>b*'],
  ];
  for (const [input, expected] of cases) assert.equal(formatCommentContent(input), expected, input);
});

test('the Wilson bound ranks a higher score above a lower one and matches the formula', () => {
  const expected = (s) => {
    const n = 10 + Math.abs(s);
    const p = Math.max(0, (s + 10) / 2) / n;
    const z = 1.96;
    return (p + (z * z) / (2 * n) - z * Math.sqrt((p * (1 - p) + (z * z) / (4 * n)) / n)) / (1 + (z * z) / n);
  };
  for (const s of [-30, -1, 0, 1, 5, 100]) {
    assert.ok(Math.abs(wilsonScore({ vote_score: s }) - expected(s)) < 1e-12, `score ${s}`);
  }
  assert.ok(wilsonScore({ vote_score: 50 }) > wilsonScore({ vote_score: 5 }));
  assert.equal(wilsonScore({ vote_score: -40 }), expected(-40));
});

test('the four orders sort every level of the tree', () => {
  const tree = () => [
    comment('a', { vote_score: 2, created_at: '2024-01-01T00:00:00Z' }),
    comment('b', {
      vote_score: 40,
      created_at: '2024-01-03T00:00:00Z',
      replies: [comment('b1', { vote_score: 1 }), comment('b2', { vote_score: 9 })],
    }),
    comment('c', { vote_score: -6, created_at: '2024-01-02T00:00:00.123456789Z' }),
  ];
  const ids = (list) => list.map((c) => c.id);
  assert.deepEqual(ids(sortComments(tree(), 'best')), ['b', 'a', 'c']);
  assert.deepEqual(ids(sortComments(tree(), 'new')), ['b', 'c', 'a']);
  assert.deepEqual(ids(sortComments(tree(), 'top')), ['b', 'a', 'c']);
  // abs(score) / replies: a 2, b 40/2 = 20, c 6.
  assert.deepEqual(ids(sortComments(tree(), 'controversial')), ['a', 'c', 'b']);
  assert.deepEqual(ids(sortComments(tree(), 'top')[0].replies), ['b2', 'b1']);
});

test('comments nest by replies lists and by parent ids, whatever the mix', () => {
  const sampleTree = [comment('s1', { replies: [comment('s1r', { parent_id: 's1' })] })];
  const flat = [
    comment('n1', { parent_id: null }),
    comment('n2', { parent_id: 'n1' }),
    comment('n3', { parent_id: 'n2' }),
    comment('n4', { parent_id: 's1r' }),
    comment('n5', { parent_id: 'not-here' }),
  ];
  const nested = nestComments([...flat, ...sampleTree]);
  assert.deepEqual(
    nested.map((c) => c.id),
    ['n1', 'n5', 's1'],
  );
  assert.equal(findComment(nested, 'n3').id, 'n3');
  assert.deepEqual(findComment(nested, 'n1').replies.map((c) => c.id), ['n2']);
  assert.deepEqual(findComment(nested, 'n2').replies.map((c) => c.id), ['n3']);
  assert.deepEqual(findComment(nested, 's1r').replies.map((c) => c.id), ['n4']);
  assert.equal(findComment(nested, 'missing'), null);

  // A list without parents stays flat.
  assert.deepEqual(nestComments([comment('x'), comment('y')]).map((c) => c.id), ['x', 'y']);
  // The incoming records are not changed: the sample data hands out cached ones.
  assert.equal(sampleTree[0].replies[0].replies, undefined);
  // A cycle of parent ids cannot swallow its members.
  const cycle = nestComments([comment('p', { parent_id: 'q' }), comment('q', { parent_id: 'p' })]);
  assert.equal(cycle.length, 1);
  assert.ok(findComment(cycle, 'p') && findComment(cycle, 'q'));
});

test('banner colours: checked, padded and darkened by 30 per cent', () => {
  const cases = [
    [{}, '#1a1a1a', '#000000'],
    [{ banner_color: '#00ffff' }, '#00ffff', '#00b2b2'],
    [{ banner_color: '#FF8040' }, '#ff8040', '#b23300'],
    [{ banner_color: '#abcde' }, '#0abcde', '#006f91'],
    [{ banner_color: 'red;background:url(x)' }, '#1a1a1a', '#000000'],
    [{ banner_color: '#12345678' }, '#1a1a1a', '#000000'],
  ];
  for (const [community, colour, dark] of cases) {
    assert.equal(bannerColor(community), colour, JSON.stringify(community));
    assert.equal(darkenColor(bannerColor(community)), dark, JSON.stringify(community));
  }
});

test('figures, dates, moderators and the stream name', () => {
  const figures = [
    [undefined, '0'],
    [0, '0'],
    [7, '7'],
    [999, '999'],
    [1240, '1.2k'],
    [999999, '1000.0k'],
    [2500000, '2.5M'],
  ];
  for (const [value, text] of figures) assert.equal(formatCount(value), text, String(value));
  process.env.TZ = 'UTC';
  assert.equal(formatCreated('2024-03-05T12:00:00Z'), 'March 5, 2024');
  assert.equal(formatCreated('2023-12-31T08:30:00.123456789Z'), 'December 31, 2023');
  assert.equal(moderatorLabel('usr_ada'), 'u/ada');
  assert.equal(moderatorLabel('usr_usr_x'), 'u/usr_x');
  assert.equal(streamName({ name: 'rust' }), 'community-rust');
});

// A canvas stand-in that only has a size; building and moving the network
// draws nothing.
function canvas(width = 200, height = 150) {
  return { width, height, getContext: () => ({}) };
}

function sequence(values) {
  let i = 0;
  return () => values[i++ % values.length];
}

test('the network is built from the random source in the documented order', () => {
  // Seven draws per node (x, y, vx, vy, radius, activation, phase), then one
  // per pair, and one more for the strength of each link made.
  const halves = Array(14).fill(0.5);
  const viz = new NeuralVisualizer(canvas(200, 100), {
    neuronCount: 3,
    connectionDensity: 0.5,
    random: sequence([...halves, 0, 0, 0, 0.5, 0, 0.2, 0.9, 0.9, 0.1, 0.5, 0.5]),
  });
  assert.equal(viz.nodes.length, 3);
  const node = viz.nodes[0];
  assert.deepEqual(
    [node.x, node.y, node.vx, node.vy, node.radius, node.activation, node.phase],
    [100, 50, 0, 0, 3, 0.5, Math.PI],
  );
  const last = viz.nodes[2];
  assert.deepEqual([last.x, last.y, last.vx, last.vy, last.radius], [0, 0, -0.25, 0, 2]);
  // Pairs (0,1): 0.9, no link; (0,2): 0.1, a link of strength 0.5 + 0.5 x 0.5; (1,2): 0.5, no link.
  assert.deepEqual(viz.links, [{ from: 0, to: 2, strength: 0.75 }]);

  assert.equal(new NeuralVisualizer(canvas(), { neuronCount: 12, connectionDensity: 0 }).links.length, 0);
  assert.equal(new NeuralVisualizer(canvas(), { neuronCount: 12, connectionDensity: 1 }).links.length, 66);
  const defaults = new NeuralVisualizer(canvas());
  assert.equal(defaults.nodes.length, 30);
  assert.equal(defaults.type, 'neural');
});

test('nodes bounce at the edges and follow their mode', () => {
  const viz = new NeuralVisualizer(canvas(100, 100), { neuronCount: 1, now: () => 1000 });
  const node = viz.nodes[0];
  Object.assign(node, { x: -0.1, y: 50, vx: -0.2, vy: 0, phase: 0 });
  viz.update();
  assert.ok(node.vx > 0, 'turned back at the left edge');
  assert.ok(Math.abs(node.activation - (0.5 + 0.5 * Math.sin(1))) < 1e-12);
  viz.update();
  assert.ok(node.x > -0.3 && node.vx > 0);

  Object.assign(node, { x: 100.1, y: 101, vx: 0.2, vy: 0.2 });
  viz.update();
  assert.ok(node.vx < 0 && node.vy < 0, 'turned back at the right and bottom edges');

  const resonance = new NeuralVisualizer(canvas(), { type: 'resonance', neuronCount: 2 });
  const phases = resonance.nodes.map((n) => n.phase);
  resonance.update();
  resonance.nodes.forEach((n, i) => assert.ok(Math.abs(n.phase - phases[i] - 0.02) < 1e-12));

  resonance.destroy();
  assert.equal(resonance.nodes.length, 0);
  assert.equal(resonance.links.length, 0);
});
