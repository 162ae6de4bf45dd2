// What a month of use costs on the community page and the canvas, in the
// real program, each against a small or fresh reference measured in the same
// run:
// - a post's 200 comments opening after a minute of scrolling the feed,
//   against the same dialog opened with only the first page in the feed;
// - the main page's web process after that minute, against its size with the
//   first page in;
// - quitting after that minute, against quitting a fresh profile that opened
//   the community page once;
// - the canvas panned at zoom 0.1 with 200 cards in view, against the same
//   pan with 20.
// The month-old community (60 users, 30 communities, 5,000 posts, 20,000
// comments) is written through the program's own community commands.
// Exits non-zero when a measure could not be taken.
import http from 'node:http';
import { existsSync, readFileSync } from 'node:fs';

import { processTree, programPid } from '../support/process_cpu.mjs';
import { BrowserSession, mainPageStarted } from '../../tests/support/webdriver_session.mjs';

const SCROLL_MS = Number(process.env.OVEX_COMMUNITY_SCROLL_MS ?? 60000);
const USERS = 60;
const COMMUNITIES = 30;
const POSTS = 5000;
const COMMENTS = 20000;
const DIALOG_COMMENTS = 200;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function run(session, body, what, args = []) {
  const answer = await session.settle(body, args);
  if (answer.err) throw new Error(`${what}: ${answer.err}`);
  return answer.ok;
}

function residentMiB(pid) {
  const line = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+)/m);
  return line ? Number(line[1]) / 1024 : NaN;
}

// The web process of the main page: the only one before any card opens.
function mainWebPid(pid) {
  for (const [member, entry] of processTree(pid)) if (entry.name === 'WebKitWebProcess') return member;
  throw new Error('no web process under the program');
}

async function start() {
  const session = await BrowserSession.start(process.env.OVEX_BROWSER);
  await mainPageStarted(session);
  // Writing the community and a minute of scrolling run as one script each.
  await session.cmd('POST', '/timeouts', { script: 900000 });
  const pid = programPid(session.driver.pid);
  return { session, pid, web: mainWebPid(pid) };
}

// Writes the month-old community through the community commands, a batch
// of calls at a time and a few thousand calls a script, so that no answer
// of the driver waits for minutes. Answers the id of the post with 200
// comments, which is the newest, so it is on the feed's first page.
async function buildCommunity(session) {
  const write = (what, body, args) =>
    run(
      session,
      `async (...args) => {
        const invoke = (command, args) => window.__OVEX__.core.invoke(command, args);
        const batch = async (from, to, make) => {
          const out = [];
          for (let i = from; i < to; i += 100) {
            const part = [];
            for (let j = i; j < Math.min(to, i + 100); j++) part.push(make(j));
            out.push(...(await Promise.all(part)));
          }
          return out;
        };
        const month = (window.__month ??= {});
        return (${body})(...args);
      }`,
      what,
      args,
    );
  await write(
    'writing the users and communities',
    `async (users, communities) => {
      month.people = await batch(0, users, (i) => invoke('create_user', { username: 'member_' + i }));
      month.groups = await batch(0, communities, (i) =>
        invoke('create_community', { req: { name: 'community_' + i, description: 'Community ' + i } }));
      month.posts = [];
    }`,
    [USERS, COMMUNITIES],
  );
  for (let from = 0; from < POSTS - 1; from += 1000) {
    await write(
      'writing posts',
      `async (from, to) => {
        const words = 'A post of the month, with a few lines of text that a member wrote about the topic at hand. ';
        month.posts.push(...(await batch(from, to, (i) =>
          invoke('create_post', {
            req: { community_id: month.groups[i % month.groups.length].id, post_type: 'text', title: 'Post ' + i, content: words.repeat(1 + (i % 3)), url: null },
            authorId: month.people[i % month.people.length].id,
          }))).map((post) => post.id));
      }`,
      [from, Math.min(POSTS - 1, from + 1000)],
    );
  }
  const target = await write(
    'writing the discussed post',
    `async (count, users) => {
      const words = 'A post of the month, with a few lines of text that a member wrote about the topic at hand. ';
      const target = await invoke('create_post', {
        req: { community_id: month.groups[0].id, post_type: 'text', title: 'The discussed post', content: words, url: null },
        authorId: month.people[0].id,
      });
      await batch(0, count, (i) =>
        invoke('create_comment', {
          req: { post_id: target.id, parent_id: null, content: 'Comment ' + i + ': **well** said, @member_' + (i % users) },
          authorId: month.people[i % month.people.length].id,
        }));
      return target.id;
    }`,
    [DIALOG_COMMENTS, USERS],
  );
  for (let from = 0; from < COMMENTS - DIALOG_COMMENTS; from += 3000) {
    await write(
      'writing comments',
      `async (from, to) => {
        await batch(from, to, (i) =>
          invoke('create_comment', {
            req: { post_id: month.posts[i % month.posts.length], parent_id: null, content: 'Comment ' + i },
            authorId: month.people[i % month.people.length].id,
          }));
      }`,
      [from, Math.min(COMMENTS - DIALOG_COMMENTS, from + 3000)],
    );
  }
  return target;
}

