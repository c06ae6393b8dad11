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
import { crc32, verdictStates } from "./fixtures.mjs";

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

// Patches written here, from the formats' descriptions: each turns
// `source` into `target` (of the same size) by the one stretch that differs.
function changedStretch(source, target) {
  let from = 0;
  while (source[from] === target[from]) from += 1;
  let to = target.length;
  while (source[to - 1] === target[to - 1]) to -= 1;
  return [from, to];
}
function makeIps(source, target) {
  const [from, to] = changedStretch(source, target);
  const record = Buffer.alloc(5);
  record.writeUIntBE(from, 0, 3);
  record.writeUInt16BE(to - from, 3);
  return Buffer.concat([Buffer.from("PATCH"), record, target.subarray(from, to), Buffer.from("EOF")]);
}
function makeBps(source, target) {
  const out = [...Buffer.from("BPS1")];
  const number = (value) => {
    for (;;) {
      const low = value & 0x7F;
      value = Math.floor(value / 128);
      if (value === 0) return out.push(0x80 | low);
      out.push(low);
      value -= 1;
    }
  };
  const action = (kind, length) => number((length - 1) * 4 + kind);
  const [from, to] = changedStretch(source, target);
  [source.length, target.length, 0].forEach(number);
  action(0, from);  // the source's bytes where they stand
  action(1, to - from);
  out.push(...target.subarray(from, to));
  action(0, target.length - to);
  const word = (value) => { const b = Buffer.alloc(4); b.writeUInt32LE(value); out.push(...b); };
  word(crc32(source));
  word(crc32(target));
  word(crc32(out));
  return Buffer.from(out);
}

// A hack of the headerless image: a custom title and changed code.
const hack = Buffer.from(headerless);
hack.write("MY HACK              ", 0x7FC0, "latin1");
hack.fill(0x42, 0x8000, 0x8040);
const ips = { name: "hack.ips", bytes: makeIps(headerless, hack) };
const bps = { name: "hack.bps", bytes: makeBps(headerless, hack) };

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

// A fresh page at `url`, with every request after the page's own counted
// but the one for its block reader's script, which the page made itself
// (a blob: address names bytes in the page's memory, never a place).
// Each page's downloads folder, and the names downloaded there completely.
const completedDownloads = new Map();

