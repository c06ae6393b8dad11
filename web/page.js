// The page's own part: it moves bytes between the file and the program and
// shows what the program says. Every rule (offsets, the game check, the
// checksums, the title's bytes) is the program's.
"use strict";
(async () => {
  // The module's code is handed over as bytes: the loader then fetches
  // nothing, not even a data: address, which the page's policy refuses.
  // It is stored compressed, which halves the page.
  const packed = new Blob([Uint8Array.from(atob(quandrelWasm), (c) => c.charCodeAt(0))]);
  const wasmBinary = new Uint8Array(
    await new Response(packed.stream().pipeThrough(new DecompressionStream("deflate"))).arrayBuffer());
  const program = await createQuandrel({ wasmBinary });
  const decoder = new TextDecoder();
  const $ = (id) => document.getElementById(id);
  // The outcome's words are the program's own; `say` puts a name or a
  // reason where a text has its %s, each in its own place: a name that
  // holds a %s is never filled in itself.
  const pageText = (which) => program.UTF8ToString(program._quandrel_page_text(which));
  const said = {
    customWarning: pageText(0),
    writtenInto: pageText(1),
    copyOffered: pageText(2),
    notConfirmed: pageText(3),
    changedByOther: pageText(4),
    nothingInto: pageText(5),
    offeredAs: pageText(6),
    copyOnly: pageText(7),
    fitsHead: pageText(8),
    dropPair: pageText(9),
    patchedCopy: pageText(10),
    noPatchedCopy: pageText(11),
    patchNotLoaded: pageText(12),
  };
  const say = (text, ...names) => text.split("%s").reduce((said, part, i) => said + (names[i - 1] ?? "%s") + part);

  // The largest file the page holds: a cartridge image is at most a few
  // MiB, and the browser's memory for the program is bounded.
  const largestFile = 256 * 1024 * 1024;

  // The file as it was loaded: its name, size, time and, where the browser
  // grants it, the handle to write it in place. Its bytes are the program's
  // (the one copy the page holds). Null while no file may be written.
  let loaded = null;
  let pending = null;  // the write waiting for its confirmation
  let loading = 0;     // loads under way
  let writing = false; // a write is under way
  let lastChoice = 0;  // counts the files chosen: the last one wins
  let patch = null;    // the patch the program holds beside the file: its name, and whether it fits
  let lastPatch = 0;   // counts the patches chosen

  // One operation at a time: while a write runs no file can be chosen, and
  // while a load runs nothing is written or copied.
  const refreshControls = () => {
    const blocked = writing || loading > 0;
    for (const id of ["file", "open-in-place", "patch"]) $(id).disabled = writing;
    for (const id of ["restore", "title", "custom", "yes", "no"]) {
      $(id).disabled = blocked || loaded === null;
    }
    for (const id of ["copy-with", "copy-without"]) {
      $(id).disabled = blocked || loaded === null || !loaded.game;
    }
    for (const id of ["patched-sfc", "patched-smc"]) $(id).disabled = blocked || !loaded || !patch || !patch.fits;
  };

  const announce = (words) => { $("announce").textContent = words; };

  const withString = (text, use) => {
    const size = program.lengthBytesUTF8(text) + 1;
    const at = program._malloc(size);
    if (!at) throw new Error("memory");
    program.stringToUTF8(text, at, size);
    try { return use(at); } finally { program._free(at); }
  };

  const streams = 4;
  const bufferSize = 64 << 10;
  // The stretches a file of `size` bytes is read in, a stream each: its
  // quarters, for the page's reads and the block reader's alike.
  const quartersOf = (size) => {
    const quarter = Math.max(Math.ceil(size / streams), 1);
    const quarters = [];
    for (let from = 0; from < size; from += quarter) quarters.push([from, Math.min(from + quarter, size)]);
    return quarters;
  };
  const letGo = (reader) => setTimeout(() => reader.cancel().catch(() => {}));

  // Reads `file` in blocks, handing each to `take` with its offset: four
  // streams over its quarters, each into one buffer of its own that every
  // read hands back (where the browser's streams take one), so that no
  // block is left over to be collected, and no buffer holds the whole
  // file. `take` is done with the block's bytes when it returns, and may
  // return the rest of its work, which runs once the stream asked for its
  // next block. Stops, false, as soon as `take` says false or `still` says
  // the read is no longer wanted; fails where a stream ends before its
  // quarter does; only returns once no stream calls `take`.
  async function readBlocks(file, take, still = () => true) {
    let wanted = true;
    let failure = null;
    const readPart = async (from, to) => {
      let reader;
      let buffer = null;
      try {
        const stream = file.slice(from, to).stream();
        try {
          reader = stream.getReader({ mode: "byob" });
          buffer = new ArrayBuffer(bufferSize);
        } catch {
          reader = stream.getReader();
        }
        const ask = () => (buffer ? reader.read(new Uint8Array(buffer)) : reader.read());
        let next = ask();
        for (let at = from; wanted && at < to;) {
          const { done, value } = await next;
          if (!wanted) break;
          if (done) throw new Error("the file ended before its size");
          // Taken before the next read: that read takes the buffer.
          const length = value.length;
          const rest = still() ? take(value, at) : false;
          if (rest === false) {
            wanted = false;
            break;
          }
          at += length;
          if (buffer) buffer = value.buffer;
          if (at < to) next = ask();
          if (typeof rest === "function") rest();
        }
      } catch (error) {
        failure = failure || error;
        wanted = false;
      }
      // A stream read to its end is left to close: a cancel holds the
      // page's thread for about a millisecond. A stopped one is let go
      // once the page no longer waits.
      if (reader && !wanted) letGo(reader);
    };
    await Promise.all(quartersOf(file.size).map(([from, to]) => readPart(from, to)));
    if (failure) throw failure;
    return wanted;
  }

  // The reader beside the page: it reads a file in four streams over the
  // quarters the page gives (`quartersOf`), and hands each block over as
  // it is filled, so that the page takes one block into the program (and
  // its check) while the others are read. Each stream reads into one buffer of
  // its own, which the page hands back once it took its bytes (the
  // browser's stream holds what comes meanwhile). Its text is the worker's
  // script, called with the page's read size (`bufferSize`): it sees none
  // of the page's names.
  function blockReader(readSize) {
    // A block is whole reads, and the four buffers hold about a sixteenth
    // of the file: never less than a read each, nor more than 512 KiB
    // (at 64 MiB 6 to 9 % faster than 256 KiB: fewer messages, and the
    // page's thread, which copies and checks every block, is what the
    // read waits for; 1 MiB keeps each stream waiting longer).
    const blockSizeFor = (size) => Math.min(512 << 10, Math.max(readSize, Math.ceil(size / 64 / readSize) * readSize));
    const reads = new Map();
    // Reads the stretch from `from` to `to` of `read`'s file into one
    // buffer, handing each block over once it is filled, and the next once
    // the buffer is back (`giveBack`).
    const readPart = async (read, part, from, to) => {
      const reader = read.file.slice(from, to).stream().getReader({ mode: "byob" });
      read.readers.push(reader);
      let buffer = new ArrayBuffer(read.blockSize);
      for (let at = from; at < to;) {
        const want = Math.min(read.blockSize, to - at);
        for (let filled = 0; filled < want;) {
          const { done, value } = await reader.read(new Uint8Array(buffer, filled, Math.min(readSize, want - filled)));
          if (read.stopped) return;
          if (done) throw new Error("the file ended before its size");
          buffer = value.buffer;
          filled += value.length;
        }
        const back = new Promise((give) => { read.back[part] = give; });
        read.hand({ id: read.id, part, offset: at, buffer, length: want });
        at += want;
        if (at < to) buffer = await back;
        if (read.stopped) return;
      }
    };
    const stop = (read) => {
      read.stopped = true;
      reads.delete(read.id);
      for (const reader of read.readers) reader.cancel().catch(() => {});
      for (const give of read.back) if (give) give(null);
    };
    const giveBack = (read, part, buffer) => {
      const give = read.back[part];
      read.back[part] = null;
      if (give) give(buffer);
    };
    // Reads `file` in the stretches `quarters` (from and to each, which
    // the page gives: it knows the size, which a file's first ask for is a
    // round trip to the browser), handing each block to `hand`; a promise
    // of the end.
    const startRead = (id, file, quarters, hand) => {
      const size = quarters.length > 0 ? quarters[quarters.length - 1][1] : 0;
      const read = { id, file, hand, blockSize: blockSizeFor(size), readers: [], back: [], stopped: false };
      reads.set(id, read);
      const running = quarters.map(([from, to], part) => readPart(read, part, from, to));
      return Promise.all(running).then(() => reads.delete(id), (error) => {
        const stopped = read.stopped;
        stop(read);
        if (!stopped) throw error;
      });
    };
    self.onmessage = ({ data }) => {
      // The reader answers once it read a blank file of its own the way
      // it reads the page's, every byte: a browser whose workers cannot
      // (no streams into a buffer of the reader's) leaves the reading to
      // the page.
      if (data.ping) {
        const blank = new Blob([new Uint8Array(data.quarters[data.quarters.length - 1][1])]);
        let got = 0;
        const count = ({ part, buffer, length }) => {
          got += length;
          giveBack(reads.get(0), part, buffer);
        };
        startRead(0, blank, data.quarters, count).then(() => got === blank.size, () => false)
          .then((pong) => self.postMessage({ pong }));
        return;
      }
      if (data.file) {
        const post = (block) => self.postMessage(block, [block.buffer]);
        startRead(data.id, data.file, data.quarters, post).catch((error) => self.postMessage({ id: data.id, error: String(error) }));
        return;
      }
      const read = reads.get(data.id);
      if (!read) return;
      if (data.stop) stop(read);
      else giveBack(read, data.part, data.buffer);
    };
  }

  // The block reader, once it answered. Where the browser runs none, or
  // it failed, the page reads on its own (`readBlocks`).
  let worker = null;
  let workerReady = false;
  let readCount = 0;
  const workerReads = new Map();
  // Settled once the reader answered or failed, or after a second: the
  // page is ready then, and reads one way or the other.
  const readerStarted = new Promise((started) => {
    setTimeout(started, 1000);
    try {
      worker = new Worker(URL.createObjectURL(new Blob([`(${blockReader})(${bufferSize});`], { type: "text/javascript" })));
    } catch {
      started();
      return;
    }
    worker.onmessage = ({ data }) => {
      if ("pong" in data) {
        workerReady = data.pong;
        started();
        return;
      }
      const read = workerReads.get(data.id);
      if (read) read(data);
    };
    // A reader that fails is not used again; what it was reading could
    // not be read.
    worker.onerror = () => {
      workerReady = false;
      document.documentElement.dataset.reader = "page";
      started();
      for (const read of workerReads.values()) read({ error: "the reader failed" });
    };
    // Its blank file: a read's worth a stream.
    worker.postMessage({ ping: true, quarters: quartersOf(streams * bufferSize) });
  });

  // The block reader, while it reads, holds about 4.5 MiB of the
  // renderer's memory whatever the file's size: the page reads a smaller
  // file itself, which keeps the renderer within three times the file's
  // size above the empty page's, and takes about a millisecond more
  // (4 MiB: 14.6 ms against 13.3).
  const readerFrom = 8 << 20;

  // As `readBlocks`, through the block reader.
  function readInWorker(file, take, still) {
    if (file.size === 0) return Promise.resolve(true);
    return new Promise((resolve, reject) => {
      const id = ++readCount;
      let left = file.size;
      const end = (settle) => {
        workerReads.delete(id);
        settle();
      };
      workerReads.set(id, ({ error, part, offset, buffer, length }) => {
        try {
          if (error) throw new Error(error);
          const rest = still() ? take(new Uint8Array(buffer, 0, length), offset) : false;
          if (rest === false) {
            worker.postMessage({ id, stop: true });
            end(() => resolve(false));
            return;
          }
          left -= length;
          if (left > 0) worker.postMessage({ id, part, buffer }, [buffer]);
          if (typeof rest === "function") rest();
          if (left === 0) end(() => resolve(true));
        } catch (failure) {
          worker.postMessage({ id, stop: true });
          end(() => reject(failure));
        }
      });
      worker.postMessage({ id, file, quarters: quartersOf(file.size) });
    });
  }

  // The bytes the program holds, as a view: valid until its next call.
  const heldBytes = () =>
    program.HEAPU8.subarray(program._quandrel_bytes(), program._quandrel_bytes() + program._quandrel_size());

  // Runs the program's `option` on the file held: its status and its text.
  const run = (option, title) => withString(option, (optionAt) => {
    const status = title === undefined
      ? program._quandrel_run(optionAt, 0)
      : withString(title, (titleAt) => program._quandrel_run(optionAt, titleAt));
    return { status, text: program.UTF8ToString(program._quandrel_text()) };
  });

  const written = () => {
    const count = program._quandrel_written_count();
    const at = program._quandrel_written() / 8;
    const flat = program.HEAPF64.subarray(at, at + 2 * count);
    const ranges = [];
    for (let i = 0; i < count; ++i) ranges.push({ offset: flat[2 * i], size: flat[2 * i + 1] });
    return ranges;
  };

  // Compares eight bytes at a time.
  const sameBytes = (a, b) => {
    if (a.length !== b.length) return false;
    const words = Math.floor(a.length / 8);
    const aligned = a.byteOffset % 8 === 0 && b.byteOffset % 8 === 0;
    let i = 0;
    if (aligned && words > 0) {
      const x = new BigUint64Array(a.buffer, a.byteOffset, words);
      const y = new BigUint64Array(b.buffer, b.byteOffset, words);
      for (let w = 0; w < words; ++w) if (x[w] !== y[w]) return false;
      i = words * 8;
    }
    for (; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
  };

  const setOutcome = (text, how) => {
    $("outcome").textContent = text;
    $("how").textContent = how || "";
    announce([text, how].filter(Boolean).join(" "));
  };

  // The 21 bytes a custom title is written as, in hexadecimal and as text
  // with every space shown.
  const titleBytes = (title) => {
    const at = withString(title, (textAt) => program._quandrel_title_bytes(textAt));
    return program.HEAPU8.slice(at, at + program._quandrel_title_size());
  };
  const describeBytes = (bytes) => {
    const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join(" ");
    return `${hex} ("${decoder.decode(bytes).replaceAll(" ", "\u2423")}")`;
  };
  const showTitleBytes = () => { $("title-bytes").textContent = describeBytes(titleBytes($("title").value)); };

  // The check's lines as a table, and its verdict as one sentence with its
  // state in words: the program's own texts, shown, not retyped.
  const states = {
    clean: "Clean release",
    title: "Fixable with the title",
    name: "Wrong header or name",
    hack: "Not a clean base",
    other: "Not this game",
  };
  function showVerdict(check, label) {
    const lines = check.text.split("\n").slice(2);
    const facts = [];
    let verdict = "";
    for (const line of lines) {
      const colon = line.indexOf(": ");
      if (colon < 0) continue;
      const key = line.slice(0, colon);
      const value = line.slice(colon + 2);
      if (key === "Verdict") verdict = value;
      else facts.push([key, value]);
    }
    const fact = (key) => (facts.find(([k]) => k === key) || [key, ""])[1];
    let state = "hack";
    if (check.status === 0) state = "clean";
    else if (fact("Game") !== "SUPER MARIOWORLD") state = "other";
    else if (/which its header is not/.test(fact("Name")) || /which its header is not|fits no image/.test(fact("File Size"))) state = "name";
    else if (/clean except for the title/.test(fact("Release"))) state = "title";
    $("verdict").hidden = false;
    $("verdict").dataset.state = state;
    $("verdict-state").textContent = states[state];
    $("verdict-text").textContent = verdict;
    $("verdict-of").textContent = label;
    const table = $("facts");
    table.replaceChildren();
    for (const [key, value] of facts) {
      const row = table.insertRow();
      const head = document.createElement("th");
      head.scope = "row";
      head.textContent = key;
      row.append(head);
      row.insertCell().textContent = value;
    }
    return { words: `${states[state]}: ${verdict}`, game: state !== "other" };
  }

  const forget = () => program._quandrel_forget();

  // The patch held against the file held: -c PATCH's lines after the
  // check's. It fits where its verdict names the -p command.
  function showFit() {
    $("patch-fit").hidden = !patch;
    $("patch-outcome").textContent = "";
    $("patch-text").textContent = "";
    if (!patch) return;
    const check = $("check").textContent;
    const { text } = run("-c", patch.name);
    const lines = text.startsWith(check) ? text.slice(check.length) : text;
    patch.fits = lines.includes(said.fitsHead);
    $("fit").textContent = lines.trim();
    $("patched").hidden = !patch.fits;
  }

  // Shows the report and the check of the file the program holds, and the
  // patch's fit.
  function showReport(label) {
    $("report").textContent = run("-d").text;
    const check = run("-c");
    $("check").textContent = check.text;
    const shown = showVerdict(check, label);
    showFit();
    return shown;
  }

  // What a load says goes beside the file, never into a write's outcome.
  const setFileNote = (words) => {
    $("file-name").textContent = words;
    announce(words);
  };

  // A question not answered when another file is chosen is answered no:
  // the outcome says so about its own file.
  function dropQuestion(why) {
    if (!pending) return;
    const { name } = pending;
    pending = null;
    $("confirm").hidden = true;
    setOutcome(say(said.nothingInto, name), why);
  }

  // No file is the target any more: the one held is let go.
  function clearFile(words) {
    loaded = null;
    dropQuestion("Another file was chosen before the question was answered.");
    forget();
    $("verdict").hidden = true;
    $("patch-fit").hidden = true;
    $("report").textContent = "";
    $("check").textContent = "";
    setFileNote(words || "");
    refreshControls();
  }

  // Holds `file` as the patch, in place of any before it, and shows its
  // fit against a file held. The last patch chosen wins.
  async function holdPatch(file) {
    if (writing) return;
    const choice = ++lastPatch;
    // A load, as a file's is: no question stays open across it.
    dropQuestion("A patch was chosen before the question was answered.");
    patch = null;
    program._quandrel_forget_patch();
    $("patch-fit").hidden = true;
    $("patch-name").textContent = "Loading\u2026";
    loading += 1;
    refreshControls();
    try {
      if (file.size > largestFile) {
        throw Object.assign(new Error("too large"), { words: `it is ${file.size} bytes, and this page holds patches up to 256 MiB.` });
      }
      const bytes = new Uint8Array(await file.arrayBuffer());
      if (choice !== lastPatch) return;
      const at = program._malloc(bytes.length || 1);
      if (!at) throw Object.assign(new Error("memory"), { words: "the page has not the memory to hold it." });
      program.HEAPU8.set(bytes, at);
      withString(file.name, (nameAt) => program._quandrel_hold_patch(nameAt, at, bytes.length));
      patch = { name: file.name, fits: false };
      $("patch-name").textContent = `${file.name}, ${file.size} bytes.`;
    } catch (error) {
      if (choice === lastPatch) {
        $("patch-name").textContent = say(said.patchNotLoaded, (error && error.words) || "it could not be read: choose it again.");
      }
    } finally {
      loading -= 1;
      if (patch && loaded && choice === lastPatch) showFit();
      refreshControls();
      announce($("patch-name").textContent);
    }
  }

  // Whether a file whose first bytes are `head` is a patch: the program's
  // word.
  const isPatch = (head) => {
    const at = program._malloc(8);
    program.HEAPU8.set(new Uint8Array(head, 0, Math.min(head.byteLength, 8)), at);
    try { return program._quandrel_is_patch(at, Math.min(head.byteLength, 8)) === 1; } finally { program._free(at); }
  };

  // Loads the file `getSource` gives (with its handle, or null) straight
  // into the program's memory, in blocks, and shows its check. A later
  // choice, or a refused drop, ends it: `lastChoice` moves on.
  async function openFile(getSource) {
    if (writing) return;
    const choice = ++lastChoice;
    const current = () => choice === lastChoice;
    loading += 1;
    // From now on the earlier file is no target: no question about it
    // stays open, and nothing is written or copied until this one's
    // verdict stands.
    clearFile("Loading\u2026");
    let at = 0;
    try {
      let file;
      let handle;
      let patchFile;
      try {
        ({ file, handle, patch: patchFile } = await getSource());
      } catch (error) {
        if (current()) clearFile((error && error.words) || "The file could not be read: open it again.");
        return;
      }
      if (!current()) return;
      // Dropped with the file: its patch, held first.
      if (patchFile) await holdPatch(patchFile);
      if (!current()) return;
      if (file.size > largestFile) {
        clearFile(`The file is ${file.size} bytes: this page holds files up to 256 MiB, ` +
          "and a ROM image is far smaller. Nothing was loaded.");
        return;
      }
      at = program._malloc(file.size || 1);
      if (!at) {
        clearFile("The page has not the memory to hold this file. Nothing was loaded.");
        return;
      }
      let whole;
      try {
        // Each block is checked as it lands: the verdict waits only for
        // the last one.
        program._quandrel_load_begin(file.size);
        const reader = workerReady && file.size >= readerFrom ? readInWorker : readBlocks;
        whole = await reader(file, (bytes, offset) => {
          program.HEAPU8.set(bytes, at + offset);
          const size = bytes.length;
          return () => program._quandrel_load_take(at + offset, offset, size);
        }, current);
      } catch {
        if (current()) clearFile("The file could not be read: open it again.");
        return;
      }
      // A file chosen meanwhile is the one meant.
      if (!whole || !current()) return;
      withString(file.name, (nameAt) => program._quandrel_hold(nameAt, at, file.size));
      at = 0;  // the program's now
      const shown = showReport(`The check of ${file.name}`);
      const writable = Boolean(handle && handle.createWritable);
      loaded = { name: file.name, size: file.size, lastModified: file.lastModified, handle: writable ? handle : null };
      loaded.game = shown.game;
      $("file-name").textContent = `${file.name}, ${file.size} bytes` +
        (writable ? ", opened to be corrected in place." : `. ${say(said.copyOnly, file.name)}`);
      announce(shown.words);
    } catch {
      if (current()) clearFile("The page failed while it loaded the file: open it again.");
    } finally {
      if (at) program._free(at);
      loading -= 1;
      refreshControls();
    }
  }

  function ask(question, option, title) {
    if (!loaded || loading > 0 || writing) return;
    pending = { option, title, name: loaded.name };
    // Before the question: where the page can only offer a copy, it says so.
    $("question").textContent = loaded.handle ? question : `${say(said.copyOnly, loaded.name)} ${question}`;
    $("confirm").hidden = false;
    $("yes").focus();
  }

  function cancel() {
    if (!pending) return;
    dropQuestion("The question was answered no.");
    $("outcome").focus();
  }

  // What an error says: its name and message.
  const reasonOf = (error) =>
    (error && error.name ? `${error.name}${error.message ? `: ${error.message}` : ""}` : String(error));

  // Whether `file` holds exactly the bytes the program holds, read in
  // blocks.
  async function holdsWhatIsHeld(file) {
    if (file.size !== program._quandrel_size()) return false;
    return readBlocks(file, (bytes, offset) => sameBytes(bytes, heldBytes().subarray(offset, offset + bytes.length)));
  }

  // Writes in place what `runIt` (the program's run) writes into the bytes
  // it holds, after checking, with the writable open, that the file is
  // still the one loaded; then reads it back. Its outcome: { result } with
  // "written", "changed" (nothing was written), "unreadable" (it could not
  // be read again, with `reason`: nothing was written), "another page",
  // "raced" (another program changed it meanwhile), "unconfirmed" (with `reason`),
  // "refused" (the browser would not let it write; nothing ran), or
  // "declined" (the program wrote nothing: its `run`).
  async function writeInPlace(target, runIt) {
    let writable;
    try {
      // Exclusive where the browser allows it: no other tab or page of
      // this browser writes the file meanwhile.
      writable = await target.handle.createWritable({ keepExistingData: true, mode: "exclusive" });
    } catch (error) {
      return { result: error && error.name === "NoModificationAllowedError" ? "another page" : "refused", reason: reasonOf(error) };
    }
    let ran;
    try {
      let same;
      try {
        const now = await target.handle.getFile();
        same = now.lastModified === target.lastModified && (await holdsWhatIsHeld(now));
      } catch (error) {
        // Not the browser's refusal: the file is gone, or changed as it
        // was read (the browser then refuses the read).
        await writable.abort().catch(() => {});
        return { result: "unreadable", reason: reasonOf(error) };
      }
      if (!same) {
        await writable.abort();
        return { result: "changed" };
      }
      ran = runIt();
      if (ran.status !== 0) {
        await writable.abort();
        return { result: "declined", run: ran };
      }
      for (const range of written()) {
        // The view is copied: the write may outlast it.
        await writable.write({
          type: "write",
          position: range.offset,
          data: heldBytes().slice(range.offset, range.offset + range.size),
        });
      }
      await writable.close();
    } catch (error) {
      try { await writable.abort(); } catch { /* already closed or aborted */ }
      return { result: ran ? "failed" : "refused", reason: reasonOf(error), run: ran };
    }
    let after;
    let stands;
    try {
      after = await target.handle.getFile();
      stands = await holdsWhatIsHeld(after);
    } catch (error) {
      return { result: "unconfirmed", reason: reasonOf(error), run: ran };
    }
    if (!stands) return { result: "raced", run: ran };
    target.lastModified = after.lastModified;
    return { result: "written", run: ran };
  }

  // Offers `bytes` (a view the blob copies at once) as a download under
  // `name`; the browser may still rename it, or the user cancel it.
  function offerCopy(bytes, name) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  async function carryOut() {
    if (!pending || !loaded || writing || loading > 0) return;
    // Everything the write is about, taken before the first wait.
    const { option, title } = pending;
    const target = loaded;
    const name = target.name;
    pending = null;
    $("confirm").hidden = true;
    writing = true;
    refreshControls();
    let result = null;
    const runIt = () => {
      result = run(option, title);
      $("run-text").textContent = result.text;
      return result;
    };
    try {
      let why = "";
      if (target.handle) {
        // A dropped file's handle may read only: leave to write is asked
        // while the click that confirmed still counts as the user's.
        let permission = "granted";
        try {
          if (target.handle.queryPermission) {
            permission = await target.handle.queryPermission({ mode: "readwrite" });
            if (permission !== "granted") permission = await target.handle.requestPermission({ mode: "readwrite" });
          }
        } catch {
          permission = "denied";
        }
        const wrote = permission === "granted" ? await writeInPlace(target, runIt) : { result: "refused" };
        if (wrote.result === "written") {
          setOutcome(say(said.writtenInto, name), "Its 21 title bytes, nothing else, read back from the file.");
          showReport(`The check of ${name}, as it is now`);
          return;
        }
        if (wrote.result === "changed" || wrote.result === "another page") {
          setOutcome(say(said.nothingInto, name),
            `${name} changed since it was loaded, or another page is writing it: open it again to see what it holds now.`);
          clearFile("");
          return;
        }
        if (wrote.result === "unreadable") {
          setOutcome(say(said.nothingInto, name),
            `${name} could not be read again before the write (${wrote.reason}): open it again to see what it holds.`);
          clearFile("");
          return;
        }
        if (wrote.result === "declined") {
          setOutcome(say(said.nothingInto, name), "The program's words are below.");
          return;
        }
        if (wrote.result === "raced") {
          setOutcome(say(said.changedByOther, name), `${name} does not hold the bytes the page wrote.`);
          clearFile("");
          return;
        }
        if (wrote.result === "unconfirmed") {
          setOutcome(say(said.notConfirmed, wrote.reason), `Open ${name} again to see what it holds.`);
          clearFile("");
          return;
        }
        if (wrote.result === "failed") {
          // The browser writes beside the file and puts it in place only
          // when the writable closes: a write that failed before leaves it.
          setOutcome(say(said.nothingInto, name),
            `The browser failed to write it (${wrote.reason}): open it again to see what it holds.`);
          clearFile("");
          return;
        }
        // Its own words where it gave some: "not found" is not "not allowed".
        why = `The browser did not let the page write ${name} itself${wrote.reason ? ` (${wrote.reason})` : ""}. `;
      }
      // No write in place: the program's run gives a corrected copy.
      if (!result) runIt();
      if (result.status !== 0) {
        setOutcome(say(said.nothingInto, name), "The program's words are below.");
        return;
      }
      offerCopy(heldBytes(), name);
      // The file itself is as it was: choosing it again loads it again.
      $("file").value = "";
      setOutcome(say(said.copyOffered, name), `${why}The corrected copy was ${say(said.offeredAs, name)}`);
      // A further title goes into a copy of this copy.
      const shown = showReport(`The check of the corrected copy offered as ${name} (the file itself is unchanged)`);
      target.game = shown.game;
    } catch {
      setOutcome(say(said.nothingInto, name), "The page failed while it wrote: open the file again.");
      clearFile("");
    } finally {
      writing = false;
      refreshControls();
      $("outcome").focus();
    }
  }

  // A copy with the header its name calls for, made by the program's -o
  // and offered for download under the file's stem and the new extension.
  function saveCopy(copierHeader) {
    if (!loaded || writing || loading > 0) return;
    const extension = copierHeader ? ".smc" : ".sfc";
    const dot = loaded.name.lastIndexOf(".");
    const stem = dot > 0 ? loaded.name.slice(0, dot) : loaded.name;
    const name = stem + extension;
    // The program never writes over a name it has: the file's own, when
    // the copy would take it, stands in under another.
    const inside = name === loaded.name ? `copy of ${name}` : name;
    const result = run("-o", inside);
    const at = program._quandrel_copy_bytes();
    $("run-text").textContent = result.text;
    if (result.status !== 0 || !at) {
      program._quandrel_forget_copy();
      $("copy-outcome").textContent = `No copy of ${loaded.name} was made: the program's words are below the title buttons.`;
      announce($("copy-outcome").textContent);
      return;
    }
    const size = program._quandrel_copy_size();
    offerCopy(program.HEAPU8.subarray(at, at + size), name);
    program._quandrel_forget_copy();
    const words = `A copy ${copierHeader ? "with" : "without"} a copier header was ${say(said.offeredAs, name)} ` +
      `It holds ${size} bytes, the ROM data of ${loaded.name}` +
      (copierHeader ? " behind a 512-byte copier header." : " and nothing else.") +
      ` ${loaded.name} itself is as it was.`;
    $("copy-outcome").textContent = words;
    announce(words);
  }

  // The patched copy, made by the program's -p into a name that calls for
  // the header wanted, and offered under the patch's stem.
  function savePatched(copierHeader) {
    if (!loaded || !patch || !patch.fits || writing || loading > 0) return;
    const dot = patch.name.lastIndexOf(".");
    const name = (dot > 0 ? patch.name.slice(0, dot) : patch.name) + (copierHeader ? ".smc" : ".sfc");
    const inside = name === loaded.name || name === patch.name ? `copy of ${name}` : name;
    const status = withString(inside, (outAt) => program._quandrel_apply(outAt));
    $("patch-text").textContent = program.UTF8ToString(program._quandrel_text());
    const at = program._quandrel_copy_bytes();
    let words = said.noPatchedCopy;
    if (status !== 1 && at) {
      offerCopy(program.HEAPU8.subarray(at, at + program._quandrel_copy_size()), name);
      words = say(said.patchedCopy, say(said.offeredAs, name), loaded.name, patch.name);
    }
    program._quandrel_forget_copy();
    $("patch-outcome").textContent = words;
    announce(words);
  }

  $("version").textContent = program.UTF8ToString(program._quandrel_version());
  $("file").addEventListener("change", () => {
    const file = $("file").files[0];
    if (file) openFile(async () => ({ file, handle: null }));
  });
  // Files are taken wherever on the page they are dropped: one dropped
  // beside the zone would else be opened or saved by the browser. A text
  // dragged into the title field, or a patch onto its own field, drops as
  // usual.
  const drop = $("drop");
  const carriesFiles = (event) => Boolean(event.dataTransfer) && event.target !== $("patch") &&
    Array.from(event.dataTransfer.types).includes("Files");
  document.addEventListener("dragover", (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    drop.classList.add("over");
  });
  document.addEventListener("dragleave", (event) => { if (!event.relatedTarget) drop.classList.remove("over"); });
  document.addEventListener("drop", (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    drop.classList.remove("over");
    if (writing) return;
    // Only files count: a link or a text dragged along is no file dropped.
    const items = event.dataTransfer.items ? Array.from(event.dataTransfer.items).filter((item) => item.kind === "file") : [];
    const plain = Array.from(event.dataTransfer.files);
    const count = items.length || plain.length;
    if (count === 0) return;
    // A refused drop ends the load under way too: no earlier file is the
    // target.
    if (count > 2) {
      lastChoice += 1;
      clearFile(said.dropPair);
      return;
    }
    if (items.some((item) => item.webkitGetAsEntry && (item.webkitGetAsEntry() || {}).isDirectory)) {
      lastChoice += 1;
      clearFile("A folder is no ROM file: drop one file.");
      return;
    }
    // The handles are asked for while the drop lasts: they are what lets
    // the page write the file in place, as one opened with the picker.
    const handles = items.map((item) => (item.getAsFileSystemHandle ? item.getAsFileSystemHandle().catch(() => null) : null));
    openFile(async () => {
      const sources = [];
      for (let i = 0; i < count; ++i) {
        const handle = await handles[i];
        sources.push(handle && handle.kind === "file" ? { file: await handle.getFile(), handle } : { file: plain[i], handle: null });
      }
      if (count === 1) return sources[0];
      // Two files: one ROM and one patch, in either order.
      const patches = await Promise.all(sources.map(async ({ file }) => isPatch(await file.slice(0, 8).arrayBuffer())));
      if (patches[0] === patches[1]) throw Object.assign(new Error("pair"), { words: said.dropPair });
      const [image, patchSource] = patches[0] ? [sources[1], sources[0]] : sources;
      return { ...image, patch: patchSource.file };
    });
  });
  if (window.showOpenFilePicker) {
    $("open-in-place").hidden = false;
    $("open-in-place").addEventListener("click", async () => {
      const before = lastChoice;
      let handle;
      try {
        [handle] = await window.showOpenFilePicker();
      } catch {
        return;  // the picker was closed
      }
      let permission = "denied";
      try {
        permission = await handle.requestPermission({ mode: "readwrite" });
      } catch { /* asked for nothing */ }
      if (permission !== "granted") {
        // Refused as a drop is: no earlier file stays the target (a
        // file chosen meanwhile is the one meant, and stays).
        if (lastChoice !== before) return;
        lastChoice += 1;
        clearFile("The browser did not give the page leave to write this file: nothing was opened. " +
          "Choose it with the button above to get a corrected copy instead.");
        return;
      }
      openFile(async () => ({ file: await handle.getFile(), handle }));
    });
  }
  // A custom title changed while its question is open is not the one asked
  // about: the question is answered no, and the bytes shown are the new ones.
  $("title").addEventListener("input", () => {
    if (pending && pending.option === "-t") dropQuestion("The title was changed before the question was answered.");
    showTitleBytes();
  });
  $("restore").addEventListener("click", () =>
    ask("Restore the original title SUPER MARIOWORLD? Only its 21 bytes change.", "-r"));
  $("custom").addEventListener("click", () => {
    const title = $("title").value;
    ask(`Write this custom title? ${said.customWarning} ` +
      `Its 21 bytes: ${describeBytes(titleBytes(title))}`, "-t", title);
  });
  $("copy-with").addEventListener("click", () => saveCopy(true));
  $("copy-without").addEventListener("click", () => saveCopy(false));
  $("patch").addEventListener("change", () => {
    const file = $("patch").files[0];
    if (file) holdPatch(file);
  });
  $("patched-sfc").addEventListener("click", () => savePatched(false));
  $("patched-smc").addEventListener("click", () => savePatched(true));
  $("yes").addEventListener("click", carryOut);
  $("no").addEventListener("click", cancel);
  // Escape answers no from anywhere on the page.
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape" && pending) cancel();
  });
  showTitleBytes();
  // For a test, or a page that embeds this one: a file handle opened by
  // other means, as the picker would give it.
  window.quandrelPage = { openHandle: async (handle) => openFile(async () => ({ file: await handle.getFile(), handle })) };
  await readerStarted;
  // Who reads a large file, for a test to tell: the reader beside the
  // page, or the page itself.
  document.documentElement.dataset.reader = workerReady ? "beside" : "page";
  document.documentElement.dataset.ready = "true";
})();
