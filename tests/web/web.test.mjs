// tamsk-web in a real browser: headless chromium driven by puppeteer-core.
// Run by tests/web/run.sh (ctest "web_browser"), which finds the browser,
// the server and the sample clip:
//   TAMSK_WEB=build/host/tamsk-web TAMSK_SAMPLE=build/samples/sample.mp4 \
//   CHROMIUM=/usr/bin/chromium node --test tests/web/web.test.mjs
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const SERVER = process.env.TAMSK_WEB;
const SAMPLE = process.env.TAMSK_SAMPLE;
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, fn, timeoutMs = 15000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await fn();
    if (last) return last;
    await sleep(100);
  }
  throw new Error("timed out waiting for " + what + " (last: " + JSON.stringify(last) + ")");
}

// A server of our own on a free loopback port.
async function startServer(args = []) {
  const proc = spawn(SERVER, ["--listen", "127.0.0.1:0", ...args],
                     { stdio: ["ignore", "pipe", "inherit"], env: { ...process.env, TAMSK_AUDIO: "null" } });
  let out = "";
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("tamsk-web printed no address")), 10000);
    proc.stdout.on("data", (d) => {
      out += d;
      const m = /^tamsk-web: open (http:\/\/\S+)$/m.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    proc.on("exit", (code) => reject(new Error("tamsk-web exited with " + code)));
  });
  const u = new URL(url);
  const exited = new Promise((resolve) => proc.on("exit", (code, signal) => resolve({ code, signal })));
  return { proc, url, token: u.searchParams.get("token"), origin: u.origin, host: u.host, exited };
}

async function stopServer(s) {
  if (s.proc.exitCode !== null) return s.exited;
  s.proc.kill("SIGTERM");
  return s.exited;
}

function tasks(pid) {
  return fs.readdirSync(`/proc/${pid}/task`).length;
}

function threadNames(pid) {
  return fs.readdirSync(`/proc/${pid}/task`).map((t) => {
    try { return fs.readFileSync(`/proc/${pid}/task/${t}/comm`, "utf8").trim(); } catch { return ""; }
  });
}

async function status(s) {
  const r = await fetch(`${s.origin}/status?token=${s.token}`);
  return r.json();
}

// Sends a WebSocket upgrade by hand; resolves with the HTTP status.
function upgrade(s, { token = s.token, origin = s.origin } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({
      host: "127.0.0.1", port: new URL(s.origin).port, path: `/ws?token=${token}`,
      headers: { Host: s.host, Origin: origin, Connection: "Upgrade", Upgrade: "websocket",
                 "Sec-WebSocket-Version": "13", "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==" },
    });
    req.on("upgrade", (res, socket) => { socket.destroy(); resolve(res.statusCode); });
    req.on("response", (res) => { res.resume(); resolve(res.statusCode); });
    req.on("error", reject);
    req.end();
  });
}

let browser;
let profile;

before(async () => {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), "tamsk-web-profile-"));
  const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  browser = await puppeteer.launch({ executablePath: CHROMIUM, headless: true, args, protocolTimeout: 60000 });
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(profile, { recursive: true, force: true });
});

// Opens the default page (optionally playing url) and waits for its proxy.
async function openPage(s, url) {
  const page = await browser.newPage();
  await page.setViewport({ width: 800, height: 800 });
  const q = `?token=${s.token}` + (url ? `&url=${encodeURIComponent(url)}` : "");
  await page.goto(`${s.origin}/${q}`);
  await page.waitForFunction(() => document.body.dataset.ready === "1", { timeout: 20000, polling: 100 });
  return page;
}

async function waitPictures(page, n) {
  await page.waitForFunction((n) => window.tamsk.control.stats.pictures >= n, { timeout: 20000, polling: 100 }, n);
}

// The canvas's colour at (x, y) in canvas pixels.
function pixel(page, x, y) {
  return page.evaluate((x, y) => {
    const c = document.getElementById("view");
    return Array.from(c.getContext("2d").getImageData(x, y, 1, 1).data.slice(0, 3));
  }, x, y);
}

function near(actual, expected, tolerance = 48) {
  return actual.every((v, i) => Math.abs(v - expected[i]) <= tolerance);
}

