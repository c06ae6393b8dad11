// The web page in a real browser: Debian's chromium, headless, driven by
// puppeteer-core. The page is loaded from file:// and from a static server
// on 127.0.0.1; its texts are compared with the console program's for the
// same bytes, its writes byte for byte with the program's, and not one
// request may leave the page.
//
// Usage: node page_test.mjs PAGE.html QUANDREL MAKE_SAMPLE_IMAGE [SCREENSHOT.png]
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import puppeteer from "puppeteer-core";

const [pagePath, tool, makeSample, screenshot] = process.argv.slice(2).map((p) => p && path.resolve(p));
const work = fs.mkdtempSync(path.join(os.tmpdir(), "quandrel-page-"));
const browserPath = process.env.CHROMIUM || "/usr/bin/chromium";

// The images: made by the project's own sample maker, and changed here into
// the other kinds a user may drop.
execFileSync(makeSample, [path.join(work, "sample.smc"), "--replace"]);
const headed = fs.readFileSync(path.join(work, "sample.smc"));
const headerless = headed.subarray(512);
const otherGame = Buffer.from(headerless);
otherGame.fill(0xEA, 0, 8);
const patch = Buffer.concat([Buffer.from("PATCH"), Buffer.alloc(64), Buffer.from("EOF")]);
const tooShort = headerless.subarray(0, 0x7FC0 + 10);
const fixtures = [
  { name: "headed.smc", bytes: headed },
  { name: "headerless.sfc", bytes: headerless },
  { name: "other-game.sfc", bytes: otherGame },
  { name: "patch.ips", bytes: patch },
  { name: "too-short.sfc", bytes: tooShort },
];

// The console program on the same bytes under the same name: its text
// after the banner, its status, and the file's bytes afterwards.
function console_run(fixture, ...options) {
  const dir = fs.mkdtempSync(path.join(work, "console-"));
  fs.writeFileSync(path.join(dir, fixture.name), fixture.bytes);
  const run = spawnSync(tool, [fixture.name, ...options], { cwd: dir });
  return {
    text: afterBanner(run.stdout.toString()),
    status: run.status,
    bytes: fs.readFileSync(path.join(dir, fixture.name)),
  };
}

function afterBanner(text) {
  const banner = /^quandrel [^,]+, running on [^.]+\. /;
  assert.match(text, banner);
  return text.replace(banner, "");
}

function differingOffsets(a, b) {
  const offsets = [];
  for (let i = 0; i < Math.max(a.length, b.length); ++i) if (a[i] !== b[i]) offsets.push(i);
  return offsets;
}