async function open(url, { before } = {}) {
  const page = await browser.newPage();
  if (before) await page.evaluateOnNewDocument(before);
  const requests = [];
  page.on("request", (request) => {
    if (request.url() !== url && !request.url().startsWith("blob:")) requests.push(request.url());
  });
  page.on("pageerror", (error) => requests.push(`page error: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error") requests.push(`console error: ${message.text()}`);
  });
  await page.evaluateOnNewDocument(() => {
    document.addEventListener("securitypolicyviolation", (event) => {
      window.violations = (window.violations || 0) + 1;
      console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
  });
  const downloads = fs.mkdtempSync(path.join(work, "downloads-"));
  const session = await page.createCDPSession();
  // The browser makes a download's name before its bytes are in it: a
  // download is read once the browser says it is complete.
  const names = new Map();
  const completed = new Set();
  completedDownloads.set(downloads, completed);
  session.on("Browser.downloadWillBegin", (event) => names.set(event.guid, event.suggestedFilename));
  session.on("Browser.downloadProgress", (event) => {
    if (event.state === "completed") completed.add(names.get(event.guid));
  });
  await session.send("Browser.setDownloadBehavior",
    { behavior: "allow", downloadPath: downloads, eventsEnabled: true });
  await page.goto(url);
  await page.waitForSelector("html[data-ready=true]");
  return { page, requests, downloads };
}

async function choose(page, fixture) {
  const file = path.join(work, fixture.name);
  fs.writeFileSync(file, fixture.bytes);
  const before = await page.$eval("#check", (element) => element.textContent);
  await (await page.$("#file")).uploadFile(file);
  // The load empties the check first: its end is a new text.
  await page.waitForFunction((old) => {
    const now = document.querySelector("#check").textContent;
    return now !== "" && now !== old;
  }, {}, before);
}

const text = (page, selector) => page.$eval(selector, (element) => element.textContent);

// The bytes of the download `name` once it is complete (each completion
// is taken once: the same name may be downloaded again).
async function downloaded(downloads, name) {
  const completed = completedDownloads.get(downloads);
  for (let i = 0; i < 100 && !completed.has(name); ++i) await new Promise((r) => setTimeout(r, 100));
  assert.ok(completed.delete(name), `the download ${name} did not complete`);
  return fs.readFileSync(path.join(downloads, name));
}

const urls = [`file://${pagePath}`, served];
for (const url of urls) {
  const where = url.startsWith("file:") ? "file://" : "127.0.0.1";

  // Read through the block reader beside the page (a file of 8 MiB and
  // more: the larger one here, whose bytes vary so that each of its
  // blocks counts), and by the page alone where the browser runs no such
  // reader.
  const large = Buffer.concat([headed, Buffer.alloc(8 << 20, 0)]);
  for (let i = headed.length; i < large.length; i += 4093) large[i] = i % 251;
  for (const [reader, before, readBy] of [
    ["", undefined, "beside"],
    [", no block reader", () => { delete window.Worker; }, "page"],
  ]) {
    await test(`${where}: the report and the check say what the program says${reader}`, async () => {
      const { page, requests } = await open(url, { before });
      // The large fixture is read the way the row says, not by a fallback.
      assert.equal(await page.evaluate(() => document.documentElement.dataset.reader), readBy);
      for (const fixture of [...fixtures, { name: "large.smc", bytes: large }]) {
        await choose(page, fixture);
        assert.equal(afterBanner(await text(page, "#report")), console_run(fixture, "-d").text, fixture.name);
        assert.equal(afterBanner(await text(page, "#check")), console_run(fixture, "-c").text, fixture.name);
      }
      assert.deepEqual(requests, []);
      await page.close();
    });
  }

  await test(`${where}: restore and custom title, saved as a copy`, async () => {
    const { page, requests, downloads } = await open(url);
    const custom = { name: "custom.sfc", bytes: headerless };
    await choose(page, custom);
    await page.click("#restore");
    await page.click("#yes");
    await page.waitForFunction(() => document.querySelector("#outcome").textContent !== "");
    // A download is never headlined as a write.
    assert.equal(await text(page, "#outcome"), "a corrected copy was offered for download; custom.sfc itself is unchanged.");
    assert.equal(await text(page, "#how"), "The corrected copy was offered for download as custom.sfc; " +
      "the browser may change characters it does not allow.");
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
      assert.equal(await text(page, "#outcome"), `nothing was written into ${fixture.name}.`, fixture.name);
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
  assert.equal(await text(page, "#outcome"), "the title was written into inplace.sfc.");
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
  assert.equal(await text(page, "#outcome"), "nothing was written into changed.sfc.");
  assert.deepEqual(await privateFile(page, "changed.sfc"), changed);
  assert.deepEqual(requests, []);
  await page.close();
});

// An origin-private file named `name` holding `bytes`, opened in the page
// through a handle that `wrap` (the source of a function of the real
// handle, run in the page) may make act as another program would.
async function openPrivate(page, name, bytes, wrap = () => { window.handle = window.real; }) {
  await page.evaluate(async (name, bytes) => {
    const root = await navigator.storage.getDirectory();
    const real = await root.getFileHandle(name, { create: true });
    const writable = await real.createWritable();
    await writable.write(new Uint8Array(bytes));
    await writable.close();
    window.real = real;
    // Another program's writes: through a writable of their own.
    window.otherProgram = async (change) => {
      const other = await real.createWritable({ keepExistingData: true });
      await change(other);
      await other.close();
    };
  }, name, Array.from(bytes));
  await page.evaluate(wrap);
  await page.evaluate(() => window.quandrelPage.openHandle(window.handle));
}

// Clicks as a script would, and polls by time: a page in a background tab
// gets no animation frames.
async function restoreAndWait(page) {
  await page.$eval("#restore", (button) => button.click());
  await page.$eval("#yes", (button) => button.click());
  await page.waitForFunction(() => document.querySelector("#outcome").textContent !== "", { polling: 50 });
  return { outcome: await text(page, "#outcome"), how: await text(page, "#how") };
}

// Two files dropped that are not one ROM and one patch.
const dropPair = "Drop one ROM file, or one ROM file and one patch together: which file was meant is not " +
  "known, so none was opened.";

const restoredHeaderless = () => console_run({ name: "x.sfc", bytes: headerless }, "-r").bytes;

// Handles that act as another program would, each row with the file's
// bytes afterwards.
const races = [
  {
    name: "truncated just before the writable opens",
    wrap: () => {
      const real = window.real;
      window.handle = ({ kind: "file", name: real.name, getFile: () => real.getFile(),
      createWritable: async (options) => {
        await window.otherProgram((w) => w.truncate(1000));
        return real.createWritable(options);
      } });
    },
    outcome: "nothing was written into race.sfc.",
    bytes: () => headerless.subarray(0, 1000),
  },
  {
    name: "a byte changed before the writable opens",
    wrap: () => {
      const real = window.real;
      window.handle = ({ kind: "file", name: real.name, getFile: () => real.getFile(),
      createWritable: async (options) => {
        await window.otherProgram((w) => w.write({ type: "write", position: 5, data: new Uint8Array([7]) }));
        return real.createWritable(options);
      } });
    },
    outcome: "nothing was written into race.sfc.",
    bytes: () => { const b = Buffer.from(headerless); b[5] = 7; return b; },
  },
  {
    name: "another program writes as the page closes its writable",
    wrap: () => {
      const real = window.real;
      window.handle = ({ kind: "file", name: real.name, getFile: () => real.getFile(),
      createWritable: async (options) => {
        const writable = await real.createWritable(options);
        return { write: (data) => writable.write(data), abort: () => writable.abort(),
          close: async () => {
            await writable.close();
            await window.otherProgram((w) => w.write({ type: "write", position: 9, data: new Uint8Array([1]) }));
          } };
      } });
    },
    outcome: "another program changed the file: race.sfc does not hold what the page wrote; open it again.",
    bytes: () => { const b = Buffer.from(restoredHeaderless()); b[9] = 1; return b; },
  },
  {
    name: "the writable fails as it closes: nothing was written",
    wrap: () => {
      const real = window.real;
      window.handle = ({ kind: "file", name: real.name, getFile: () => real.getFile(),
      createWritable: async (options) => {
        const writable = await real.createWritable(options);
        return { write: (data) => writable.write(data), abort: () => writable.abort(),
          close: async () => { throw new DOMException("the disk is full", "QuotaExceededError"); } };
      } });
    },
    outcome: "nothing was written into race.sfc.",
    how: /^The browser failed to write it \(QuotaExceededError: the disk is full\)/,
    bytes: () => headerless,
  },
  {
    name: "the browser refuses the writable: a copy is offered",
    wrap: () => {
      const real = window.real;
      window.handle = ({ kind: "file", name: real.name, getFile: () => real.getFile(),
      createWritable: async () => { throw new DOMException("refused", "NotAllowedError"); } });
    },
    outcome: "a corrected copy was offered for download; refused.sfc itself is unchanged.",
    how: /^The browser did not let the page write refused\.sfc itself \(NotAllowedError: refused\)\. The corrected copy was offered for download as refused\.sfc;/,
    download: "refused.sfc",
    bytes: () => headerless,
  },
];
for (const race of races) {
  await test(`in place: ${race.name}`, async () => {
    const { page, requests, downloads } = await open(served);
    const name = race.download || "race.sfc";
    await openPrivate(page, name, headerless, race.wrap);
    const { outcome, how } = await restoreAndWait(page);
    assert.equal(outcome, race.outcome);
    if (race.how) assert.match(how, race.how);
    if (race.download) assert.deepEqual(await downloaded(downloads, race.download), restoredHeaderless());
    assert.deepEqual(await privateFile(page, name), Buffer.from(race.bytes()));
    assert.equal(await page.evaluate(() => document.activeElement.id), "outcome");
    assert.deepEqual(requests, []);
    await page.close();
  });
}

await test("in place: a file that cannot be read says so, and nothing stays the target", async () => {
  const { page, requests } = await open(served);
  await choose(page, { name: "first.sfc", bytes: headerless });
  await openPrivate(page, "unreadable.sfc", headerless, () => {
    const real = window.real;
    window.handle = ({ kind: "file", name: real.name, getFile: async () => { throw new DOMException("gone", "NotReadableError"); } });
  });
  assert.equal(await text(page, "#file-name"), "The file could not be read: open it again.");
  assert.equal(await page.$eval("#restore", (b) => b.disabled), true);
  assert.equal(await text(page, "#check"), "");
  assert.deepEqual(requests, []);
  await page.close();
});

await test("in place: leave to write refused at the picker; nothing stays the target", async () => {
  const { page, requests } = await open(served);
  await choose(page, { name: "first.sfc", bytes: headerless });
  await page.evaluate(() => {
    window.showOpenFilePicker = async () => [{ kind: "file", name: "picked.sfc", requestPermission: async () => "denied" }];
  });
  await page.$eval("#open-in-place", (button) => button.click());
  await page.waitForFunction(() => document.querySelector("#file-name").textContent.startsWith("The browser"));
  assert.match(await text(page, "#file-name"), /^The browser did not give the page leave to write this file: nothing was opened\./);
  assert.equal(await page.$eval("#restore", (b) => b.disabled), true);
  assert.equal(await text(page, "#check"), "");
  assert.deepEqual(requests, []);
  await page.close();
});

await test("in place: a second file opened during a write; the write names its own file", async () => {
  const { page, requests } = await open(served);
  await page.evaluate(() => {
    window.release = null;
    window.paused = new Promise((resolve) => { window.release = resolve; });
  });
  await openPrivate(page, "first.sfc", headerless, () => {
    const real = window.real;
    window.handle = ({ kind: "file", name: real.name, getFile: () => real.getFile(),
      createWritable: async (options) => { await window.paused; return real.createWritable(options); } });
  });
  await page.click("#restore");
  await page.click("#yes");
  assert.equal(await page.$eval("#file", (input) => input.disabled), true, "no file choice during a write");
  await page.evaluate(async (bytes) => {
    const root = await navigator.storage.getDirectory();
    const second = await root.getFileHandle("second.sfc", { create: true });
    const writable = await second.createWritable();
    await writable.write(new Uint8Array(bytes));
    await writable.close();
    await window.quandrelPage.openHandle(second);
    window.release();
  }, Array.from(otherGame));
  await page.waitForFunction(() => document.querySelector("#outcome").textContent !== "");
  assert.equal(await text(page, "#outcome"), "the title was written into first.sfc.");
  assert.deepEqual(await privateFile(page, "first.sfc"), Buffer.from(restoredHeaderless()));
  assert.deepEqual(await privateFile(page, "second.sfc"), otherGame);
  assert.deepEqual(requests, []);
  await page.close();
});

await test("in place: two tabs write one file; one says written, the other nothing", async () => {
  const first = await open(served);
  const second = await open(served);
  await openPrivate(first.page, "shared.sfc", headerless);
  await second.page.evaluate(async () => {
    const root = await navigator.storage.getDirectory();
    await window.quandrelPage.openHandle(await root.getFileHandle("shared.sfc"));
  });
  const outcomes = await Promise.all([first, second].map(({ page }) => restoreAndWait(page)));
  const said = outcomes.map((o) => o.outcome).sort();
  assert.deepEqual(said, ["nothing was written into shared.sfc.", "the title was written into shared.sfc."]);
  assert.deepEqual(await privateFile(first.page, "shared.sfc"), Buffer.from(restoredHeaderless()));
  assert.deepEqual([...first.requests, ...second.requests], []);
  await first.page.close();
  await second.page.close();
});

// A handle that reads, then fails when read the `failAt`th time (the
// load is the first, the check before the write the second, the read
// back the third).
const failingRead = (failAt) => `(() => {
  const real = window.real;
  let reads = 0;
  window.handle = { kind: "file", name: real.name,
    getFile: async () => {
      reads += 1;
      if (reads === ${failAt}) throw new DOMException("the disk went away", "NotReadableError");
      return real.getFile();
    },
    createWritable: (options) => real.createWritable(options) };
})()`;

await test("in place: a read-back that fails is said in its own words", async () => {
  const { page, requests } = await open(served);
  await openPrivate(page, "unconfirmed.sfc", headerless, failingRead(3));
  const { outcome, how } = await restoreAndWait(page);
  assert.equal(outcome, "the write could not be confirmed: the file could not be read back " +
    "(NotReadableError: the disk went away).");
  assert.equal(how, "Open unconfirmed.sfc again to see what it holds.");
  assert.doesNotMatch(outcome, /another program/);
  assert.deepEqual(await privateFile(page, "unconfirmed.sfc"), Buffer.from(restoredHeaderless()));
  assert.equal(await page.$eval("#restore", (b) => b.disabled), true, "no target after it");
  assert.deepEqual(requests, []);
  await page.close();
});

await test("in place: a file that cannot be read again before the write: nothing written, no copy", async () => {
  const { page, requests, downloads } = await open(served);
  await openPrivate(page, "unreadable.sfc", headerless, failingRead(2));
  const { outcome, how } = await restoreAndWait(page);
  assert.equal(outcome, "nothing was written into unreadable.sfc.");
  assert.equal(how, "unreadable.sfc could not be read again before the write " +
    "(NotReadableError: the disk went away): open it again to see what it holds.");
  assert.deepEqual(await privateFile(page, "unreadable.sfc"), headerless);
  assert.deepEqual(fs.readdirSync(downloads), [], "nothing offered");
  assert.equal(await page.$eval("#restore", (b) => b.disabled), true, "no target after it");
  assert.deepEqual(requests, []);
  await page.close();
});

// A load that waits until the test lets it go on: window.go() ends it.
const slowHandle = () => {
  window.paused = new Promise((resolve) => { window.go = resolve; });
  return { kind: "file", name: "slow.sfc",
    getFile: async () => { await window.paused; return window.slowFile; } };
};

await test("loads: a question and every write and copy wait for the load under way", async () => {
  const { page, requests, downloads } = await open(`file://${pagePath}`);
  await choose(page, { name: "first.sfc", bytes: headerless });
  // A patch's load answers an open question no too.
  await page.click("#restore");
  const patchFile = path.join(work, bps.name);
  fs.writeFileSync(patchFile, bps.bytes);
  await (await page.$("#patch")).uploadFile(patchFile);
  await page.waitForFunction(() => !document.querySelector("#patched-sfc").disabled);
  assert.equal(await page.$eval("#confirm", (c) => c.hidden), true);
  assert.equal(await text(page, "#how"), "A patch was chosen before the question was answered.");
  await page.click("#restore");
  assert.equal(await page.$eval("#confirm", (c) => c.hidden), false);
  await page.evaluate((bytes, make) => {
    window.slowFile = new File([new Uint8Array(bytes)], "slow.sfc");
    window.quandrelPage.openHandle((0, eval)(`(${make})`)());
  }, Array.from(headerless), slowHandle.toString());
  // The question about first.sfc is gone, answered no in its own words.
  assert.equal(await page.$eval("#confirm", (c) => c.hidden), true);
  assert.equal(await text(page, "#outcome"), "nothing was written into first.sfc.");
  const disabled = await page.$$eval("#restore, #custom, #yes, #no, #copy-with, #copy-without, #patched-sfc, #patched-smc",
    (buttons) => buttons.map((b) => b.disabled));
  assert.deepEqual(disabled, [true, true, true, true, true, true, true, true]);
  // Yes and a patched copy pressed anyway, as a script would: nothing is
  // written or offered.
  await page.$eval("#yes", (b) => b.click());
  await page.$eval("#patched-sfc", (b) => b.click());
  await page.evaluate(() => window.go());
  await page.waitForFunction(() => !document.querySelector("#restore").disabled);
  assert.match(await text(page, "#file-name"), /^slow\.sfc, /);
  assert.equal(await page.$eval("#patched-sfc", (b) => b.disabled), false, "the patch fits the new file too");
  assert.equal(await text(page, "#outcome"), "nothing was written into first.sfc.");
  assert.deepEqual(fs.readdirSync(downloads), [], "nothing offered");
  assert.deepEqual(requests, []);
  await page.close();
});

await test("loads: several files dropped during a load end it; no file is the target", async () => {
  const { page, requests } = await open(`file://${pagePath}`);
  await page.evaluate((bytes, make) => {
    window.slowFile = new File([new Uint8Array(bytes)], "slow.sfc");
    window.loaded = window.quandrelPage.openHandle((0, eval)(`(${make})`)());
  }, Array.from(headerless), slowHandle.toString());
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(10)], "a.sfc"));
    data.items.add(new File([new Uint8Array(10)], "b.sfc"));
    document.querySelector("#drop").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  await page.evaluate(async () => { window.go(); await window.loaded; });
  await page.waitForFunction((words) => document.querySelector("#file-name").textContent === words, {}, dropPair);
  assert.equal(await text(page, "#check"), "");
  assert.equal(await page.$eval("#restore", (b) => b.disabled), true);
  assert.deepEqual(requests, []);
  await page.close();
});

// A real drop of a local file through Chromium's own drag events, in a
// browser whose profile lets pages write the files they are given (as a
// user who allows it does): the handle the drop gives is the one written.
await test("a dropped file is written in place through its handle, and read back", async () => {
  const profile = fs.mkdtempSync(path.join(work, "profile-"));
  fs.mkdirSync(path.join(profile, "Default"));
  fs.writeFileSync(path.join(profile, "Default", "Preferences"), JSON.stringify({
    profile: { content_settings: { exceptions: { file_system_write_guard: { "file:///*,*": { setting: 1 } } } } },
  }));
  const writer = await puppeteer.launch({ executablePath: browserPath, headless: true, userDataDir: profile,
    args: ["--no-sandbox", "--disable-gpu"] });
  try {
    const page = await writer.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(error.message));
    await page.goto(`file://${pagePath}`);
    await page.waitForSelector("html[data-ready=true]");
    const file = path.join(work, "dropped.sfc");
    fs.writeFileSync(file, headerless);
    const box = await (await page.$("#drop")).boundingBox();
    const session = await page.createCDPSession();
    const data = { items: [], files: [file], dragOperationsMask: 1 };
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await session.send("Input.dispatchDragEvent", { type, ...at, data });
    }
    await page.waitForFunction(() => !document.querySelector("#restore").disabled, { polling: 50 });
    assert.equal(await text(page, "#file-name"), `dropped.sfc, ${headerless.length} bytes, opened to be corrected in place.`);
    await page.click("#restore");
    assert.doesNotMatch(await text(page, "#question"), /can only offer a corrected copy/);
    await page.click("#yes");
    await page.waitForFunction(() => document.querySelector("#outcome").textContent !== "", { polling: 50 });
    assert.equal(await text(page, "#outcome"), "the title was written into dropped.sfc.");
    assert.equal(await text(page, "#how"), "Its 21 title bytes, nothing else, read back from the file.");
    const expected = console_run({ name: "dropped.sfc", bytes: headerless }, "-r").bytes;
    assert.deepEqual(fs.readFileSync(file), expected);
    assert.ok(differingOffsets(expected, headerless).length <= 21);
    assert.deepEqual(errors, []);
  } finally {
    await writer.close();
  }
});