test("the default page plays a clip and the canvas shows its bars", async () => {
  const s = await startServer();
  try {
    const page = await openPage(s, SAMPLE);
    await waitPictures(page, 10);
    // The top of the colour-bar clip: seven bars of 75 % grey, yellow,
    // cyan, green, magenta, red and blue, left to right.
    const bars = [[192, 192, 192], [192, 192, 0], [0, 192, 192], [0, 192, 0], [192, 0, 192], [192, 0, 0], [0, 0, 192]];
    for (let i = 0; i < bars.length; ++i) {
      const x = Math.round((i + 0.5) * 640 / 7);
      const got = await pixel(page, x, 100);
      assert.ok(near(got, bars[i]), `bar ${i} at x ${x}: ${got} is not near ${bars[i]}`);
    }
    const log = await page.$eval("#log", (e) => e.textContent);
    assert.match(log, /Play -> /);
    // The canvas's size is the client size: a smaller canvas gets smaller
    // pictures.
    await page.evaluate(() => { document.getElementById("view").width = 320; document.getElementById("view").height = 240; });
    await page.waitForFunction(() => window.tamsk.control.stats.width === 320 && window.tamsk.control.stats.height === 240,
                               { timeout: 20000, polling: 100 });
    await page.close();
  } finally {
    assert.deepEqual(await stopServer(s), { code: 0, signal: null });
  }
});

test("members come from the type description and errors carry the dispatch error", async () => {
  const s = await startServer();
  try {
    const page = await openPage(s);
    const members = await page.evaluate(() => window.tamsk.control.members());
    assert.equal(members.length, 47);
    const play = members.find((m) => m.name === "Play");
    assert.equal(play.kind, "get");
    assert.deepEqual(play.params.map((p) => p.name), ["Url"]);
    assert.ok(members.some((m) => m.name === "UIMode" && m.kind === "put"));
    const results = await page.evaluate(async () => {
      const ctl = window.tamsk.control;
      const outcome = (p) => p.then((v) => ({ ok: v }), (e) => ({ error: e.name, scode: e.scode }));
      await ctl.put("UIMode", 1);
      return {
        unknown: await outcome(ctl.get("NoSuchMember")),
        count: await outcome(ctl.call("Play")),
        mode: await outcome(ctl.get("UIMode")),
        version: await outcome(ctl.get("Version")),
      };
    });
    assert.deepEqual(results.unknown, { error: "DISP_E_UNKNOWNNAME" });
    assert.equal(results.count.error, "DISP_E_BADPARAMCOUNT");
    assert.deepEqual(results.mode, { ok: 1 });
    assert.equal(typeof results.version.ok, "string");

    // Malformed JSON gets an error and the connection stays; a message
    // over 1 MiB closes it.
    const malformed = await page.evaluate(async () => {
      const ctl = window.tamsk.control;
      const reply = new Promise((resolve) => {
        const old = ctl.ws.onmessage;
        ctl.ws.onmessage = (e) => {
          if (typeof e.data === "string" && JSON.parse(e.data).id === null) { ctl.ws.onmessage = old; resolve(JSON.parse(e.data)); }
          else old(e);
        };
      });
      ctl.ws.send("{not json");
      const error = await reply;
      return { error, after: await ctl.get("UIMode") };
    });
    assert.equal(malformed.error.error, "E_INVALIDARG");
    assert.equal(malformed.after, 1);
    const closedByBig = await page.evaluate(async () => {
      const ctl = window.tamsk.control;
      const closed = new Promise((resolve) => ctl.on("close", () => resolve(true)));
      ctl.ws.send(JSON.stringify({ id: 1, op: "get", name: "x".repeat(1100000) }));
      return Promise.race([closed, new Promise((r) => setTimeout(() => r(false), 10000))]);
    });
    assert.equal(closedByBig, true);
    await until("the closed control to go", async () => (await status(s)).controls === 0);
    await page.close();
  } finally {
    await stopServer(s);
  }
});

test("a wrong token and a foreign origin are refused", async () => {
  const s = await startServer();
  try {
    for (const p of ["/", "/tamsk.js", "/status"]) {
      assert.equal((await fetch(`${s.origin}${p}?token=wrong`)).status, 403, p);
      assert.equal((await fetch(`${s.origin}${p}`)).status, 403, p);
    }
    assert.equal(await upgrade(s), 101);
    assert.equal(await upgrade(s, { token: "wrong" }), 403);
    assert.equal(await upgrade(s, { origin: "http://evil.example" }), 403);
    assert.equal(await upgrade(s, { origin: `http://127.0.0.2:${new URL(s.origin).port}` }), 403);
    // A page of another origin cannot connect either.
    const page = await browser.newPage();
    await page.goto("about:blank");
    const refused = await page.evaluate((u) => new Promise((resolve) => {
      const ws = new WebSocket(u);
      ws.onopen = () => resolve(false);
      ws.onerror = () => resolve(true);
    }), `ws://${s.host}/ws?token=${s.token}`);
    assert.equal(refused, true);
    await page.close();
  } finally {
    await stopServer(s);
  }
});

