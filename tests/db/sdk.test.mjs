// Drives the real ovex-db through the pocketbase JavaScript SDK, the client
// the front end uses, with the collections and expressions the page uses.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { DEADLINE_MS, within } from "../support/eventually.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = process.env.OVEX_WEB_DIR ?? path.resolve(here, "../../web");
const binary = process.env.OVEX_DB_BINARY ?? path.resolve(here, "../../build/bin/ovex-db");
const requireFromWeb = createRequire(path.join(webDir, "package.json"));
const { default: PocketBase, BaseAuthStore } = await import(
  pathToFileURL(requireFromWeb.resolve("pocketbase")).href
);
const { EventSource } = await import(pathToFileURL(requireFromWeb.resolve("eventsource")).href);
globalThis.EventSource = EventSource;

const TOKEN = "sdk-test-token-" + Math.random().toString(36).slice(2) + "0123456789";

// The eight collections as the page defines them.
const text = (name, required = false) => ({ name, type: "text", required });
const number = (name, required = false) => ({ name, type: "number", required });
const bool = (name) => ({ name, type: "bool" });
const date = (name) => ({ name, type: "date" });
const json = (name, required = false) => ({ name, type: "json", required });
const DEFINITIONS = [
  ["browsing_history", [text("url", true), text("title"), date("visit_time"), number("visit_count"), text("favicon"), json("metadata")],
    ["CREATE INDEX idx_history_url ON browsing_history (url)", "CREATE INDEX idx_history_visit_time ON browsing_history (visit_time)"]],
  ["bookmarks", [text("url", true), text("title", true), text("folder"), json("tags"), text("notes"), text("favicon")],
    ["CREATE UNIQUE INDEX idx_bookmarks_url ON bookmarks (url)", "CREATE INDEX idx_bookmarks_folder ON bookmarks (folder)"]],
  ["settings", [text("key", true), text("value", true), text("category")],
    ["CREATE UNIQUE INDEX idx_settings_key ON settings (key)", "CREATE INDEX idx_settings_category ON settings (category)"]],
  ["canvas_cards", [text("card_id", true), text("url", true), text("title"), text("favicon"), number("position_x", true), number("position_y", true),
    number("width", true), number("height", true), number("z_index", true), text("group_id"), bool("is_minimized"), bool("is_pinned"), json("metadata")],
    ["CREATE UNIQUE INDEX idx_cards_card_id ON canvas_cards (card_id)", "CREATE INDEX idx_cards_group_id ON canvas_cards (group_id)", "CREATE INDEX idx_cards_z_index ON canvas_cards (z_index)"]],
  ["card_groups", [text("group_id", true), text("name", true), text("color"), text("icon"), number("position_x", true), number("position_y", true),
    bool("is_collapsed"), number("sort_order"), json("metadata")],
    ["CREATE UNIQUE INDEX idx_groups_group_id ON card_groups (group_id)", "CREATE INDEX idx_groups_sort_order ON card_groups (sort_order)"]],
  ["sessions", [text("session_id", true), text("name", true), json("tabs", true), json("canvas_state"), bool("is_active"), date("last_accessed")],
    ["CREATE UNIQUE INDEX idx_sessions_session_id ON sessions (session_id)", "CREATE INDEX idx_sessions_is_active ON sessions (is_active)", "CREATE INDEX idx_sessions_last_accessed ON sessions (last_accessed)"]],
  ["downloads", [text("download_id", true), text("url", true), text("filename", true), text("filepath"), number("filesize"), text("mime_type"),
    { name: "status", type: "select", values: ["pending", "downloading", "completed", "failed", "cancelled"] },
    number("progress"), number("speed"), date("started_at"), date("completed_at"), text("error_message"), json("metadata")],
    ["CREATE UNIQUE INDEX idx_downloads_download_id ON downloads (download_id)", "CREATE INDEX idx_downloads_status ON downloads (status)", "CREATE INDEX idx_downloads_created ON downloads (created)"]],
  ["zns_domains", [text("domain_name", true), text("owner_address", true), text("orbital_id"), date("expiry_date"), bool("is_active"), json("metadata")],
    ["CREATE UNIQUE INDEX idx_zns_domain_name ON zns_domains (domain_name)", "CREATE INDEX idx_zns_owner ON zns_domains (owner_address)"]],
];
const RULES = { listRule: "", viewRule: "", createRule: "", updateRule: "", deleteRule: "" };

