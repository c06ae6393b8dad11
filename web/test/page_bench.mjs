// The page's time from a chosen 4 MiB image to its shown report, in
// headless chromium, as a ratio to the console program's -c on the same
// file; and the page's size.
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
const image = path.join(work, "bench.smc");
execFileSync(makeSample, [image, "--replace"]);
fs.truncateSync(image, 4 * 1024 * 1024 + 512);

const median = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];

const native = [];
for (let i = 0; i < runs; ++i) {
  const start = process.hrtime.bigint();
  spawnSync(tool, [image, "-c"]);
  native.push(Number(process.hrtime.bigint() - start) / 1e6);
}

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});
const page = await browser.newPage();
await page.goto(`file://${pagePath}`);
await page.waitForSelector("html[data-ready=true]");
const shown = [];
for (let i = 0; i < runs; ++i) {
  await page.evaluate(() => { document.querySelector("#report").textContent = ""; });
  const input = await page.$("#file");
  const start = Date.now();
  await input.uploadFile(image);
  await page.waitForFunction(() => document.querySelector("#report").textContent !== "");
  shown.push(Date.now() - start);
  await page.evaluate(() => { document.querySelector("#file").value = ""; });
}
await browser.close();
fs.rmSync(work, { recursive: true, force: true });

const pageMs = median(shown);
const nativeMs = median(native);
const size = fs.statSync(pagePath).size;
console.log(`page: 4 MiB image to its report ${pageMs.toFixed(1)} ms, native -c ${nativeMs.toFixed(1)} ms, ` +
  `ratio ${(pageMs / nativeMs).toFixed(2)}; page size ${size} bytes ` +
  `(${size <= 150 * 1024 ? "pass" : "FAIL"}: at most 150 KB)`);
