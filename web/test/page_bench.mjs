// The page's time from a chosen image to its shown verdict, and its peak
// memory, in headless chromium, at 4 and 64 MiB: the time as a ratio to the
// console program's -c on the same file, the memory as a ratio to the
// file's size; and the page's size.
//
// Usage: node page_bench.mjs PAGE.html QUANDREL MAKE_SAMPLE_IMAGE [RUNS]
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const [pagePath, tool, makeSample] = process.argv.slice(2, 5).map((p) => path.resolve(p));
const runs = Number(process.argv[5] || 20);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quandrel-page-bench-"));
const mib = 1024 * 1024;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// The processes below `root` (the browser's renderers among them).
function descendants(root) {
  const parents = new Map();
  for (const entry of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, "utf8");
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch { /* gone meanwhile */ }
  }
  const found = [];
  for (const [pid] of parents) {
    for (let p = parents.get(pid); p; p = parents.get(p)) if (p === root) { found.push(pid); break; }
  }
  return found;
}

// The largest peak resident size of one renderer of `browser`, in bytes.
function rendererPeak(browser) {
  let peak = 0;
  for (const pid of descendants(browser.process().pid)) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) continue;
      const line = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmHWM:\s+(\d+) kB/m);
      if (line) peak = Math.max(peak, Number(line[1]) * 1024);
    } catch { /* gone meanwhile */ }
  }
  return peak;
}

async function measure(megabytes) {
  const image = path.join(work, `bench-${megabytes}.smc`);
  execFileSync(makeSample, [image, "--replace"]);
  fs.truncateSync(image, megabytes * mib + 512);
  const native = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    spawnSync(tool, [image, "-c"]);
    native.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  // A browser of its own, so that its peak is this size's.
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu"],
  });
  const page = await browser.newPage();
  await page.goto(`file://${pagePath}`);
  await page.waitForSelector("html[data-ready=true]");
  const idle = rendererPeak(browser);
  const shown = [];
  for (let i = 0; i < runs; ++i) {
    await page.evaluate(() => { document.querySelector("#verdict-state").textContent = ""; });
    const input = await page.$("#file");
    const start = Date.now();
    await input.uploadFile(image);
    await page.waitForFunction(() => document.querySelector("#verdict-state").textContent !== "",
      { polling: 1 });
    shown.push(Date.now() - start);
    await page.evaluate(() => { document.querySelector("#file").value = ""; });
  }
  const peak = rendererPeak(browser);
  await browser.close();
  const pageMs = median(shown);
  const nativeMs = median(native);
  console.log(`page: ${megabytes} MiB image to its verdict ${pageMs.toFixed(1)} ms, native -c ` +
    `${nativeMs.toFixed(1)} ms, ratio ${(pageMs / nativeMs).toFixed(2)}; renderer peak ` +
    `${(peak / mib).toFixed(0)} MiB (${(idle / mib).toFixed(0)} MiB before the file), ` +
    `${(peak / (megabytes * mib)).toFixed(2)}x the file's size`);
}

await measure(4);
await measure(64);
fs.rmSync(work, { recursive: true, force: true });
const size = fs.statSync(pagePath).size;
console.log(`page size ${size} bytes (${size <= 150 * 1024 ? "pass" : "FAIL"}: at most 150 KB)`);