let server;
let dataDir;
let baseUrl;

function client(token = TOKEN) {
  const store = new BaseAuthStore();
  if (token) store.save(token, null);
  const pb = new PocketBase(baseUrl, store);
  pb.autoCancellation(false);
  return pb;
}

async function rejectsWith(promise, status) {
  await assert.rejects(promise, (err) => {
    assert.equal(err.status, status, `expected ${status}, got ${err.status}: ${err.message}`);
    return true;
  });
}

// Resolves when `predicate` holds for the events seen so far.
function collector() {
  const events = [];
  let waiters = [];
  return {
    events,
    push(e) {
      events.push(e);
      waiters = waiters.filter((w) => !w());
    },
    until(predicate) {
      return new Promise((resolve, reject) => {
        const check = () => (predicate(events) ? (resolve(events), true) : false);
        if (!check()) waiters.push(check);
        setTimeout(() => reject(new Error("events not seen: " + JSON.stringify(events))), DEADLINE_MS).unref();
      });
    },
  };
}

before(async () => {
  dataDir = mkdtempSync(path.join(tmpdir(), "ovex-db-sdk-"));
  server = spawn(binary, ["serve", "--http=127.0.0.1:0", `--dir=${dataDir}`], {
    env: { ...process.env, OVEX_DB_TOKEN: TOKEN },
    stdio: ["ignore", "pipe", "inherit"],
  });
  baseUrl = await within(
    new Promise((resolve, reject) => {
      let out = "";
      server.stdout.on("data", (chunk) => {
        out += chunk;
        const match = out.match(/Server started at (http:\/\/127\.0\.0\.1:\d+)\n/);
        if (match) resolve(match[1]);
      });
      server.on("exit", (code) => reject(new Error(`ovex-db exited with ${code}`)));
    }),
    "ovex-db to start",
  );
  const pb = client();
  for (const [name, fields, indexes] of DEFINITIONS) {
    await pb.collections.create({ name, type: "base", fields, indexes, ...RULES });
  }
});

after(() => {
  server?.kill("SIGTERM");
  rmSync(dataDir, { recursive: true, force: true });
});

test("health check answers without a token", async () => {
  const health = await client(null).health.check();
  assert.equal(health.code, 200);
});

test("lists every collection and refuses to create one twice", async () => {
  const pb = client();
  const names = (await pb.collections.getFullList()).map((c) => c.name);
  assert.deepEqual(names, DEFINITIONS.map(([name]) => name));
  const [name, fields, indexes] = DEFINITIONS[1];
  await rejectsWith(pb.collections.create({ name, type: "base", fields, indexes, ...RULES }), 400);
});

test("creates, reads, updates and deletes records", async () => {
  const cards = client().collection("canvas_cards");
  const created = await cards.create({
    card_id: "card-1", url: "https://example.org/", title: "", favicon: "",
    position_x: 0, position_y: 0, width: 320, height: 240, z_index: 0,
    group_id: "", is_minimized: false, is_pinned: true, metadata: {},
  });
  assert.match(created.id, /^[a-z0-9]{15}$/);
  assert.ok(created.created && created.updated);
  assert.equal(created.position_x, 0);
  assert.equal(created.is_pinned, true);

  const first = await cards.getFirstListItem(client().filter("card_id = {:id}", { id: "card-1" }));
  assert.equal(first.id, created.id);
  const moved = await cards.update(first.id, { position_x: 0, position_y: 42.5 });
  assert.equal(moved.position_y, 42.5);
  assert.equal(moved.position_x, 0);
  assert.equal((await cards.getOne(created.id)).position_y, 42.5);

  await cards.delete(created.id);
  await rejectsWith(cards.getFirstListItem(client().filter("card_id = {:id}", { id: "card-1" })), 404);
  await rejectsWith(cards.update(created.id, { title: "gone" }), 404);
  await rejectsWith(cards.delete(created.id), 404);
});

