// tamsk-web's cost per page: paint-to-canvas latency (the control thread's
// paint to the picture drawn in the page's canvas) and the server's CPU per
// page, with pages playing the 640 x 480, 25 pictures a second sample clip.
//   node bench/web_bench.mjs build/host/tamsk-web build/samples/sample.mp4 [PAGES...]
// Needs chromium and tests/web's node modules (scripts/setup.sh).
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createRequire } from "node:module";

const require = createRequire(new URL("../tests/web/package.json", import.meta.url));
const puppeteer = require("puppeteer-core");

const [server, sample, ...counts] = process.argv.slice(2);
if (!server || !sample) {
  console.error("usage: node bench/web_bench.mjs TAMSK_WEB SAMPLE_CLIP [PAGES...]");
  process.exit(2);
}
const pageCounts = counts.length ? counts.map(Number) : [1, 4, 16];
const SECONDS = 8;
const ticks = 100;  // clock ticks a second on Linux

function cpuSeconds(pid) {
  const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / ticks;  // utime + stime
}

function quantile(sorted, q) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN;
}

const proc = spawn(server, ["--listen", "127.0.0.1:0", "--allow-files", path.dirname(sample)], { stdio: ["ignore", "pipe", "inherit"],
                                                          env: { ...process.env, TAMSK_AUDIO: "null" } });
const url = await new Promise((resolve) => {
  let out = "";
  proc.stdout.on("data", (d) => {
    out += d;
    const m = /open (http:\/\/\S+)/.exec(out);
    if (m) resolve(new URL(m[1]));
  });
});
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tamsk-web-bench-"));
const args = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", `--user-data-dir=${profile}`];
if (process.getuid() === 0) args.push("--no-sandbox");
const browser = await puppeteer.launch({ executablePath: "/usr/bin/chromium", headless: true, args });

// The control's own playback, without a page: tamsk-view beside the server
// plays the clip headless for the same time.
const view = path.join(path.dirname(server), "tamsk-view");
let playbackCpu = NaN;
if (fs.existsSync(view)) {
  const child = spawn(view, ["--seconds", String(SECONDS + 3), sample], { stdio: "ignore",
                                                                       env: { ...process.env, TAMSK_AUDIO: "null" } });
  await new Promise((r) => setTimeout(r, 1500));
  const c0 = cpuSeconds(child.pid);
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  playbackCpu = (cpuSeconds(child.pid) - c0) / SECONDS * 100;
  child.kill("SIGTERM");
}
console.log(`the control's playback alone (tamsk-view): ${playbackCpu.toFixed(1)} % of a core`);

console.log("pages  pictures/s/page  paint-to-canvas ms (median, p95, max)  paint-to-page ms (median, p95)  server CPU %/page  of it the bridge");
for (const n of pageCounts) {
  const pages = [];
  for (let i = 0; i < n; ++i) {
    const page = await browser.newPage();
    await page.goto(`${url.origin}/?token=${url.searchParams.get("token")}&url=${encodeURIComponent(sample)}`);
    pages.push(page);
  }
  await Promise.all(pages.map((p) => p.waitForFunction(() => window.tamsk && window.tamsk.control &&
    window.tamsk.control.stats.pictures > 10, { polling: 100, timeout: 30000 })));
  // Replays the clip so the whole window is played.
  await Promise.all(pages.map((p) => p.evaluate(() => window.tamsk.control.put("Repeat", 1).catch(() => {}))));
  const start = await Promise.all(pages.map((p) => p.evaluate(() => {
    window.tamsk.control.stats.latencies = [];
    window.tamsk.control.stats.transits = [];
    return window.tamsk.control.stats.pictures;
  })));
  const cpu0 = cpuSeconds(proc.pid);
  const t0 = Date.now();
  await new Promise((r) => setTimeout(r, SECONDS * 1000));
  const cpu1 = cpuSeconds(proc.pid);
  const elapsed = (Date.now() - t0) / 1000;
  const results = await Promise.all(pages.map((p) => p.evaluate(() => ({
    pictures: window.tamsk.control.stats.pictures, latencies: window.tamsk.control.stats.latencies,
    transits: window.tamsk.control.stats.transits }))));
  const lat = results.flatMap((r) => r.latencies).sort((a, b) => a - b);
  const transit = results.flatMap((r) => r.transits).sort((a, b) => a - b);
  const rate = results.reduce((s, r, i) => s + r.pictures - start[i], 0) / n / elapsed;
  const cpu = (cpu1 - cpu0) / elapsed * 100 / n;
  console.log(`${String(n).padStart(5)}  ${rate.toFixed(1).padStart(15)}  ` +
              `${quantile(lat, 0.5).toFixed(1)}, ${quantile(lat, 0.95).toFixed(1)}, ${lat[lat.length - 1].toFixed(1)}`.padStart(37) +
              `${quantile(transit, 0.5).toFixed(1)}, ${quantile(transit, 0.95).toFixed(1)}`.padStart(32) +
              `  ${cpu.toFixed(1).padStart(17)}  ${(cpu - playbackCpu).toFixed(1).padStart(16)}`);
  await Promise.all(pages.map((p) => p.close()));
  await new Promise((r) => setTimeout(r, 1000));
}
await browser.close();
proc.kill("SIGTERM");
fs.rmSync(profile, { recursive: true, force: true });
