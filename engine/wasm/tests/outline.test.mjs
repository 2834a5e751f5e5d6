// Outlines from the page's side of the boundary: what a pasted or imported text would become, and a
// paste into the page's store as one patch and one undo step.
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadEngine, taskRecord } from "./load.mjs";

const engine = await loadEngine();
const bytes = (text) => new TextEncoder().encode(text);

test("a summary counts the tasks per level, in the format asked for or the one a paste is taken as", () => {
  const cases = [
    [
      "Plan\n\tDraft\n\tReview\n\t\tFix",
      "",
      { format: "text", count: 4, levels: [1, 2, 1] },
    ],
    [
      "- [ ] Ship\n  - [x] Test\n- [ ] Party",
      "",
      { format: "markdown", count: 3, levels: [2, 1] },
    ],
    [
      '<?xml version="1.0"?><opml version="2.0"><body><outline text="A"><outline text="B"/></outline></body></opml>',
      "",
      { format: "opml", count: 2, levels: [1, 1] },
    ],
    [
      "- not a list here\nplain",
      "text",
      { format: "text", count: 2, levels: [2] },
    ],
  ];
  for (const [text, format, expected] of cases) {
    const summary = engine.outlineSummary(text, format);
    assert.deepEqual(
      { format: summary.format, count: summary.count, levels: summary.levels },
      expected,
      JSON.stringify(text),
    );
  }
  // The longest title counts what the title becomes: OPML attributes fold in as tokens.
  const opml =
    '<opml version="2.0"><body><outline text="Ship" tags="ops"/></body></opml>';
  assert.equal(
    engine.outlineSummary(opml, "opml").longestTitleBytes,
    "Ship #ops".length,
  );
  assert.equal(
    engine.outlineSummary(bytes("A\n  B"), "").count,
    2,
    "bytes are read like a string",
  );
});

test("an unreadable text or an unknown format answers the reader's error", () => {
  assert.match(
    engine.outlineSummary("<opml><body><outline", "opml").error,
    /./,
  );
  assert.match(
    engine.outlineSummary("A", "docx").error,
    /unknown format "docx"/,
  );
  const deep = Array.from(
    { length: 1002 },
    (_, i) => "\t".repeat(i) + "x",
  ).join("\n");
  assert.match(engine.outlineSummary(deep, "text").error, /./);
});

test("only a text of more than one line is an outline to paste", () => {
  assert.equal(engine.isOutlineText("one line"), false);
  assert.equal(engine.isOutlineText("one line\n"), false);
  assert.equal(engine.isOutlineText("one\ntwo"), true);
});

test("a paste into the store inserts the subtree below its row as one patch and one undo step", () => {
  const calls = [];
  const host = {
    setTimer: () => 1,
    clearTimer() {},
    openSocket: (url, id) => calls.push(["openSocket", id]),
    socketSend: (id, text) => calls.push(["socketSend", id, text]),
    socketClose() {},
    deviceGet: (key, id) => calls.push(["deviceGet", key, id]),
    deviceSet() {},
    getToken: (id) => calls.push(["getToken", id]),
    watchVisibility() {},
    unwatchVisibility() {},
    log() {},
  };
  const store = new engine.TaskStoreHandle(host, "http://127.0.0.1:9");
  store.init("u1", "b1");
  // Every device read answers empty, also the ones that answers lead to.
  for (let answered = 0; answered < calls.length; answered++) {
    const call = calls[answered];
    if (call[0] === "deviceGet") engine.nuboHostDeviceRead(call[2], null, null);
  }
  engine.nuboHostToken(calls.find((c) => c[0] === "getToken")[1], "tok", "");
  const socket = calls.find((c) => c[0] === "openSocket")[1];
  engine.nuboHostSocketEvent(socket, "open", "", 0);
  const tasks = [
    taskRecord({ id: "a", title: "First", status: "todo" }),
    taskRecord({ id: "b", title: "Second", status: "todo", pos: 2000 }),
  ];
  engine.nuboHostSocketEvent(
    socket,
    "message",
    JSON.stringify({ type: "snapshot", tasks, seq: 1 }),
    0,
  );

  assert.equal(store.size(), 2);
  assert.equal(store.pasteOutlineOf("a", "single line"), 0);
  assert.equal(store.pasteOutlineOf("missing", "A\nB"), 0);
  assert.equal(
    store.pasteOutlineOf("a", bytes("Plan #ops\n\tDraft\n\tReview")),
    3,
  );
  const rows = Array.from({ length: store.size() }, (_, i) => store.row(i));
  assert.deepEqual(
    rows.map((r) => [r.title, r.depth]),
    [
      ["First", 0],
      ["Plan #ops", 0],
      ["Draft", 1],
      ["Review", 1],
      ["Second", 0],
    ],
  );
  assert.deepEqual(rows[1].tags, ["ops"]);
  assert.equal(
    store.consumePendingFocus(),
    3,
    "the focus goes to the last pasted row",
  );
  const patches = calls
    .filter((c) => c[0] === "socketSend")
    .map((c) => JSON.parse(c[2]))
    .filter((m) => m.type === "patch");
  assert.equal(patches.length, 1);
  assert.deepEqual(
    patches[0].changes.map((c) => c.op),
    ["create", "create", "create"],
  );
  store.dispatch("undo", -1);
  assert.deepEqual(
    Array.from({ length: store.size() }, (_, i) => store.row(i).title),
    ["First", "Second"],
  );
  store.teardown();
});