test("a duplicate card id is refused with the field's code", async () => {
  const cards = client().collection("canvas_cards");
  const card = { card_id: "dup", url: "u", position_x: 1, position_y: 2, width: 3, height: 4, z_index: 5 };
  await cards.create(card);
  await assert.rejects(cards.create(card), (err) => {
    assert.equal(err.status, 400);
    assert.equal(err.response.data.card_id.code, "validation_not_unique");
    return true;
  });
});

test("bound filter values match exactly themselves", async () => {
  const pb = client();
  const bookmarks = pb.collection("bookmarks");
  const folders = ["it's", "back\\slash", "a || b", "x ~ y", "\"quoted\"", "tail\\", "plain", "' || folder != '"];
  for (const [i, folder] of folders.entries()) {
    await bookmarks.create({ url: `https://example.org/${i}`, title: `t${i}`, folder, tags: [], notes: folder });
  }
  for (const folder of folders) {
    const list = await bookmarks.getList(1, 500, { filter: pb.filter("folder = {:folder}", { folder }), sort: "-created" });
    assert.equal(list.totalItems, 1, folder);
    assert.equal(list.items[0].folder, folder);
  }
  // Contains-search over three fields, as the bookmark search runs it.
  const q = "|| b";
  const found = await bookmarks.getList(1, 50, {
    filter: pb.filter("url ~ {:q} || title ~ {:q} || notes ~ {:q}", { q }),
    sort: "-created",
  });
  assert.deepEqual(found.items.map((b) => b.folder), ["a || b"]);
  const tilde = await bookmarks.getList(1, 50, { filter: pb.filter("notes ~ {:q}", { q: "~" }) });
  assert.deepEqual(tilde.items.map((b) => b.folder), ["x ~ y"]);
});

test("unknown fields in a filter or sort give 400", async () => {
  const history = client().collection("browsing_history");
  await rejectsWith(history.getList(1, 10, { filter: 'password = "x"' }), 400);
  await rejectsWith(history.getList(1, 10, { sort: "-secret" }), 400);
  await rejectsWith(history.getList(1, 10, { filter: "url = " }), 400);
});

test("the download expressions of the page select by status", async () => {
  const downloads = client().collection("downloads");
  for (const [i, status] of ["pending", "downloading", "completed", "failed"].entries()) {
    await downloads.create({ download_id: `d${i}`, url: "u", filename: `f${i}`, status, progress: i * 30, completed_at: status === "completed" ? new Date().toISOString() : "" });
  }
  const active = await downloads.getFullList({ filter: 'status="pending" || status="downloading"', sort: "-created" });
  assert.deepEqual(active.map((d) => d.download_id), ["d1", "d0"]);
  const completed = await downloads.getList(1, 50, { filter: 'status="completed"', sort: "-completed_at" });
  assert.equal(completed.items.length, 1);
  assert.match(completed.items[0].completed_at, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}Z$/);
  await rejectsWith(downloads.create({ download_id: "bad", url: "u", filename: "f", status: "paused" }), 400);
});

test("all pages of 2,500 records by -created hold each record once", async () => {
  const pb = client();
  const history = pb.collection("browsing_history");
  const ids = new Set();
  for (let start = 0; start < 2500; start += 100) {
    const batch = [];
    for (let i = start; i < start + 100; i++) {
      batch.push(history.create({ url: `https://example.org/${i}`, title: `page ${i}`, visit_time: new Date().toISOString(), visit_count: 1 }));
    }
    for (const r of await Promise.all(batch)) ids.add(r.id);
  }
  const all = await history.getFullList({ sort: "-created" });
  assert.equal(all.length, 2500);
  assert.equal(new Set(all.map((r) => r.id)).size, 2500);
  for (const r of all) assert.ok(ids.has(r.id));
  for (let i = 1; i < all.length; i++) assert.ok(all[i - 1].created >= all[i].created);

  const page = await history.getList(3, 1000, { sort: "-created" });
  assert.equal(page.totalItems, 2500);
  assert.equal(page.totalPages, 3);
  assert.equal(page.items.length, 500);
});

