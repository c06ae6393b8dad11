// The page's time from a chosen image to its shown verdict, and its peak
// memory, in headless chromium, at 4 and 64 MiB, against targets: the time
// at most 2 times the console program's -c on the same file, measured in
// the same run, the renderer's peak at most 3 times the file's size above
// the empty page's, and the page at most 130 KB. Ends with status 1 when the
// memory or size target is missed, with 3 when only a time target is (a
// time taken on a shared machine, which CI reports without failing, as it
// does every timing), and gives up after a time limit.
//
// The page's time is taken in the page: from the moment its file input
// says a file was chosen to the moment the verdict is in the page. Beside
// it, the same time for a page that only reads the file, the way the page
// reads it, with no check (bare_read.html): the part of the page's time
// that is the browser's. Each browser is left to go quiet before it is
// timed: a headless Chromium's start-up work (its omnibox popup) takes
// about a second of one core, which on a small machine would be timed as
// the page's.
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

const bareRead = path.join(path.dirname(new URL(import.meta.url).pathname), "bare_read.html");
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

// The processor time `browser` and its processes have used, in ticks.
function ticks(browser) {
  let sum = 0;
  for (const pid of [browser.process().pid, ...descendants(browser.process().pid)]) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      sum += Number(fields[11]) + Number(fields[12]);
    } catch { /* gone meanwhile */ }
  }
  return sum;
}

// The largest peak resident size of one renderer of `browser` that shows
// web pages, in bytes: a headless Chromium also runs a renderer for its
// own user interface (--top-chrome-webui), which peaks above the empty
// page's.
function rendererPeak(browser) {
  let peak = 0;
  for (const pid of descendants(browser.process().pid)) {
    try {
      const command = fs.readFileSync(`/proc/${pid}/cmdline`, "utf8");
      if (!command.includes("--type=renderer") || command.includes("--top-chrome-webui")) continue;
      const line = fs.readFileSync(`/proc/${pid}/status`, "utf8").match(/^VmHWM:\s+(\d+) kB/m);
      if (line) peak = Math.max(peak, Number(line[1]) * 1024);
    } catch { /* gone meanwhile */ }
  }
  return peak;
}

const targets = { time: 2, memory: 3, pageBytes: 130 * 1000 };
const limitSeconds = 240;
const missed = [];
const timesMissed = [];

// Waits until `browser` has used at most a tick of processor time in a
// quarter of a second, for at most ten seconds; whether it went quiet.
async function untilQuiet(browser) {
  let before = ticks(browser);
  for (let waited = 0; waited < 10000; waited += 250) {
    await new Promise((resolve) => setTimeout(resolve, 250));
    const now = ticks(browser);
    if (now - before <= 1) return true;
    before = now;
  }
  return false;
}

// A browser of its own with `url` open, quiet, and the page told to note
// the moment a file is chosen (before the page's own listener) and the
// moment its #verdict-state has words.
async function openQuiet(url) {
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu"],
  });
  const page = await browser.newPage();
  await page.goto(url);
  await page.waitForSelector("html[data-ready=true]");
  await page.evaluate(() => {
    window.benchTimes = {};
    window.addEventListener("change", () => { window.benchTimes.chosen = performance.now(); }, true);
    new MutationObserver(() => {
      if (document.querySelector("#verdict-state").textContent !== "") window.benchTimes.shown = performance.now();
    }).observe(document.querySelector("#verdict-state"), { childList: true, characterData: true, subtree: true });
  });
  if (!(await untilQuiet(browser))) console.log("page bench: the browser was still busy after ten seconds; timed as it is");
  return { browser, page };
}

// The time from a file chosen to its verdict, as the page sees it, and
// the verdict's words.
async function timeToVerdict(page, image) {
  await page.evaluate(() => {
    document.querySelector("#verdict-state").textContent = "";
    window.benchTimes = {};
  });
  await (await page.$("#file")).uploadFile(image);
  await page.waitForFunction(() => window.benchTimes.shown > 0, { polling: 1 });
  const { chosen, shown, words } = await page.evaluate(() =>
    ({ ...window.benchTimes, words: document.querySelector("#verdict-state").textContent }));
  await page.evaluate(() => { document.querySelector("#file").value = ""; });
  return { ms: shown - chosen, words };
}