await test("loads: too big, two files dropped, the last chosen wins, the same file again", async () => {
  const { page, requests, downloads } = await open(`file://${pagePath}`);
  // Too big: a sparse file, larger than the page holds; the file before it
  // is no longer the target.
  await choose(page, { name: "before.sfc", bytes: headerless });
  const big = path.join(work, "big.sfc");
  fs.closeSync(fs.openSync(big, "w"));
  fs.truncateSync(big, 300 * 1024 * 1024);
  await (await page.$("#file")).uploadFile(big);
  await page.waitForFunction(() => document.querySelector("#check").textContent === "");
  assert.match(await text(page, "#file-name"), /this page holds files up to 256 MiB/);
  assert.equal(await page.$eval("#restore", (b) => b.disabled), true);
  // As a patch, it is refused in words too.
  await (await page.$("#patch")).uploadFile(big);
  await page.waitForFunction(() => document.querySelector("#patch-name").textContent.startsWith("The patch"));
  assert.equal(await text(page, "#patch-name"),
    "The patch was not loaded: it is 314572800 bytes, and this page holds patches up to 256 MiB.");
  fs.rmSync(big);

  // A text or a link dropped is no file: the file loaded stays.
  await choose(page, { name: "before.sfc", bytes: headerless });
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData("text/uri-list", "https://example.org/");
    document.querySelector("#drop").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  assert.match(await text(page, "#file-name"), /^before\.sfc, /);
  assert.equal(await page.$eval("#restore", (b) => b.disabled), false);

  // Two files dropped: none is taken.
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array(10)], "a.sfc"));
    data.items.add(new File([new Uint8Array(10)], "b.sfc"));
    document.querySelector("#drop").dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  await page.waitForFunction((words) => document.querySelector("#file-name").textContent === words, {}, dropPair);
  assert.equal(await page.$eval("#restore", (b) => b.disabled), true);

  // The last file chosen wins, whichever load ends first.
  await page.evaluate(async (slow, fast) => {
    const file = (bytes, name, wait) => ({
      kind: "file", name,
      getFile: async () => {
        await new Promise((r) => setTimeout(r, wait));
        return new File([new Uint8Array(bytes)], name);
      },
    });
    const first = window.quandrelPage.openHandle(file(slow, "slow.sfc", 300));
    const second = window.quandrelPage.openHandle(file(fast, "fast.ips", 0));
    await Promise.all([first, second]);
  }, Array.from(headerless), Array.from(patch));
  assert.match(await text(page, "#file-name"), /^fast\.ips/);
  assert.match(await text(page, "#check"), /File Kind: an IPS patch/);

  // The same file chosen again after a download is loaded again.
  const again = { name: "again.sfc", bytes: headerless };
  await choose(page, again);
  await restoreAndWait(page);
  await downloaded(downloads, "again.sfc");
  assert.match(await text(page, "#verdict-of"), /corrected copy offered as again\.sfc/);
  await choose(page, again);
  assert.equal(afterBanner(await text(page, "#check")), console_run(again, "-c").text);
  assert.match(await text(page, "#verdict-of"), /^The check of again\.sfc$/);
  assert.deepEqual(requests, []);
  await page.close();
});