test("a realtime subscriber sees create, update and delete of its collection", async () => {
  const pb = client();
  const groups = pb.collection("card_groups");
  const seen = collector();
  const unsubscribe = await groups.subscribe("*", (e) => seen.push(e));
  const other = collector();
  const unsubscribeOther = await pb.collection("zns_domains").subscribe("*", (e) => other.push(e));

  const g = await groups.create({ group_id: "g1", name: "Group", position_x: 0, position_y: 0, sort_order: 0 });
  await groups.update(g.id, { is_collapsed: true });
  await groups.delete(g.id);
  await seen.until((events) => events.length >= 3);
  assert.deepEqual(seen.events.map((e) => e.action), ["create", "update", "delete"]);
  for (const e of seen.events) assert.equal(e.record.id, g.id);
  assert.equal(seen.events[1].record.is_collapsed, true);
  assert.equal(other.events.length, 0);

  await unsubscribe();
  await unsubscribeOther();
  await groups.create({ group_id: "g2", name: "After", position_x: 0, position_y: 0 });
  const marker = client();
  const markerSeen = collector();
  const unsubscribeMarker = await marker.collection("card_groups").subscribe("*", (e) => markerSeen.push(e));
  await groups.create({ group_id: "g3", name: "Marker", position_x: 0, position_y: 0 });
  await markerSeen.until((events) => events.length >= 1);
  assert.equal(seen.events.length, 3);
  await unsubscribeMarker();
});

test("without the token everything but the health check is refused", async () => {
  const anonymous = client(null);
  await rejectsWith(anonymous.collections.getFullList(), 401);
  await rejectsWith(anonymous.collection("bookmarks").getList(1, 1), 401);
  await rejectsWith(anonymous.collection("bookmarks").create({ url: "x", title: "y" }), 401);
  await rejectsWith(anonymous.collection("bookmarks").subscribe("*", () => {}), 401);
  const wrong = client("not-the-token-at-all-000");
  await rejectsWith(wrong.collection("bookmarks").getList(1, 1), 401);
  anonymous.realtime.unsubscribe();
});

test("a subscriber without the token receives nothing", async () => {
  const anonymous = client(null);
  const leaked = [];
  await anonymous.collection("settings").subscribe("*", (e) => leaked.push(e)).catch(() => {});
  const pb = client();
  const seen = collector();
  const unsubscribe = await pb.collection("settings").subscribe("*", (e) => seen.push(e));
  await pb.collection("settings").create({ key: "k", value: "v" });
  await seen.until((events) => events.length >= 1);
  // A second event after the first proves the stream has moved past it.
  await pb.collection("settings").create({ key: "k2", value: "v2" });
  await seen.until((events) => events.length >= 2);
  assert.equal(leaked.length, 0);
  await unsubscribe();
  anonymous.realtime.unsubscribe();
});

// The requests the SDK documents beyond what the page sends: each is done as
// documented, or refused with a 400 that names what is not done. None is
// answered 200 with part of it ignored.
async function formsCollection(name) {
  const pb = client();
  await pb.collections.create({
    name, type: "base", ...RULES,
    fields: [text("title"), number("n"), json("meta"), { name: "kind", type: "select", values: ["a", "b"] }],
  });
  const records = pb.collection(name);
  for (const [i, title] of ["alpha", "beta", "gamma alpha", "50% off", "a_b"].entries()) {
    await records.create({ title, n: i, meta: { i, tag: `t${i}` }, kind: "a" });
  }
  return { pb, records };
}

const titles = (list) => list.map((r) => r.title).sort();