const server = http.createServer((request, response) => {
  response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
  response.end(fs.readFileSync(pagePath));
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const served = `http://127.0.0.1:${server.address().port}/quandrel.html`;

const browser = await puppeteer.launch({
  executablePath: browserPath,
  headless: true,
  args: ["--no-sandbox", "--disable-gpu"],
});
let failures = 0;
async function test(name, body) {
  try {
    await body();
    console.log(`ok   ${name}`);
  } catch (error) {
    failures += 1;
    console.log(`FAIL ${name}\n${error.stack}`);
  }
}

// A fresh page at `url`, with every request after the page's own counted.
async function open(url) {
  const page = await browser.newPage();
  const requests = [];
  page.on("request", (request) => {
    if (request.url() !== url) requests.push(request.url());
  });
  page.on("pageerror", (error) => requests.push(`page error: ${error.message}`));
  const downloads = fs.mkdtempSync(path.join(work, "downloads-"));
  const session = await page.createCDPSession();
  await session.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
  await page.goto(url);
  await page.waitForSelector("html[data-ready=true]");
  return { page, requests, downloads };
}

async function choose(page, fixture) {
  const file = path.join(work, fixture.name);
  fs.writeFileSync(file, fixture.bytes);
  const before = await page.$eval("#check", (element) => element.textContent);
  await (await page.$("#file")).uploadFile(file);
  await page.waitForFunction(
    (old) => document.querySelector("#check").textContent !== old, {}, before);
}

const text = (page, selector) => page.$eval(selector, (element) => element.textContent);

async function downloaded(downloads, name) {
  const file = path.join(downloads, name);
  for (let i = 0; i < 100 && !fs.existsSync(file); ++i) await new Promise((r) => setTimeout(r, 100));
  return fs.readFileSync(file);
}

const urls = [`file://${pagePath}`, served];
for (const url of urls) {
  const where = url.startsWith("file:") ? "file://" : "127.0.0.1";

  await test(`${where}: the report and the check say what the program says`, async () => {
    const { page, requests } = await open(url);
    for (const fixture of fixtures) {
      await choose(page, fixture);
      assert.equal(afterBanner(await text(page, "#report")), console_run(fixture, "-d").text, fixture.name);
      assert.equal(afterBanner(await text(page, "#check")), console_run(fixture, "-c").text, fixture.name);
    }
    assert.deepEqual(requests, []);
    await page.close();
  });

  await test(`${where}: restore and custom title, saved as a copy`, async () => {
    const { page, requests, downloads } = await open(url);
    const custom = { name: "custom.sfc", bytes: headerless };
    await choose(page, custom);
    await page.click("#restore");
    await page.click("#yes");
    await page.waitForFunction(() => document.querySelector("#outcome").textContent !== "");
    assert.equal(await text(page, "#outcome"), "the title was written.");
    const restored = await downloaded(downloads, "custom.sfc");
    const expected = console_run(custom, "-r");
    assert.deepEqual(restored, expected.bytes);
    assert.equal(afterBanner(await text(page, "#run-text")), expected.text);
    assert.ok(differingOffsets(restored, custom.bytes).length <= 21);

    fs.rmSync(path.join(downloads, "custom.sfc"));
    await page.type("#title", "My Very Long Hack Title");
    assert.match(await text(page, "#title-bytes"), /^4d 79 20 56 65 72 79 20 4c 6f 6e 67 20 48 61 63 6b 20 54 69 20 /);
    await page.click("#custom");
    await page.click("#yes");
    const titled = await downloaded(downloads, "custom.sfc");
    assert.deepEqual(titled, console_run(custom, "-t", "My Very Long Hack Title").bytes);
    assert.deepEqual(requests, []);
    await page.close();
  });

  await test(`${where}: refusals use the program's texts`, async () => {
    const { page, requests } = await open(url);
    for (const fixture of [fixtures[2], fixtures[3], fixtures[4]]) {
      await choose(page, fixture);
      await page.click("#restore");
      await page.click("#yes");
      await page.waitForFunction(() => document.querySelector("#outcome").textContent !== "");
      assert.equal(await text(page, "#outcome"), "nothing was written.", fixture.name);
      assert.equal(afterBanner(await text(page, "#run-text")), console_run(fixture, "-r").text, fixture.name);
    }
    assert.deepEqual(requests, []);
    await page.close();
  });
}

// The bytes of the origin-private file `name`, read in the page.
async function privateFile(page, name) {
  return Buffer.from(await page.evaluate(async (name) => {
    const root = await navigator.storage.getDirectory();
    const file = await (await root.getFileHandle(name)).getFile();
    return Array.from(new Uint8Array(await file.arrayBuffer()));
  }, name));
}

// In place: an origin-private file stands in for a picked file; it offers
// the same createWritable and getFile.
await test("in place: only the 21 title bytes change", async () => {
  const { page, requests } = await open(served);
  await page.evaluate(async (bytes) => {
    const root = await navigator.storage.getDirectory();
    const handle = await root.getFileHandle("inplace.sfc", { create: true });
    const writable = await handle.createWritable();
    await writable.write(new Uint8Array(bytes));
    await writable.close();
    await window.quandrelPage.openHandle(handle);
  }, Array.from(headerless));
  await page.click("#restore");
  await page.click("#yes");
  await page.waitForFunction(() => document.querySelector("#outcome").textContent !== "");
  assert.equal(await text(page, "#outcome"), "the title was written.");
    const after = await privateFile(page, "inplace.sfc");
  assert.deepEqual(after, console_run({ name: "inplace.sfc", bytes: headerless }, "-r").bytes);
  assert.ok(differingOffsets(after, headerless).length <= 21);
  assert.deepEqual(requests, []);
  await page.close();
});

await test("in place: a file changed after it was loaded is refused", async () => {
  const { page, requests } = await open(served);
    await page.evaluate(async (bytes) => {
    const root = await navigator.storage.getDirectory();
    const handle = await root.getFileHandle("changed.sfc", { create: true });
    let writable = await handle.createWritable();
    await writable.write(new Uint8Array(bytes));
    await writable.close();
    await window.quandrelPage.openHandle(handle);
    // Another program writes one byte meanwhile.
        writable = await handle.createWritable({ keepExistingData: true });
    await writable.write({ type: "write", position: 100, data: new Uint8Array([0x55]) });
    await writable.close();
  }, Array.from(headerless));
  const changed = await privateFile(page, "changed.sfc");
  await page.click("#restore");
  await page.click("#yes");
  await page.waitForFunction(() => document.querySelector("#outcome").textContent !== "");
  assert.equal(await text(page, "#outcome"), "nothing was written.");
    assert.deepEqual(await privateFile(page, "changed.sfc"), changed);
  assert.deepEqual(requests, []);
  await page.close();
});

await test("keyboard alone: a restore with Tab, Space and Enter", async () => {
  const { page, requests, downloads } = await open(`file://${pagePath}`);
  const file = path.join(work, "keys.sfc");
  fs.writeFileSync(file, headerless);
  const focused = () => page.evaluate(() => document.activeElement && document.activeElement.id);
  const tabTo = async (id) => {
    for (let i = 0; i < 20 && (await focused()) !== id; ++i) await page.keyboard.press("Tab");
    assert.equal(await focused(), id);
  };
  await tabTo("file");
  const [chooser] = await Promise.all([page.waitForFileChooser(), page.keyboard.press("Space")]);
  await chooser.accept([file]);
  await page.waitForFunction(() => !document.querySelector("#restore").disabled);
  await tabTo("restore");
    // Focus shows: the focused control has an outline.
  const outline = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle);
  assert.notEqual(outline, "none");
  await page.keyboard.press("Enter");
  assert.equal(await focused(), "yes");
  await page.keyboard.press("Space");
  await page.waitForFunction(() => document.querySelector("#outcome").textContent !== "");
  assert.equal(await text(page, "#outcome"), "the title was written.");
  assert.deepEqual(await downloaded(downloads, "keys.sfc"),
    console_run({ name: "keys.sfc", bytes: headerless }, "-r").bytes);
    assert.deepEqual(requests, []);
  if (screenshot) {
    await page.setViewport({ width: 900, height: 1200 });
    await page.screenshot({ path: screenshot, fullPage: true });
  }
  await page.close();
});

// A phone 360 pixels wide at 200% zoom lays the page out in 180.
await test("a phone's width at 200% zoom: nothing wider than the screen", async () => {
  const { page, requests } = await open(`file://${pagePath}`);
  await page.setViewport({ width: 180, height: 740 });
  await choose(page, fixtures[0]);
  const wide = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
  assert.equal(wide, false);
  assert.deepEqual(requests, []);
  await page.close();
});

await test("the page is at most 150 KB", async () => {
  assert.ok(fs.statSync(pagePath).size <= 150 * 1024, `${fs.statSync(pagePath).size} bytes`);
});

await browser.close();
server.close();
fs.rmSync(work, { recursive: true, force: true });
console.log(failures === 0 ? "all page tests passed" : `${failures} page test(s) failed`);
process.exit(failures === 0 ? 0 : 1);
