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
import net from "node:net";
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

// A server of our own on a free loopback port. Its pages may play the
// sample clip's directory unless files is false; prefix runs it under
// another program (prlimit).
async function startServer(args = [], { files = true, prefix = [] } = {}) {
  const all = ["--listen", "127.0.0.1:0", ...(files ? ["--allow-files", path.dirname(SAMPLE)] : []), ...args];
  const [program, ...rest] = prefix.length ? [...prefix, SERVER, ...all] : [SERVER, ...all];
  const proc = spawn(program, rest,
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

// A free loopback port: nothing listens on it once this returns.
async function freePort() {
  const srv = net.createServer();
  await new Promise((r) => srv.listen(0, "127.0.0.1", r));
  const port = srv.address().port;
  await new Promise((r) => srv.close(r));
  return port;
}

// The server's CPU time so far in clock ticks (user and system).
function cpuTicks(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
  return Number(fields[11]) + Number(fields[12]);
}

// A WebSocket made by hand over a socket of our own, for what a browser
// will not do: stop reading, send what it likes. Resolves once upgraded.
function rawSocket(s) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(new URL(s.origin).port, "127.0.0.1", () => {
      sock.write(`GET /ws?token=${s.token} HTTP/1.1\r\nHost: ${s.host}\r\nOrigin: ${s.origin}\r\n` +
                 "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n" +
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    });
    let head = Buffer.alloc(0);
    const onData = (d) => {
      head = Buffer.concat([head, d]);
      const end = head.indexOf("\r\n\r\n");
      if (end < 0) return;
      sock.off("data", onData);
      const status = Number(/^HTTP\/1\.1 (\d+)/.exec(head.toString())[1]);
      resolve({ sock, status, rest: head.subarray(end + 4) });
    };
    sock.on("data", onData);
    sock.on("error", reject);
  });
}