async function openCommunityPage(session) {
  await session.script(`window.ovexPage.app.protocolLoader.LOAD_COOLDOWN = 0; window.ovexPage.app.handleProtocolClick('plinkor')`);
  await session.until(
    `return !!window.plinkor && !window.plinkor.destroyed && !!document.querySelector('#protocol-view .feed .post-card, #protocol-view .feed .feed-empty')`,
    'the community page with its first page',
    120000,
  );
}

// Opens the post's comment dialog as its comment button does and answers the
// time until its comments are drawn and the longest frame meanwhile; then
// closes it.
async function openDialog(session, postId) {
  return run(
    session,
    `async (postId, count) => {
      const frames = [];
      let last = performance.now();
      let running = true;
      const tick = (now) => {
        frames.push(now - last);
        last = now;
        if (running) requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      const started = performance.now();
      window.plinkor.handleComment(postId);
      const deadline = started + 60000;
      while (document.querySelectorAll('#comment-modal .comment').length < count) {
        if (performance.now() > deadline) throw new Error('the comments did not appear');
        await new Promise((r) => setTimeout(r, 5));
      }
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const open = performance.now() - started;
      running = false;
      frames.push(performance.now() - last);
      document.getElementById('close-modal').click();
      while (document.getElementById('comment-modal')) await new Promise((r) => setTimeout(r, 20));
      return { open, longest: Math.max(...frames) };
    }`,
    'the comment dialog',
    [postId, DIALOG_COMMENTS],
  );
}

// A reader who jumps to the end of the feed every 250 ms.
async function scrollFeed(session, ms) {
  return run(
    session,
    `async (ms) => {
      const end = performance.now() + ms;
      while (performance.now() < end) {
        window.plinkor.infiniteScroll.sentinel.scrollIntoView();
        await new Promise((r) => setTimeout(r, 250));
      }
      return { loaded: window.plinkor.feedOffset, cards: document.querySelectorAll('#protocol-view .post-card').length,
        elements: document.getElementsByTagName('*').length };
    }`,
    'scrolling the feed',
    [ms],
  );
}

// Presses the window's close button and answers the time until the program
// has ended.
async function quit(session, pid) {
  const started = Date.now();
  session.script(`document.getElementById('close-btn').click()`).catch(() => {});
  while (existsSync(`/proc/${pid}`) && !/State:\s+Z/.test(readFileSync(`/proc/${pid}/status`, 'utf8'))) {
    if (Date.now() - started > 60000) throw new Error('the program did not end');
    await sleep(10);
  }
  return Date.now() - started;
}

// The canvas: cards in a grid at zoom 0.1, all of them in view, panned for
// 120 frames; answers the median frame.
async function panFrames(session) {
  return run(
    session,
    `async () => {
      const engine = window.ovexPage.app.canvasEngine;
      engine.transform = { translateX: 20, translateY: 60, scale: 0.1 };
      engine.updateTransform();
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const times = [];
      let last = null;
      await new Promise((done) => {
        let n = 0;
        const step = (now) => {
          if (last !== null) times.push(now - last);
          last = now;
          engine.pan(n % 40 < 20 ? 4 : -4, 0);
          if (++n < 120) requestAnimationFrame(step);
          else done();
        };
        requestAnimationFrame(step);
      });
      times.sort((a, b) => a - b);
      return { median: times[Math.floor(times.length / 2)], drawn: engine.cardsLayer.querySelectorAll(':scope > .wexa-card').length };
    }`,
    'panning the canvas',
  );
}

async function addCards(session, urls, from) {
  return run(
    session,
    `async (urls, from) => {
      const { app } = window.ovexPage;
      // A fresh profile's own cards go first, so the counts are the bench's.
      if (from === 0) for (const id of [...app.cards.keys()]) await app.deleteCard(id);
      for (const [i, url] of urls.entries()) {
        const n = from + i;
        const card = await window.wexa.createCard(url, { x: (n % 20) * 440, y: Math.floor(n / 20) * 340 });
        // Each with the preview the program gives it, as cards that were open once have.
        app.displayThumbnailOnCard(app.cards.get(card.id), await window.__OVEX__.core.invoke('capture_webview_screenshot', { id: card.id }));
      }
    }`,
    'making cards',
    [urls, from],
  );
}