test("SaveJPG writes only inside the data directory", async () => {
  const data = fs.mkdtempSync(path.join(os.tmpdir(), "tamsk-web-data-"));
  const outside = fs.mkdtempSync(path.join(os.tmpdir(), "tamsk-web-outside-"));
  fs.symlinkSync(outside, path.join(data, "escape"));
  const none = await startServer();
  const s = await startServer(["--data-dir", data]);
  try {
    const save = (page, p) => page.evaluate((p) => window.tamsk.control.get("SaveJPG", p)
      .then((v) => ({ ok: v }), (e) => ({ error: e.name })), p);
    const bare = await openPage(none);
    assert.deepEqual(await save(bare, path.join(data, "a.jpg")), { error: "E_ACCESSDENIED" });
    await bare.close();

    const page = await openPage(s, SAMPLE);
    await waitPictures(page, 3);
    for (const p of ["../x.jpg", path.join(outside, "x.jpg"), "escape/x.jpg", "/etc/x.jpg", "", "nodir/x.jpg"])
      assert.deepEqual(await save(page, p), { error: "E_ACCESSDENIED" }, p);
    assert.deepEqual(await page.evaluate(() => window.tamsk.control.get("SaveAVI", "../")
      .then((v) => ({ ok: v }), (e) => ({ error: e.name }))), { error: "E_ACCESSDENIED" });
    assert.ok((await save(page, "snap.jpg")).ok !== undefined);
    const file = path.join(data, "snap.jpg");
    await until("the snapshot", () => fs.existsSync(file) && fs.statSync(file).size > 1000);
    assert.deepEqual(fs.readdirSync(outside), []);
    await page.close();
  } finally {
    await stopServer(none);
    await stopServer(s);
    fs.rmSync(data, { recursive: true, force: true });
    fs.rmSync(outside, { recursive: true, force: true });
  }
});

test("closing the page leaves no control and no thread of it", async () => {
  const s = await startServer();
  const session = async () => {
    const page = await openPage(s, SAMPLE);
    await waitPictures(page, 5);
    assert.equal((await status(s)).controls, 1);
    assert.ok(threadNames(s.proc.pid).includes("tamsk-web-ctl"));
    await page.close();
    await until("no control", async () => (await status(s)).controls === 0 && (await status(s)).sessions === 0);
  };
  try {
    // The first session may start what a process starts once (a
    // sanitizer's own thread, say); the second must leave the count as the
    // first left it.
    await session();
    await until("the control thread to end", () => !threadNames(s.proc.pid).includes("tamsk-web-ctl"));
    const baseline = tasks(s.proc.pid);
    await session();
    await until("the threads to end", () => tasks(s.proc.pid) === baseline);
    assert.ok(!threadNames(s.proc.pid).includes("tamsk-web-ctl"));
  } finally {
    assert.deepEqual(await stopServer(s), { code: 0, signal: null });
  }
});

test("SIGTERM stops every control and exits 0", async () => {
  const s = await startServer();
  const page = await openPage(s, SAMPLE);
  await waitPictures(page, 3);
  assert.deepEqual(await stopServer(s), { code: 0, signal: null });
  await page.close();
});

test("--module: the module given makes the control; one that makes none is told to the page", async () => {
  const module = path.join(path.dirname(SERVER), "../module/libtamsk.so");
  const good = await startServer(["--module", module]);
  const bad = await startServer(["--module", SAMPLE]);  // a file, but no module
  try {
    const page = await openPage(good, SAMPLE);
    await waitPictures(page, 3);
    await page.close();

    const refused = await browser.newPage();
    await refused.goto(`${bad.origin}/?token=${bad.token}`);
    await refused.waitForFunction(() => document.body.innerText.includes("connection closed"),
                                  { timeout: 20000, polling: 100 });
    const text = await refused.evaluate(() => document.body.innerText);
    assert.match(text, /error: the control could not be made: .+/);
    await until("no session", async () => (await status(bad)).sessions === 0 && (await status(bad)).controls === 0);
    await refused.close();
  } finally {
    assert.deepEqual(await stopServer(good), { code: 0, signal: null });
    assert.deepEqual(await stopServer(bad), { code: 0, signal: null });
  }
});