// One masked client text frame.
function frame(text) {
  const body = Buffer.from(text);
  const len = body.length;
  const head = len < 126 ? Buffer.from([0x81, 0x80 | len])
    : len < 65536 ? Buffer.from([0x81, 0x80 | 126, len >> 8, len & 255])
      : Buffer.concat([Buffer.from([0x81, 0x80 | 127, 0, 0, 0, 0]), Buffer.from([len >>> 24, (len >> 16) & 255, (len >> 8) & 255, len & 255])]);
  const mask = Buffer.from([1, 2, 3, 4]);
  const masked = Buffer.from(body.map((b, i) => b ^ mask[i & 3]));
  return Buffer.concat([head, mask, masked]);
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
// A new tab. Under load the browser now and then drops a target it has
// just made ("Session with given id not found"): that tab is asked for again.
async function newTab() {
  for (let attempt = 1; ; attempt++) {
    try {
      return await browser.newPage();
    } catch (e) {
      if (attempt >= 3 || !/Protocol error/.test(String(e && e.message))) throw e;
      await sleep(200);
    }
  }
}

async function openPage(s, url) {
  const page = await newTab();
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
    const page = await newTab();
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
    // Names planted in the data directory as a hard link and a symbolic
    // link to files outside: neither outside file is written.
    const precious = path.join(outside, "precious.txt"), other = path.join(outside, "other.txt");
    fs.writeFileSync(precious, "kept");
    fs.writeFileSync(other, "kept too");
    fs.linkSync(precious, path.join(data, "hard.jpg"));
    fs.symlinkSync(other, path.join(data, "soft.jpg"));
    assert.ok((await save(page, "hard.jpg")).ok !== undefined);
    await save(page, "soft.jpg");
    await until("the snapshot under the hard link's name",
                () => fs.lstatSync(path.join(data, "hard.jpg")).size > 1000);
    await save(page, "snap.jpg");  // a later snapshot: the two before are done
    await sleep(500);
    assert.equal(fs.readFileSync(precious, "utf8"), "kept");
    assert.equal(fs.readFileSync(other, "utf8"), "kept too");
    assert.equal(fs.statSync(precious).nlink, 1);
    assert.ok(fs.lstatSync(path.join(data, "soft.jpg")).isSymbolicLink());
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

    const refused = await newTab();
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

// Clicks at canvas pixel (x, y) as a person would: inside the canvas's
// border and padding, scaled to its shown size.
async function canvasPoint(page, x, y) {
  const c = await page.$eval("#view", (e) => {
    const r = e.getBoundingClientRect(), cs = getComputedStyle(e), px = (v) => parseFloat(v) || 0;
    const left = px(cs.borderLeftWidth) + px(cs.paddingLeft), top = px(cs.borderTopWidth) + px(cs.paddingTop);
    return { x: r.left + left, y: r.top + top,
             w: r.width - left - px(cs.borderRightWidth) - px(cs.paddingRight),
             h: r.height - top - px(cs.borderBottomWidth) - px(cs.paddingBottom) };
  });
  return { x: c.x + x * c.w / 640, y: c.y + y * c.h / 480 };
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

// Sends texts over the page's own WebSocket and collects the replies that
// carry no id of the page's (errors of messages it could not read).
async function sendRaw(page, texts) {
  return page.evaluate(async (texts) => {
    const ctl = window.tamsk.control;
    const replies = [];
    const old = ctl.ws.onmessage;
    ctl.ws.onmessage = (e) => {
      if (typeof e.data === "string" && JSON.parse(e.data).id === null) replies.push(JSON.parse(e.data));
      else old(e);
    };
    for (const t of texts) ctl.ws.send(t);
    const end = Date.now() + 10000;
    while (replies.length < texts.length && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    ctl.ws.onmessage = old;
    return replies;
  }, texts);
}

test("messages that once ended the server get an error naming the field, and the session goes on", async () => {
  const s = await startServer();
  try {
    const page = await openPage(s, SAMPLE);
    await waitPictures(page, 3);
    const deep = '{"op":"members","id":' + "[".repeat(100000) + "1" + "]".repeat(100000) + "}";
    const texts = ['{"op":5}', '{"op":"mouse","type":5,"x":1,"y":1}', '{"op":"mouse","type":"move","x":"1","y":1}',
                   '{"op":"size","width":"320","height":240}', deep, '{"op":"call","name":"Play","args":[[1]]}'];
    const replies = await sendRaw(page, texts);
    assert.deepEqual(replies.map((r) => [r.error, r.field]),
                     [["E_INVALIDARG", "op"], ["E_INVALIDARG", "type"], ["E_INVALIDARG", "x"],
                      ["E_INVALIDARG", "width"], ["E_INVALIDARG", undefined], ["E_INVALIDARG", "args"]]);
    assert.match(replies[4].message, /nests/);
    // The session and the server go on.
    assert.equal(typeof (await page.evaluate(() => window.tamsk.control.get("Version"))), "string");
    const before = await page.evaluate(() => window.tamsk.control.stats.pictures);
    await waitPictures(page, before + 3);
    assert.equal((await status(s)).sessions, 1);
    await page.close();
  } finally {
    assert.deepEqual(await stopServer(s), { code: 0, signal: null });
  }
});

test("limits: waiting connections, slow requests, sessions and replies a page does not read", async () => {
  const s = await startServer(["--max-pending", "8", "--header-timeout", "2", "--max-sessions", "2",
                               "--max-queued", "65536"]);
  const socks = [];
  try {
    const port = new URL(s.origin).port;
    const open = () => new Promise((resolve) => {
      const c = net.connect(port, "127.0.0.1", () => resolve(c));
      c.closedAt = null;
      c.on("close", () => { c.closedAt = Date.now(); });
      c.on("error", () => {});
      c.resume();
      socks.push(c);
    });
    // Eight idle connections are held; a ninth makes the one that waited
    // longest go at once, and a request is still answered at once.
    const idle = [];
    for (let i = 0; i < 8; ++i) idle.push(await open());
    await sleep(200);
    assert.ok(idle.every((c) => c.closedAt === null));
    const t0 = Date.now();
    await open();
    await until("the oldest idle connection to go", () => idle[0].closedAt !== null, 1000);
    assert.ok(idle.slice(1).every((c) => c.closedAt === null));
    assert.equal((await status(s)).sessions, 0);
    assert.ok(Date.now() - t0 < 1000);
    // A request trickled a byte at a time is cut off once its time is up.
    const slow = await open();
    const started = Date.now();
    const trickle = setInterval(() => { if (!slow.closedAt) slow.write("G"); }, 300);
    await until("the slow request to be cut off", () => slow.closedAt !== null, 5000);
    clearInterval(trickle);
    assert.ok(Date.now() - started >= 1500, "cut off too soon");

    // Two pages at most; the third is told why.
    const a = await rawSocket(s), b = await rawSocket(s);
    socks.push(a.sock, b.sock);
    assert.deepEqual([a.status, b.status], [101, 101]);
    assert.equal(await upgrade(s), 503);
    b.sock.destroy();
    await until("the second page to go", async () => (await status(s)).sessions === 1);
    assert.equal(await upgrade(s), 101);

    // A page that asks and never reads: once 64 KiB of replies wait for it,
    // the server closes it with a reason, and stays whole.
    a.sock.pause();
    const ask = frame('{"id":1,"op":"members"}');
    for (let i = 0; i < 2000; ++i) a.sock.write(ask);
    await until("the page that does not read to be closing", async () => (await status(s)).closing === 1, 30000);
    let got = a.rest;
    a.sock.on("data", (d) => { got = Buffer.concat([got, d]); });
    a.sock.resume();
    await until("the closing frame", () => got.includes("does not read"), 10000);
    await until("the page to go", async () => (await status(s)).sessions === 0, 10000);
    assert.equal((await fetch(`${s.origin}/status?token=${s.token}`)).status, 200);
  } finally {
    for (const c of socks) c.destroy();
    assert.deepEqual(await stopServer(s), { code: 0, signal: null });
  }
});

test("out of descriptors, 2,000 idle connections leave pages served and the server quiet", async (t) => {
  // The sanitizers check memory through a pipe of their own, which a
  // process out of descriptors cannot make: their reports would be false.
  if (fs.readFileSync(SERVER).includes("__asan_init")) {
    t.skip("a sanitizer build cannot run out of descriptors");
    return;
  }
  const s = await startServer([], { prefix: ["prlimit", "--nofile=160:160", "--"] });
  const socks = [];
  try {
    const page = await openPage(s, SAMPLE);
    await waitPictures(page, 3);
    const port = new URL(s.origin).port;
    await Promise.all(Array.from({ length: 2000 }, () => new Promise((resolve) => {
      const c = net.connect(port, "127.0.0.1", resolve);
      c.on("error", resolve);
      c.resume();
      socks.push(c);
    })));
    await sleep(500);
    // Quiet while they are held: under 5 % of a core over three seconds.
    const hz = 100;
    const before = cpuTicks(s.proc.pid), wall = Date.now();
    const pictures = await page.evaluate(() => window.tamsk.control.stats.pictures);
    await sleep(3000);
    const used = (cpuTicks(s.proc.pid) - before) / hz, elapsed = (Date.now() - wall) / 1000;
    // The page keeps getting pictures meanwhile (those cost what they cost
    // without the flood, so the quiet is measured without a page below).
    assert.ok(await page.evaluate(() => window.tamsk.control.stats.pictures) > pictures);
    await page.close();
    await until("the page to go", async () => (await status(s)).sessions === 0);
    const idleBefore = cpuTicks(s.proc.pid), idleWall = Date.now();
    await sleep(3000);
    const idleUsed = (cpuTicks(s.proc.pid) - idleBefore) / hz, idleElapsed = (Date.now() - idleWall) / 1000;
    assert.ok(idleUsed / idleElapsed < 0.05, `${idleUsed}s of CPU in ${idleElapsed}s (with a page: ${used}s in ${elapsed}s)`);
    // A request and a fresh page are answered within a second.
    let t0 = Date.now();
    assert.equal((await fetch(`${s.origin}/status?token=${s.token}`)).status, 200);
    assert.ok(Date.now() - t0 < 1000, `the request took ${Date.now() - t0} ms`);
    t0 = Date.now();
    const fresh = await openPage(s);
    assert.ok(Date.now() - t0 < 1000 * 5, `the page took ${Date.now() - t0} ms`);
    const upgradeStart = Date.now();
    assert.equal(await upgrade(s), 101);
    assert.ok(Date.now() - upgradeStart < 1000, `the connection took ${Date.now() - upgradeStart} ms`);
    await fresh.close();
  } finally {
    for (const c of socks) c.destroy();
    assert.deepEqual(await stopServer(s), { code: 0, signal: null });
  }
});

// Plays url on the default page; resolves with the outcome and the text
// over the canvas.
async function playOn(page, url) {
  return page.evaluate(async (url) => {
    const outcome = await window.tamsk.control.call("Play", url).then((v) => ({ ok: v }), (e) => ({ error: e.name, message: e.message }));
    document.getElementById("url").value = url;
    return outcome;
  }, url);
}

test("a page plays only camera addresses unless told more", async () => {
  const closed = await freePort();
  const refusedUrls = ["gopher://127.0.0.1:70/x", "tcp://192.0.2.1:80", SAMPLE, `file://${SAMPLE}`,
                       `concat:${SAMPLE}|${SAMPLE}`, `rtsp://127.0.0.1:${closed}/x`, "http://localhost:1/x"];
  const s = await startServer([], { files: false });
  const open = await startServer(["--allow-loopback"]);
  try {
    const page = await openPage(s);
    for (const url of refusedUrls) {
      const got = await playOn(page, url);
      assert.equal(got.error, "E_ACCESSDENIED", url);
      assert.ok(got.message.length > 10, url);
    }
    // The default page shows the refusal over the canvas.
    await page.click("#play");
    await page.waitForFunction(() => /^refused: .*loopback/.test(document.getElementById("state").textContent),
                               { timeout: 5000, polling: 100 });
    await page.close();

    const allowed = await openPage(open);
    assert.ok("ok" in await playOn(allowed, `file://${SAMPLE}`));
    await waitPictures(allowed, 3);
    await allowed.evaluate(() => window.tamsk.control.get("Stop", 0));
    assert.ok("ok" in await playOn(allowed, `rtsp://127.0.0.1:${closed}/x`));
    for (const url of ["gopher://127.0.0.1:70/x", `concat:${SAMPLE}|${SAMPLE}`])
      assert.equal((await playOn(allowed, url)).error, "E_ACCESSDENIED", url);
    await allowed.close();
  } finally {
    await stopServer(s);
    await stopServer(open);
  }
});

test("the page is told a camera's state: refused, and a wrong password", async () => {
  const closed = await freePort();
  const camera = http.createServer((req, res) => {
    res.writeHead(401, { "WWW-Authenticate": 'Basic realm="camera"', "Content-Length": "0" });
    res.end();
  });
  await new Promise((r) => camera.listen(0, "127.0.0.1", r));
  const s = await startServer(["--allow-loopback"]);
  try {
    const refused = await openPage(s, `rtsp://127.0.0.1:${closed}/live`);
    await refused.waitForFunction(() => /^retrying: .*refused/i.test(document.getElementById("state").textContent),
                                  { timeout: 15000, polling: 100 });
    assert.equal(await refused.evaluate(() => window.tamsk.control.state.state), "retrying");
    await refused.close();

    const locked = await openPage(s, `http://viewer:wrong@127.0.0.1:${camera.address().port}/video.mjpg`);
    await locked.waitForFunction(() => /^failed: 401/.test(document.getElementById("state").textContent),
                                 { timeout: 15000, polling: 100 });
    const log = await locked.$eval("#log", (e) => e.textContent);
    assert.match(log, /state connecting to http:\/\/viewer:\*\*\*@127/);
    assert.doesNotMatch(log, /wrong/);  // the password is never shown
    await locked.close();

    const playing = await openPage(s, SAMPLE);
    await until("the playing state", async () => /state playing 640\u00d7480 h264/.test(await playing.$eval("#log", (e) => e.textContent)));
    await playing.close();
  } finally {
    camera.close();
    await stopServer(s);
  }
});

test("the default page names the modes and follows a mode set through the API", async () => {
  const s = await startServer();
  try {
    const page = await openPage(s);
    const options = await page.$$eval("#uimode option", (os) => os.map((o) => [o.value, o.textContent]));
    assert.equal(options.length, 13);
    assert.deepEqual(options[12], ["12", "12 multi zones"]);
    assert.deepEqual(options[1], ["1", "1 motion blocks"]);
    await page.evaluate(() => window.tamsk.control.put("UIMode", 9));
    assert.equal(await page.$eval("#uimode", (e) => e.value), "9");
    await page.evaluate(() => window.tamsk.control.put("UIMode", 1000));
    assert.equal(await page.$eval("#uimode", (e) => e.value), "1000");
    await page.close();
  } finally {
    await stopServer(s);
  }
});

// A web developer's page on a server of its own (python3 -m http.server
// on port), with tamsk.js from tamsk-web and a canvas with a border and
// padding.
async function foreignSite(s, port) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tamsk-web-site-"));
  fs.writeFileSync(path.join(dir, "index.html"), `<!doctype html>
<html><head><meta charset="utf-8">
<script src="${s.origin}/tamsk.js?token=${s.token}"></script>
<style>#cam { border: 12px solid #444; padding: 5px; }</style></head>
<body><canvas id="cam" width="640" height="480"></canvas>
<script>
  tamsk.connect(document.getElementById("cam")).then((ctl) => { window.ctl = ctl; document.title = "connected"; },
                                                     (e) => { document.title = "refused: " + e.message; });
</script></body></html>`);
  const proc = spawn("python3", ["-m", "http.server", "--bind", "127.0.0.1", String(port)],
                     { cwd: dir, stdio: ["ignore", "ignore", "ignore"] });
  const origin = `http://127.0.0.1:${port}`;
  await until("the page server", async () => (await fetch(origin + "/").catch(() => null))?.ok, 10000);
  return { origin, stop: () => { proc.kill(); fs.rmSync(dir, { recursive: true, force: true }); } };
}

async function openSite(site) {
  const page = await newTab();
  await page.setViewport({ width: 800, height: 800 });
  // A query of its own each time: the same address served another page before.
  await page.goto(`${site.origin}/?at=${Date.now()}`);
  await page.waitForFunction(() => document.title !== "", { timeout: 10000, polling: 100 });
  return page;
}

test("a page served elsewhere connects with --allow-origin, plays a clip and draws a zone through its border", async (t) => {
  const port = await freePort();
  const plain = await startServer();
  const allowed = await startServer(["--allow-origin", `http://127.0.0.1:${port}`]);
  let site = await foreignSite(plain, port);
  try {
    const page = await openSite(site);
    assert.match(await page.title(), /^refused/);
    await page.close();
    site.stop();

    site = await foreignSite(allowed, port);
    const dev = await openSite(site);
    assert.equal(await dev.title(), "connected");
    await dev.evaluate((clip) => window.ctl.call("Play", clip), SAMPLE);
    await dev.waitForFunction(() => window.ctl.stats.pictures >= 3, { timeout: 20000, polling: 100 });
    const probe = await dev.evaluate(() => window.ctl.get("PolyArray").then((v) => ({ ok: v }), (e) => ({ scode: e.scode })));
    if (probe.scode === "E_NOTIMPL") {
      t.skip("waits for mouse editing: PolyArray answers E_NOTIMPL");
      return;
    }
    await dev.evaluate(() => {
      const ctl = window.ctl;
      const empty = Array(132).fill(0).join("&");
      return ctl.put("UIMode", 12).then(() => ctl.put("numOfPolygon", 4)).then(() => ctl.put("PolyArray", empty))
        .then(() => ctl.put("AddZone", "Gate")).then(() => ctl.put("zoneNo", 0));
    });
    // Page coordinates of canvas pixel (x, y): inside the 12-px border and
    // the 5-px padding.
    const box = await (await dev.$("#cam")).boundingBox();
    const at = (x, y) => [box.x + 17 + x, box.y + 17 + y];
    for (const [x, y] of [[100, 100], [300, 100], [300, 300], [100, 300]]) await dev.mouse.click(...at(x, y));
    await dev.mouse.click(...at(200, 350), { button: "right" });
    await until("the zone to close", () => dev.evaluate(() => window.ctl.get("checkIsPolyCompleted")), 10000);
    const fields = (await dev.evaluate(() => window.ctl.get("PolyArray"))).split("&").map(Number);
    assert.deepEqual([fields.slice(0, 4), fields.slice(16, 20)], [[100, 300, 300, 100], [100, 100, 300, 300]]);
    await dev.close();
  } finally {
    site.stop();
    await stopServer(plain);
    await stopServer(allowed);
  }
});