// `runs` turns of the console program's -c and of `page` on `image`: the
// medians, and what `each` makes of the page's turn.
async function takeTurns(page, image, each = () => {}) {
  const native = [];
  const shown = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    spawnSync(tool, [image, "-c"]);
    native.push(Number(process.hrtime.bigint() - start) / 1e6);
    const turn = await timeToVerdict(page, image);
    shown.push(turn.ms);
    each(i, turn);
  }
  return { pageMs: median(shown), nativeMs: median(native) };
}

const verdict = (ok) => (ok ? "pass" : "FAIL");

async function measure(megabytes) {
  const image = path.join(work, `bench-${megabytes}.smc`);
  execFileSync(makeSample, [image, "--replace"]);
  fs.truncateSync(image, megabytes * mib + 512);
  // A browser of its own, so that its peak is this size's.
  const { browser, page } = await openQuiet(`file://${pagePath}`);
  const idle = rendererPeak(browser);
  // The console program and the page take turns, run by run. The peak is
  // the first load's, as a user who opens one file meets it; the runs
  // after it leave garbage the renderer collects in its own time (the
  // peak after every run is shown too).
  let peak = 0;
  const { pageMs, nativeMs } = await takeTurns(page, image, (i) => {
    if (i === 0) peak = rendererPeak(browser);
  });
  const peakAfterAll = rendererPeak(browser);
  await browser.close();
  const ratio = pageMs / nativeMs;
  const memory = (peak - idle) / (megabytes * mib);
  console.log(`page: ${megabytes} MiB image to its verdict ${pageMs.toFixed(1)} ms, native -c ` +
    `${nativeMs.toFixed(1)} ms, ratio ${ratio.toFixed(2)} (${verdict(ratio <= targets.time)}: at most ` +
    `${targets.time})`);
  console.log(`page: ${megabytes} MiB image, renderer peak ${(peak / mib).toFixed(0)} MiB, ` +
    `${(idle / mib).toFixed(0)} MiB for the empty page: ${memory.toFixed(2)}x the file's size above it ` +
    `(${verdict(memory <= targets.memory)}: at most ${targets.memory}); after ${runs} loads ` +
    `${(peakAfterAll / mib).toFixed(0)} MiB`);
  if (ratio > targets.time) timesMissed.push(`time at ${megabytes} MiB`);
  if (memory > targets.memory) missed.push(`memory at ${megabytes} MiB`);

  // The browser's part: the same file only read, in a browser of its own.
  const bare = await openQuiet(`file://${bareRead}`);
  let misread = "";
  const floor = await takeTurns(bare.page, image, (i, { words }) => {
    if (words !== "read") misread = words;
  });
  await bare.browser.close();
  if (misread) {
    console.log(`page bench: the bare read of the ${megabytes} MiB image went wrong: ${misread}`);
    missed.push(`bare read at ${megabytes} MiB`);
  }
  console.log(`page: ${megabytes} MiB image only read by the browser, as the page reads it ` +
    `${floor.pageMs.toFixed(1)} ms, native -c ${floor.nativeMs.toFixed(1)} ms, ratio ` +
    `${(floor.pageMs / floor.nativeMs).toFixed(2)} (the browser's part of the page's time; no target)`);
}

// CI runs this: it never runs for long.
setTimeout(() => {
  console.log(`page bench: not done after ${limitSeconds} s`);
  process.exit(1);
}, limitSeconds * 1000).unref();
console.log(`page bench: ${os.availableParallelism()} processors to run on, ${runs} runs a size`);
await measure(4);
await measure(64);
fs.rmSync(work, { recursive: true, force: true });
const size = fs.statSync(pagePath).size;
console.log(`page size ${size} bytes (${size <= targets.pageBytes ? "pass" : "FAIL"}: at most 130 KB)`);
if (size > targets.pageBytes) missed.push("page size");
if (missed.length > 0) {
  console.log(`page bench: targets missed: ${[...missed, ...timesMissed].join(", ")}`);
  process.exit(1);
}
if (timesMissed.length > 0) {
  console.log(`page bench: time targets missed: ${timesMissed.join(", ")}; memory and size met`);
  process.exit(3);
}
console.log("page bench: every target met");
