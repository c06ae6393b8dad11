// Pictures of the page's verdict, one for each state it tells, at a
// desktop's width and at a phone's 360 pixels at 200% zoom, in the light
// and the dark colour scheme.
//
// Usage: node page_screenshots.mjs PAGE.html MAKE_SAMPLE_IMAGE OUT_DIR
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";
import { verdictStates } from "./fixtures.mjs";

const [pagePath, makeSample, outDir] = process.argv.slice(2).map((p) => path.resolve(p));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quandrel-shots-"));
execFileSync(makeSample, [path.join(work, "sample.smc"), "--replace"]);
const headerless = fs.readFileSync(path.join(work, "sample.smc")).subarray(512);
const patch = Buffer.concat([Buffer.from("PATCH"), Buffer.alloc(64), Buffer.from("EOF")]);
fs.mkdirSync(outDir, { recursive: true });

const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium",
  headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});
const views = [
  { name: "desktop", viewport: { width: 900, height: 900, deviceScaleFactor: 1 } },
  // 360 pixels at 200% zoom: 180 CSS pixels, each two device pixels.
  { name: "phone", viewport: { width: 180, height: 740, deviceScaleFactor: 2 } },
];
for (const scheme of ["light", "dark"]) {
  for (const view of views) {
    const page = await browser.newPage();
    await page.setViewport(view.viewport);
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
    await page.goto(`file://${pagePath}`);
    await page.waitForSelector("html[data-ready=true]");
    for (const { fixture, state } of verdictStates(headerless, patch)) {
      const file = path.join(work, fixture.name);
      fs.writeFileSync(file, fixture.bytes);
      await (await page.$("#file")).uploadFile(file);
      await page.waitForFunction((s) => document.querySelector("#verdict-state").textContent === s, {}, state);
      const slug = state.toLowerCase().replaceAll(" ", "-");
      await (await page.$("#verdict")).screenshot({ path: path.join(outDir, `verdict-${slug}-${view.name}-${scheme}.png`) });
      await page.evaluate(() => { document.querySelector("#file").value = ""; });
    }
    await page.close();
  }
}
await browser.close();
fs.rmSync(work, { recursive: true, force: true });