test("16 pages at once each show their picture", async () => {
  const s = await startServer();
  try {
    const pages = await Promise.all(Array.from({ length: 16 }, () => openPage(s, SAMPLE)));
    await Promise.all(pages.map((p) => waitPictures(p, 5)));
    assert.equal((await status(s)).controls, 16);
    for (const p of pages) {
      // The yellow bar, second from the left.
      const got = await pixel(p, 137, 100);
      assert.ok(near(got, [192, 192, 0]), `${got} is not yellow`);
    }
    await Promise.all(pages.map((p) => p.close()));
    await until("no control", async () => (await status(s)).controls === 0, 30000);
  } finally {
    await stopServer(s);
  }
});

// Clicks at canvas pixel (x, y) as a person would.
async function canvasPoint(page, x, y) {
  const box = await (await page.$("#view")).boundingBox();
  return { x: box.x + x * box.width / 640, y: box.y + y * box.height / 480 };
}

test("uiMode 1: a click toggles the motion block under the pointer", async (t) => {
  const s = await startServer();
  try {
    const page = await openPage(s, SAMPLE);
    await waitPictures(page, 3);
    const read = () => page.evaluate(() => window.tamsk.control.get("MotionBlock")
      .then((v) => ({ ok: v }), (e) => ({ error: e.name, scode: e.scode })));
    // The list form of the blocks (AppMode 2) reads back as text.
    await page.evaluate(async () => {
      await window.tamsk.control.put("AppMode", 2);
      await window.tamsk.control.put("UIMode", 1);
    });
    const before = await read();
    if (before.scode === "E_NOTIMPL") {
      t.skip("waits for the motion grid: MotionBlock answers E_NOTIMPL");
      return;
    }
    assert.equal(typeof before.ok, "string");
    // Shown at half size, the canvas's pixel (500, 400) is in the grid's
    // last cell (4 x 3 cells of 160 x 160): the page scales the pointer back.
    await page.$eval("#view", (c) => { c.style.width = "320px"; c.style.height = "240px"; });
    const p = await canvasPoint(page, 500, 400);
    await page.mouse.click(p.x, p.y);
    const cells = (await until("the block to toggle", async () => {
      const now = await read();
      return now.ok !== before.ok && now;
    })).ok.split("&");
    assert.deepEqual(cells, before.ok.split("&").map((v, i) => (i === 11 ? (v === "1" ? "0" : "1") : v)));
    await page.mouse.click(p.x, p.y);
    await until("the block to toggle back", async () => (await read()).ok === before.ok);
    await page.close();
  } finally {
    await stopServer(s);
  }
});

test("uiMode 12: a zone drawn with the mouse reads back and raises RegionCompleted", async (t) => {
  const s = await startServer();
  try {
    const page = await openPage(s, SAMPLE);
    await waitPictures(page, 3);
    const probe = await page.evaluate(() => window.tamsk.control.get("PolyArray")
      .then((v) => ({ ok: v }), (e) => ({ error: e.name, scode: e.scode })));
    if (probe.scode === "E_NOTIMPL") {
      t.skip("waits for mouse editing: PolyArray answers E_NOTIMPL");
      return;
    }
    await page.evaluate(() => {
      window.completed = [];
      window.tamsk.control.on("RegionCompleted", (zone, text) => window.completed.push([zone, text]));
      const ctl = window.tamsk.control;
      // An empty set of four zones, a new zone in it made current; then
      // each release adds a point.
      const empty = Array(132).fill(0).join("&");
      return ctl.put("UIMode", 12).then(() => ctl.put("numOfPolygon", 4)).then(() => ctl.put("PolyArray", empty))
        .then(() => ctl.put("AddZone", "Gate")).then(() => ctl.put("zoneNo", 0));
    });
    const corners = [[100, 100], [300, 100], [300, 300], [100, 300]];
    for (const [x, y] of corners) {
      const p = await canvasPoint(page, x, y);
      await page.mouse.click(p.x, p.y);
    }
    // A right release away from the vertices closes the zone.
    const inside = await canvasPoint(page, 200, 350);
    await page.mouse.click(inside.x, inside.y, { button: "right" });
    await page.waitForFunction(() => window.completed.length >= 5, { timeout: 10000, polling: 100 });
    assert.deepEqual(await page.evaluate(() => window.completed[0]), ["checkIsPolyCompleted", 0]);
    const state = await page.evaluate(async () => [await window.tamsk.control.get("PolyArray"), JSON.stringify(window.completed)]);
    assert.equal(await page.evaluate(() => window.tamsk.control.get("checkIsPolyCompleted")), 1, state.join(" "));
    const poly = await page.evaluate(() => window.tamsk.control.get("PolyArray"));
    assert.match(poly, /100/);
    assert.match(poly, /300/);
    await page.close();
  } finally {
    await stopServer(s);
  }
});