test("~ and !~ wrap the value in % only when the caller gave no % of its own", async () => {
  const { pb, records } = await formsCollection("like_forms");
  const cases = [
    ["title ~ {:q}", "a%", ["a_b", "alpha"]],
    ["title ~ {:q}", "%ha", ["alpha", "gamma alpha"]],
    ["title ~ {:q}", "g%a", ["gamma alpha"]],
    ["title ~ {:q}", "ALPHA", ["alpha", "gamma alpha"]],
    // "_" stands for itself; a % of the caller's is always a wildcard.
    ["title ~ {:q}", "a_", ["a_b"]],
    ["title ~ {:q}", "l_h%", []],
    ["title ~ {:q}", "50%", ["50% off"]],
    ["title !~ {:q}", "a%", ["50% off", "beta", "gamma alpha"]],
    ["title !~ {:q}", "pha", ["50% off", "a_b", "beta"]],
  ];
  for (const [expression, q, expected] of cases) {
    const list = await records.getFullList({ filter: pb.filter(expression, { q }) });
    assert.deepEqual(titles(list), expected, `${expression} with ${q}`);
  }
});

test("a number field's + and - modifiers add and subtract; others are refused by name", async () => {
  const { records } = await formsCollection("modifier_forms");
  const [beta] = await records.getFullList({ filter: 'title = "beta"' });
  assert.equal(beta.n, 1);
  assert.equal((await records.update(beta.id, { "n+": 2 })).n, 3);
  assert.equal((await records.update(beta.id, { "n-": 0.5 })).n, 2.5);
  // Set first, then changed, as the one body says.
  assert.equal((await records.update(beta.id, { n: 10, "n+": 5 })).n, 15);
  assert.equal((await records.getOne(beta.id)).n, 15);
  const made = await records.create({ title: "made", n: 4, "n+": 1 });
  assert.equal(made.n, 5);
  assert.equal((await records.create({ title: "from nothing", "n-": 2 })).n, -2);

  const refused = [
    [{ "title+": "x" }, "title+"],
    [{ "+n": 1 }, "+n"],
    [{ "kind+": "b" }, "kind+"],
    [{ "n+": "lots" }, "n+"],
  ];
  for (const [body, key] of refused) {
    await assert.rejects(records.update(beta.id, body), (err) => {
      assert.equal(err.status, 400, JSON.stringify(body));
      assert.ok(err.response.data[key], `${key} named in ${JSON.stringify(err.response)}`);
      return true;
    });
  }
  assert.equal((await records.getOne(beta.id)).n, 15);
});

test("fields picks what a record answer holds", async () => {
  const { pb, records } = await formsCollection("picked_forms");
  const list = await records.getList(1, 2, { fields: "id,title", sort: "n" });
  assert.deepEqual(Object.keys(list.items[0]).sort(), ["id", "title"]);
  assert.equal(list.items[0].title, "alpha");
  assert.equal(list.totalItems, 5);
  const [first] = list.items;
  assert.deepEqual(await records.getOne(first.id, { fields: "title,meta.tag" }), { title: "alpha", meta: { tag: "t0" } });
  assert.equal(Object.keys(await records.getOne(first.id, { fields: "*" })).length, 9);
  assert.deepEqual(await records.update(first.id, { n: 7 }, { fields: "n" }), { n: 7 });
  assert.deepEqual(await records.create({ title: "new" }, { fields: "title" }), { title: "new" });
  const names = (await pb.collections.getList(1, 50, { fields: "name" })).items;
  assert.ok(names.every((c) => Object.keys(c).join() === "name"));
  await assert.rejects(records.getList(1, 2, { fields: "title:excerpt(3)" }), (err) => {
    assert.equal(err.status, 400);
    assert.match(err.message, /:excerpt/);
    return true;
  });
});