const site = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html' });
  res.end(`<!doctype html><title>Page</title><h1>${req.url}</h1>`);
});
await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
const siteUrl = (n) => `http://127.0.0.1:${site.address().port}/page-${n}`;

const results = {};
let status = 0;
let current = null;
try {
  // A fresh profile: the canvas pans, then quitting after one look at the
  // community page.
  current = await start();
  await addCards(current.session, Array.from({ length: 20 }, (_, i) => siteUrl(i)), 0);
  await sleep(2000);
  const few = await panFrames(current.session);
  await addCards(current.session, Array.from({ length: 180 }, (_, i) => siteUrl(20 + i)), 20);
  await sleep(2000);
  const many = await panFrames(current.session);
  results.pan = { pan20: few.median, pan200: many.median, drawn: many.drawn };
  if (few.drawn !== 20 || many.drawn !== 200) throw new Error(`cards drawn: ${few.drawn} and ${many.drawn}`);
  // Told at once, so that the canvas's figure stands when a later measure fails.
  console.log(`Canvas at zoom 0.1: median frame ${few.median.toFixed(1)} ms with 20 cards, ${many.median.toFixed(1)} ms with ${many.drawn} drawn`);
  console.log(`canvas pan, 200 cards against 20: ratio ${(many.median / few.median).toFixed(2)} (goal <= 2)`);
  await run(current.session, `async () => { for (const card of [...window.ovexPage.app.cards.keys()]) await window.ovexPage.app.deleteCard(card); }`, 'deleting the cards');
  await openCommunityPage(current.session);
  await sleep(3000);
  results.freshQuit = await quit(current.session, current.pid);
  await current.session.stop();
  current = null;

  // The month-old community.
  current = await start();
  const written = Date.now();
  const postId = await buildCommunity(current.session);
  console.log(`The community was written in ${((Date.now() - written) / 1000).toFixed(0)} s`);
  await openCommunityPage(current.session);
  await sleep(5000);
  const firstPageMiB = residentMiB(current.web);
  const dialogFirst = await openDialog(current.session, postId);
  const scrolled = await scrollFeed(current.session, SCROLL_MS);
  await sleep(5000);
  const scrolledMiB = residentMiB(current.web);
  const dialogScrolled = await openDialog(current.session, postId);
  results.month = { firstPageMiB, scrolledMiB, dialogFirst, dialogScrolled, scrolled };
  results.monthQuit = await quit(current.session, current.pid);
  await current.session.stop();
  current = null;

  const { pan, month } = results;
  console.log(
    `Feed after ${SCROLL_MS / 1000} s of jumps to the end: ${month.scrolled.loaded} posts loaded, ${month.scrolled.cards} cards and ${month.scrolled.elements} elements in the page`,
  );
  console.log(
    `Comment dialog (${DIALOG_COMMENTS} comments): ${month.dialogFirst.open.toFixed(0)} ms (longest frame ${month.dialogFirst.longest.toFixed(0)} ms) with the first page, ` +
      `${month.dialogScrolled.open.toFixed(0)} ms (longest frame ${month.dialogScrolled.longest.toFixed(0)} ms) after scrolling`,
  );
  console.log(`comment dialog after scrolling against the first page: ratio ${(month.dialogScrolled.open / month.dialogFirst.open).toFixed(2)} (goal <= 2)`);
  console.log(`main page's web process: ${month.firstPageMiB.toFixed(0)} MiB with the first page, ${month.scrolledMiB.toFixed(0)} MiB after scrolling`);
  console.log(`web process after scrolling against the first page: ratio ${(month.scrolledMiB / month.firstPageMiB).toFixed(2)} (goal <= 1.5)`);
  console.log(`Quit: ${results.freshQuit} ms fresh, ${results.monthQuit} ms after scrolling the month-old feed`);
  console.log(`quit after scrolling against a fresh profile: ratio ${(results.monthQuit / results.freshQuit).toFixed(2)} (goal <= 2)`);
  const ratios = [pan.pan200 / pan.pan20, month.dialogScrolled.open / month.dialogFirst.open, month.scrolledMiB / month.firstPageMiB, results.monthQuit / results.freshQuit];
  if (!ratios.every(Number.isFinite) || month.scrolled.loaded <= 20) throw new Error(`a measure is missing: ${JSON.stringify(results)}`);
} catch (error) {
  console.error(`the community benchmark could not measure: ${error.stack ?? error}`);
  status = 1;
} finally {
  await current?.session.stop();
  site.close();
}
process.exit(status);