// A real drop, as the file manager makes it, through the browser's own
// drag events: a folder is refused in words and nothing stays the target.
await test("a dropped folder is refused", async () => {
  const { page, requests } = await open(`file://${pagePath}`);
  await choose(page, { name: "before.sfc", bytes: headerless });
  const folder = fs.mkdtempSync(path.join(work, "folder-"));
  const box = await (await page.$("#drop")).boundingBox();
  const session = await page.createCDPSession();
  const data = { items: [], files: [folder], dragOperationsMask: 1 };
  const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  for (const type of ["dragEnter", "dragOver", "drop"]) {
    await session.send("Input.dispatchDragEvent", { type, ...at, data });
  }
  await page.waitForFunction(() => document.querySelector("#file-name").textContent.startsWith("A folder"));
  assert.equal(await text(page, "#file-name"), "A folder is no ROM file: drop one file.");
  assert.equal(await page.$eval("#restore", (b) => b.disabled), true);
  assert.equal(await text(page, "#check"), "");
  assert.deepEqual(requests, []);
  await page.close();
});

// A file dropped beside the zone is taken too, never saved by the browser;
// one dropped on the patch's field is the patch.
await test("a file dropped beside the zone is taken; a patch dropped on its field is held", async () => {
  for (const [where, fixture, field] of [["h1", { name: "beside.sfc", bytes: headerless }, "#file-name"],
    ["#patch", bps, "#patch-name"]]) {
    const { page, requests, downloads } = await open(`file://${pagePath}`);
    const file = path.join(work, fixture.name);
    fs.writeFileSync(file, fixture.bytes);
    await page.$eval(where, (element) => element.scrollIntoView({ block: "center" }));
    const box = await (await page.$(where)).boundingBox();
    const session = await page.createCDPSession();
    const at = { x: box.x + 5, y: box.y + box.height / 2 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await session.send("Input.dispatchDragEvent", { type, ...at, data: { items: [], files: [file], dragOperationsMask: 1 } });
    }
    await page.waitForFunction((field, name) => document.querySelector(field).textContent.startsWith(`${name}, `),
      { polling: 50 }, field, fixture.name);
    assert.deepEqual(fs.readdirSync(downloads), [], "the browser saved the drop");
    assert.deepEqual(requests, []);
    await page.close();
  }
});