test("documented forms that are not done are refused, naming what is not done", async () => {
  const { records } = await formsCollection("refused_forms");
  const cases = [
    [{ sort: "@random" }, "@random"],
    [{ filter: 'title:lower = "alpha"' }, ":lower"],
    [{ filter: "created <= @now" }, "@now"],
    [{ filter: "created >= @todayStart && created <= @todayEnd" }, "@todayStart"],
    [{ filter: "created >= @yearStart" }, "@yearStart"],
    [{ filter: '@request.auth.id != ""' }, "@request.auth.id"],
    [{ filter: 'title ?= "alpha"' }, "?="],
    [{ filter: 'meta.tag = "t1"' }, "meta.tag"],
    [{ expand: "kind" }, "expand"],
  ];
  for (const [options, named] of cases) {
    await assert.rejects(records.getList(1, 10, options), (err) => {
      assert.equal(err.status, 400, JSON.stringify(options));
      assert.ok(err.message.includes(named), `${JSON.stringify(options)}: ${err.message}`);
      return true;
    });
  }
  const pb = client();
  // A field's limits would be stored and never applied; a definition as an
  // export writes it, with every limit empty, is taken.
  const field = { name: "title", type: "text", hidden: false, presentable: false, min: 0, max: 0, pattern: "" };
  await pb.collections.create({ name: "exported_form", type: "base", ...RULES, fields: [field] });
  for (const [option, value] of [["max", 10], ["pattern", "^a"], ["hidden", true]]) {
    await assert.rejects(
      pb.collections.create({ name: `limited_${option}`, type: "base", ...RULES, fields: [{ ...field, [option]: value }] }),
      (err) => {
        assert.equal(err.status, 400);
        assert.match(err.response.data.fields.message, new RegExp(`field option ${option} `));
        return true;
      },
    );
  }
  await assert.rejects(
    pb.collection("refused_forms").subscribe("*", () => {}, { filter: 'title = "alpha"' }),
    (err) => {
      assert.equal(err.status, 400);
      assert.match(err.message, /filter/);
      return true;
    },
  );
  pb.realtime.unsubscribe();
});

test("a form of text fields creates and updates a record; a file is refused by name", async () => {
  const cards = client().collection("canvas_cards");
  const form = new FormData();
  const fields = {
    card_id: "form-card", url: "https://form.example/", title: "007", position_x: "10",
    position_y: "-2.5", width: "300", height: "200", z_index: "1", is_pinned: "true",
  };
  for (const [name, value] of Object.entries(fields)) form.append(name, value);
  form.append("@jsonPayload", JSON.stringify({ metadata: { from: "form" } }));
  const made = await cards.create(form);
  assert.deepEqual(
    [made.card_id, made.title, made.position_x, made.position_y, made.z_index, made.is_pinned, made.metadata],
    ["form-card", "007", 10, -2.5, 1, true, { from: "form" }],
  );

  const change = new FormData();
  change.append("title", "12");
  change.append("width", "1.50");
  change.append("is_pinned", "false");
  const updated = await cards.update(made.id, change);
  assert.deepEqual([updated.title, updated.width, updated.is_pinned], ["12", 1.5, false]);
  assert.deepEqual(await cards.getOne(made.id), updated);

  const refusesTheFile = (err) => {
    assert.equal(err.status, 400);
    assert.match(err.message, /File uploads are not supported/);
    return true;
  };
  const withFile = new FormData();
  for (const [name, value] of Object.entries({ ...fields, card_id: "file-card" })) withFile.append(name, value);
  withFile.append("favicon", new Blob(["not an icon"]), "icon.png");
  await assert.rejects(cards.create(withFile), refusesTheFile);
  // A Blob in a plain object is sent as a form too.
  await assert.rejects(cards.update(made.id, { favicon: new Blob(["x"]) }), refusesTheFile);
  assert.equal((await cards.getFullList({ filter: 'card_id = "file-card"' })).length, 0);
  assert.deepEqual(await cards.getOne(made.id), updated);

  // A collection is made from a form too, its fields in the @jsonPayload.
  const definition = new FormData();
  definition.append("name", "form_made");
  definition.append("type", "base");
  definition.append("@jsonPayload", JSON.stringify({ fields: [text("label")], ...RULES }));
  const collection = await client().collections.create(definition);
  assert.equal(collection.name, "form_made");
  assert.ok(collection.fields.some((f) => f.name === "label" && f.type === "text"), JSON.stringify(collection.fields));
  assert.equal((await client().collection("form_made").create({ label: "made" })).label, "made");
});