await test("Escape cancels, focus moves to the outcome, the live region speaks", async () => {
  const { page, requests } = await open(`file://${pagePath}`);
  await choose(page, { name: "esc.sfc", bytes: headerless });
  assert.match(await text(page, "#announce"), /^Not a clean base: this is a hack/);
  await page.type("#title", "A  B");
  await page.click("#custom");
  assert.match(await text(page, "#question"), /Its 21 bytes: 41 20 20 42 20 .*\("A\u2423\u2423B\u2423/);
  // Before the question: this file can only be given back as a copy.
  assert.match(await text(page, "#question"), /^The page can only offer a corrected copy of esc\.sfc for download/);
  // Escape answers no wherever the focus is: here, the title field.
  await page.focus("#title");
  await page.keyboard.press("Escape");
  assert.equal(await page.$eval("#confirm", (c) => c.hidden), true);
  assert.equal(await text(page, "#outcome"), "nothing was written into esc.sfc.");
  assert.equal(await text(page, "#announce"), "nothing was written into esc.sfc. The question was answered no.");
  assert.equal(await page.evaluate(() => document.activeElement.id), "outcome");
  // A title changed while its question is open answers it no: Yes would
  // write the title asked about, not the bytes now shown.
  await page.click("#custom");
  await page.type("#title", "C");
  assert.equal(await page.$eval("#confirm", (c) => c.hidden), true);
  assert.equal(await text(page, "#how"), "The title was changed before the question was answered.");
  assert.equal(await page.evaluate(() => window.violations || 0), 0);
  assert.deepEqual(requests, []);
  await page.close();
});

await test("the verdict: one sentence with its state, then the facts", async () => {
  const { page, requests } = await open(`file://${pagePath}`);
  const states = verdictStates(headerless, patch);
  for (const { fixture, state } of states) {
    await choose(page, fixture);
    const native = console_run(fixture, "-c").text;
    const verdict = native.split("\n").find((line) => line.startsWith("Verdict: ")).slice(9);
    assert.equal(await text(page, "#verdict-state"), state, fixture.name);
    assert.equal(await text(page, "#verdict-text"), verdict, fixture.name);
    const rows = await page.$$eval("#facts tr", (trs) => trs.map((tr) => `${tr.cells[0].textContent}: ${tr.cells[1].textContent}`));
    assert.deepEqual(rows, native.split("\n").slice(2).filter((l) => l.includes(": ") && !l.startsWith("Verdict: ")), fixture.name);
  }
  assert.deepEqual(requests, []);
  await page.close();
});

await test("copies with and without a copier header, as the program makes them", async () => {
  const { page, requests, downloads } = await open(`file://${pagePath}`);
  for (const fixture of [{ name: "headed.smc", bytes: headed }, { name: "headerless.sfc", bytes: headerless }]) {
    await choose(page, fixture);
    for (const [button, extension] of [["#copy-with", ".smc"], ["#copy-without", ".sfc"]]) {
      const name = fixture.name.replace(/\.[^.]+$/, extension);
      const file = path.join(downloads, name);
      if (fs.existsSync(file)) fs.rmSync(file);
      await page.click(button);
      const copy = await downloaded(downloads, name);
      // The console's copy of the same bytes, under a name it may take.
      const dir = fs.mkdtempSync(path.join(work, "copy-"));
      fs.writeFileSync(path.join(dir, fixture.name), fixture.bytes);
      const run = spawnSync(tool, [fixture.name, "-o", `native${extension}`], { cwd: dir });
      assert.equal(run.status, 0, run.stdout.toString());
      assert.deepEqual(copy, fs.readFileSync(path.join(dir, `native${extension}`)), `${fixture.name} ${button}`);
      assert.match(await text(page, "#copy-outcome"), new RegExp(`^A copy (with|without) a copier header was offered for download as ${name.replace(".", "\\.")}; the browser may change characters it does not allow\\. It holds ${copy.length} bytes`));
    }
  }
  await choose(page, { name: "patch.ips", bytes: patch });
  assert.equal(await page.$eval("#copy-with", (b) => b.disabled), true, "no copy of a patch");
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
  // A chooser is caught only once the browser was told to catch it, which
  // the wait below asks for without waiting for the answer: a key pressed
  // at once could open the chooser first, uncaught. A first wait, left to
  // run out, has the browser told before the key is pressed.
  await page.waitForFileChooser({ timeout: 1000 }).catch(() => {});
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
  assert.match(await text(page, "#outcome"), /^a corrected copy was offered for download; keys\.sfc/);
  assert.deepEqual(await downloaded(downloads, "keys.sfc"),
    console_run({ name: "keys.sfc", bytes: headerless }, "-r").bytes);
  assert.deepEqual(requests, []);
  if (screenshot) {
    await page.setViewport({ width: 900, height: 1200 });
    await page.screenshot({ path: screenshot, fullPage: true });
  }
  await page.close();
});

// A phone 360 pixels wide at 200% zoom lays the page out in 180, with the
// question open on a title that has no break points.
await test("a phone's width at 200% zoom: the question open, nothing wider than the screen", async () => {
  const { page, requests } = await open(`file://${pagePath}`);
  await page.setViewport({ width: 180, height: 740, deviceScaleFactor: 2 });
  // Headed under a name that says none: the verdict names the other name.
  await choose(page, { name: "ALongNameWithoutAnyBreakPointAtAll.sfc", bytes: headed });
  assert.match(await text(page, "#verdict-text"), /ALongNameWithoutAnyBreakPointAtAll\.smc/);
  await page.type("#title", "ABCDEFGHIJKLMNOPQRST");
  await page.click("#custom");
  assert.equal(await page.$eval("#confirm", (c) => c.hidden), false);
  const wide = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
  assert.equal(wide, false, "the page scrolls sideways");
  if (screenshot) await page.screenshot({ path: screenshot.replace(/\.png$/, "") + "-phone.png", fullPage: true });
  assert.deepEqual(requests, []);
  await page.close();
});

// The console on an image and a patch in one folder: -c PATCH's lines
// after the check's, and the bytes -p writes into OUT.
function consoleFit(image, patch) {
  const dir = fs.mkdtempSync(path.join(work, "patch-"));
  fs.writeFileSync(path.join(dir, image.name), image.bytes);
  fs.writeFileSync(path.join(dir, patch.name), patch.bytes);
  const check = afterBanner(spawnSync(tool, [image.name, "-c"], { cwd: dir }).stdout.toString());
  const withPatch = afterBanner(spawnSync(tool, [image.name, "-c", patch.name], { cwd: dir }).stdout.toString());
  assert.ok(withPatch.startsWith(check));
  const patched = (out) => {
    const run = spawnSync(tool, [image.name, "-p", patch.name, "-o", out], { cwd: dir });
    assert.ok(run.status === 0 || run.status === 3, run.stdout.toString());
    return fs.readFileSync(path.join(dir, out));
  };
  return { fit: withPatch.slice(check.length).trim(), patched };
}

await test("a ROM and its patch dropped together, either order: the fit, and the patched copies", async () => {
  // A name with a %s in it is shown as it is, wherever it stands.
  for (const [image, patchFile, first] of [[{ name: "headed.smc", bytes: headed }, bps, "image"],
    [{ name: "50%s.sfc", bytes: headerless }, ips, "patch"]]) {
    // A page of its own: Chromium takes one drop of files a page here.
    const { page, requests, downloads } = await open(`file://${pagePath}`);
    const files = [image, patchFile].map((f) => {
      const file = path.join(work, f.name);
      fs.writeFileSync(file, f.bytes);
      return file;
    });
    if (first === "patch") files.reverse();
    const box = await (await page.$("#drop")).boundingBox();
    const session = await page.createCDPSession();
    const at = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    for (const type of ["dragEnter", "dragOver", "drop"]) {
      await session.send("Input.dispatchDragEvent", { type, ...at, data: { items: [], files, dragOperationsMask: 1 } });
    }
    await page.waitForFunction(() => !document.querySelector("#patch-fit").hidden && !document.querySelector("#restore").disabled,
      { polling: 50 });
    assert.equal(await text(page, "#patch-name"), `${patchFile.name}, ${patchFile.bytes.length} bytes.`);
    const native = consoleFit(image, patchFile);
    assert.equal(await text(page, "#fit"), native.fit, patchFile.name);
    assert.match(await text(page, "#file-name"), new RegExp(`^${image.name.replace(".", "\\.")}, `));
    for (const [button, extension] of [["#patched-sfc", ".sfc"], ["#patched-smc", ".smc"]]) {
      const name = `hack${extension}`;
      if (fs.existsSync(path.join(downloads, name))) fs.rmSync(path.join(downloads, name));
      await page.click(button);
      assert.deepEqual(await downloaded(downloads, name), native.patched(`native${extension}`), `${patchFile.name} ${button}`);
      assert.equal(await text(page, "#patch-outcome"), `The patched copy was offered for download as ${name}; ` +
        `the browser may change characters it does not allow. ${image.name} and ${patchFile.name} are as they were.`);
    }
    assert.deepEqual(requests, []);
    await page.close();
  }
});

await test("a patch that does not fit says so and offers no save", async () => {
  const { page, requests } = await open(`file://${pagePath}`);
  // Made from another copy of the game: its CRC32 is not this file's.
  const base = Buffer.from(headerless);
  base[0x9000] ^= 0xFF;
  const other = { name: "other.bps", bytes: makeBps(base, hack) };
  const image = { name: "headerless.sfc", bytes: headerless };
  await choose(page, image);
  const file = path.join(work, other.name);
  fs.writeFileSync(file, other.bytes);
  await (await page.$("#patch")).uploadFile(file);
  await page.waitForFunction(() => !document.querySelector("#patch-fit").hidden);
  const native = consoleFit(image, other);
  assert.match(native.fit, /\nFit: not at all: it needs a file of/);
  assert.equal(await text(page, "#fit"), native.fit);
  assert.equal(await page.$eval("#patched", (p) => p.hidden), true);
  assert.deepEqual(await page.$$eval("#patched button", (buttons) => buttons.map((b) => b.disabled)), [true, true]);
  assert.deepEqual(requests, []);
  await page.close();
});

await test("the page is at most 130 KB", async () => {
  assert.ok(fs.statSync(pagePath).size <= 130 * 1000, `${fs.statSync(pagePath).size} bytes`);
});

// The page's script goes in without its comments: what each script
// gives must stay what it gave with them.
await test("a script without its comments means what it meant", async () => {
  const stripper = new URL("../without_comments.js", import.meta.url).pathname;
  for (const source of [
    "(() => { return /* a line break ends the return\n */ 1; })()",
    "(() => { let a = 1, b = 1; a /*\n*/ ++b; return b; })()",
  ]) {
    const file = path.join(work, "commented.js");
    fs.writeFileSync(file, source);
    const stripped = execFileSync("node", [stripper, file], { encoding: "utf8" });
    assert.doesNotMatch(stripped, /\/\*/, source);
    assert.equal((0, eval)(stripped), (0, eval)(source), source);
  }
});

await browser.close();
server.close();
fs.rmSync(work, { recursive: true, force: true });
console.log(failures === 0 ? "all page tests passed" : `${failures} page test(s) failed`);
process.exit(failures === 0 ? 0 : 1);