test("a refused subscription option refuses only its topic; the client's others are kept", async () => {
  const pb = client();
  const refusal = (named) => (err) => {
    assert.equal(err.status, 400);
    assert.match(err.message, named);
    return true;
  };
  // Refused as the first topic of a stream, and then while one is open: for
  // an option not done, and for a topic too long to be an event's name.
  await assert.rejects(pb.collection("bookmarks").subscribe("*", () => {}, { filter: 'title = "a"' }), refusal(/filter/));
  const bookmarks = collector();
  const unsubscribeBookmarks = await pb.collection("bookmarks").subscribe("*", (e) => bookmarks.push(e));
  await assert.rejects(pb.collection("settings").subscribe("*", () => {}, { fields: "id" }), refusal(/fields/));
  const longTopic = { headers: { "x-long": "a".repeat(3000) } };
  await assert.rejects(pb.collection("settings").subscribe("*", () => {}, longTopic), refusal(/Invalid subscriptions/));
  const settings = collector();
  const unsubscribeSettings = await pb.collection("settings").subscribe("*", (e) => settings.push(e));

  const writer = client();
  const bookmark = await writer.collection("bookmarks").create({ url: "https://kept.example/", title: "Kept" });
  const setting = await writer.collection("settings").create({ key: "kept_topic", value: "1" });
  await bookmarks.until((events) => events.some((e) => e.record.id === bookmark.id));
  await settings.until((events) => events.some((e) => e.record.id === setting.id));
  assert.deepEqual(bookmarks.events.map((e) => e.action), ["create"]);
  // Leaving the kept topics is not refused for the ones that stay refused.
  await unsubscribeBookmarks();
  await unsubscribeSettings();
  pb.realtime.unsubscribe();
});

test("a batch deletes its records in one go and is heard once committed; any refusal deletes none", async () => {
  const pb = client();
  const zns = pb.collection("zns_domains");
  const made = [];
  for (let i = 0; i < 3; i++) made.push(await zns.create({ domain_name: `batch${i}.z`, owner_address: "o" }));
  const seen = collector();
  const unsubscribe = await zns.subscribe("*", (e) => seen.push(e));

  // What is not a deletion of a record is refused before anything is deleted.
  const refused = [
    ["a create", (b) => b.collection("zns_domains").create({ domain_name: "new.z", owner_address: "o" }), 0],
    ["a record that is not there", (b) => b.collection("zns_domains").delete("missing00000000"), 404],
    ["a collection that is not there", (b) => b.collection("nowhere").delete(made[0].id), 404],
  ];
  for (const [what, add, status] of refused) {
    const batch = pb.createBatch();
    batch.collection("zns_domains").delete(made[0].id);
    add(batch);
    await assert.rejects(batch.send(), (err) => {
      assert.equal(err.status, 400, what);
      const failed = err.response.data.requests["1"];
      assert.equal(failed.code, "batch_request_failed", what);
      if (status) assert.equal(failed.response.status, status, what);
      else assert.match(failed.response.message, /Only record deletions/, what);
      return true;
    });
  }
  const tooMany = pb.createBatch();
  for (let i = 0; i < 1001; i++) tooMany.collection("zns_domains").delete(made[0].id);
  await rejectsWith(tooMany.send(), 400);
  assert.equal((await zns.getFullList()).filter((r) => r.domain_name.startsWith("batch")).length, 3);

  const batch = pb.createBatch();
  for (const record of made) batch.collection("zns_domains").delete(record.id);
  assert.deepEqual(await batch.send(), made.map(() => ({ status: 204, body: null })));
  assert.equal((await zns.getFullList()).filter((r) => r.domain_name.startsWith("batch")).length, 0);
  await seen.until((events) => events.length >= 3);
  assert.deepEqual(seen.events.map((e) => [e.action, e.record.id]), made.map((r) => ["delete", r.id]));
  await unsubscribe();
});
