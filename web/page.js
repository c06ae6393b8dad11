// The page's own part: it moves bytes between the file and the program and
// shows what the program says. Every rule (offsets, the game check, the
// checksums, the title's bytes) is the program's.
"use strict";
(async () => {
  // The module's code is handed over as bytes: the loader then fetches
  // nothing, not even a data: address, which the page's policy refuses.
  const wasmBinary = Uint8Array.from(atob(quandrelWasm), (c) => c.charCodeAt(0));
  const program = await createQuandrel({ wasmBinary });
  const decoder = new TextDecoder();
  const $ = (id) => document.getElementById(id);
  // The outcome's words are the program's own.
  const said = {
    written: program.UTF8ToString(program._quandrel_page_text(0)),
    nothing: program.UTF8ToString(program._quandrel_page_text(1)),
    customWarning: program.UTF8ToString(program._quandrel_page_text(2)),
  };

  // The largest file the page holds: a cartridge image is at most a few
  // MiB, and the browser's memory for the program is bounded.
  const largestFile = 256 * 1024 * 1024;

  // The file as it was loaded: its name, bytes, time and, where the browser
  // grants it, the handle to write it in place. Null while no file may be
  // written.
  let loaded = null;
  let pending = null;  // the write waiting for its confirmation
  let loading = 0;     // loads under way
  let writing = false; // a write is under way
  let lastChoice = 0;  // counts the files chosen: the last one wins

  // One operation at a time: while a load or a write runs, no file can be
  // chosen and no title written.
  const refreshControls = () => {
    const blocked = writing || loading > 0;
    for (const id of ["file", "open-in-place"]) $(id).disabled = blocked;
    for (const id of ["restore", "title", "custom"]) $(id).disabled = blocked || loaded === null;
    for (const id of ["copy-with", "copy-without"]) {
      $(id).disabled = blocked || loaded === null || !loaded.game;
    }
    for (const id of ["yes", "no"]) $(id).disabled = writing;
  };

  const announce = (words) => { $("announce").textContent = words; };

  const withString = (text, use) => {
    const size = program.lengthBytesUTF8(text) + 1;
    const at = program._malloc(size);
    if (!at) throw new Error("memory");
    program.stringToUTF8(text, at, size);
    try { return use(at); } finally { program._free(at); }
  };

  // Hands the file to the program, which keeps the block and frees the one
  // before it; false when its memory cannot hold the file.
  const hold = (name, bytes) => {
    program._quandrel_forget();
    const at = program._malloc(bytes.length || 1);
    if (!at) return false;
    try {
      program.HEAPU8.set(bytes, at);
      withString(name, (nameAt) => program._quandrel_hold(nameAt, at, bytes.length));
    } catch (error) {
      program._free(at);
      throw error;
    }
    return true;
  };

  // Runs the program's `option` on the file held: its status and its text.
  const run = (option, title) => withString(option, (optionAt) => {
    const status = title === undefined
      ? program._quandrel_run(optionAt, 0)
      : withString(title, (titleAt) => program._quandrel_run(optionAt, titleAt));
    return { status, text: program.UTF8ToString(program._quandrel_text()) };
  });

  const heldBytes = () =>
    program.HEAPU8.slice(program._quandrel_bytes(), program._quandrel_bytes() + program._quandrel_size());

  const written = () => {
    const count = program._quandrel_written_count();
    const at = program._quandrel_written() / 8;
    const flat = program.HEAPF64.subarray(at, at + 2 * count);
    const ranges = [];
    for (let i = 0; i < count; ++i) ranges.push({ offset: flat[2 * i], size: flat[2 * i + 1] });
    return ranges;
  };

  // Compares eight bytes at a time: 64 MiB costs about what reading it does.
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

  // The program holds a file only while it runs on it: between runs the
  // page's own copy is the only one.
  const forget = () => program._quandrel_forget();

  // Shows the report and the check of `bytes`; null when the program has
  // not the memory to hold them.
  function showReport(label, name, bytes) {
    if (!hold(name, bytes)) return null;
    try {
      $("report").textContent = run("-d").text;
      const check = run("-c");
      $("check").textContent = check.text;
      return showVerdict(check, label);
    } finally {
      forget();
    }
  }

  function clearFile(words) {
    loaded = null;
    pending = null;
    $("confirm").hidden = true;
    $("verdict").hidden = true;
    $("report").textContent = "";
    $("check").textContent = "";
    $("file-name").textContent = "";
    setOutcome(words);
    refreshControls();
  }

  async function openFile(getFile, handle) {
    const choice = ++lastChoice;
    loading += 1;
    refreshControls();
    try {
      let file;
      try {
        file = await getFile();
      } catch {
        if (choice === lastChoice) clearFile("The file could not be read: open it again.");
        return;
      }
      if (choice !== lastChoice) return;
      if (file.size > largestFile) {
        clearFile(`The file is ${file.size} bytes: this page holds files up to 256 MiB, ` +
          "and a ROM image is far smaller. Nothing was loaded.");
        return;
      }
      let bytes;
      try {
        bytes = new Uint8Array(await file.arrayBuffer());
      } catch {
        if (choice === lastChoice) clearFile("The file could not be read: open it again.");
        return;
      }
      // A file chosen meanwhile is the one meant.
      if (choice !== lastChoice) return;
      let shown = null;
      try {
        shown = showReport(`The check of ${file.name}`, file.name, bytes);
      } catch {
        shown = null;
      }
      if (!shown) {
        clearFile("The page has not the memory to hold this file. Nothing was loaded.");
        return;
      }
      loaded = { name: file.name, bytes, lastModified: file.lastModified, handle };
      $("file-name").textContent = `${file.name}, ${bytes.length} bytes` +
        (handle ? ", opened to be corrected in place" : "");
      $("run-text").textContent = "";
      $("copy-outcome").textContent = "";
      $("confirm").hidden = true;
      pending = null;
      setOutcome("");
      loaded.game = shown.game;
      announce(shown.words);
    } finally {
      loading -= 1;
      refreshControls();
    }
  }

  function ask(question, option, title) {
    pending = { option, title };
    $("question").textContent = question;
    $("confirm").hidden = false;
    $("yes").focus();
  }

  function cancel() {
    pending = null;
    $("confirm").hidden = true;
    setOutcome(said.nothing);
    $("outcome").focus();
  }

  // Writes in place what the program wrote into its copy, after checking,
  // with the writable open, that the file is still the one loaded; then
  // reads it back. "written", "changed" (nothing was written), "raced"
  // (it changed while it was written), or "refused".
  async function writeInPlace(target, bytes, ranges) {
    let writable;
    try {
      // Exclusive where the browser allows it: no other tab or page of
      // this browser writes the file meanwhile.
      writable = await target.handle.createWritable({ keepExistingData: true, mode: "exclusive" });
    } catch (error) {
      return error && error.name === "NoModificationAllowedError" ? "changed" : "refused";
    }
    try {
      const now = await target.handle.getFile();
      const current = new Uint8Array(await now.arrayBuffer());
      if (now.lastModified !== target.lastModified || !sameBytes(current, target.bytes)) {
        await writable.abort();
        return "changed";
      }
      for (const range of ranges) {
        await writable.write({
          type: "write",
          position: range.offset,
          data: bytes.slice(range.offset, range.offset + range.size),
        });
      }
      await writable.close();
    } catch {
      try { await writable.abort(); } catch { /* already closed or aborted */ }
      return "refused";
    }
    try {
      const after = await target.handle.getFile();
      const stands = new Uint8Array(await after.arrayBuffer());
      if (!sameBytes(stands, bytes)) return "raced";
      target.lastModified = after.lastModified;
    } catch {
      return "raced";
    }
    return "written";
  }

  // Offers `bytes` as a download under `name`; the browser may still
  // rename it, or the user cancel it.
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
    if (!pending || !loaded || writing) return;
    // Everything the write is about, taken before the first wait.
    const { option, title } = pending;
    const target = loaded;
    pending = null;
    $("confirm").hidden = true;
    writing = true;
    refreshControls();
    try {
      // From the bytes as loaded: what it writes is all that changes.
      if (!hold(target.name, target.bytes)) {
        setOutcome(said.nothing, "The page has not the memory to hold this file.");
        return;
      }
      let result;
      let bytes;
      let ranges;
      try {
        result = run(option, title);
        bytes = heldBytes();
        ranges = written();
      } finally {
        forget();
      }
      $("run-text").textContent = result.text;
      if (result.status !== 0) {
        setOutcome(said.nothing);
        return;
      }
      const copy = () => {
        offerCopy(bytes, target.name);
        // The file itself is as it was: choosing it again loads it again.
        $("file").value = "";
        return `a corrected copy was offered for download as ${target.name}.`;
      };
      if (target.handle && target.handle.createWritable) {
        const outcome = await writeInPlace(target, bytes, ranges);
        if (outcome === "changed") {
          setOutcome(said.nothing,
            `${target.name} changed since it was loaded, or another page is writing it: open it again to see what it holds now.`);
          loaded = null;
          return;
        }
        if (outcome === "raced") {
          setOutcome("the file changed while it was being written: open it again.",
            `${target.name} does not hold what the page wrote: another program wrote it too.`);
          loaded = null;
          return;
        }
        if (outcome === "refused") {
          setOutcome(said.nothing,
            `The browser did not let the page write ${target.name} itself: ${copy()}`);
          return;
        }
        target.bytes = bytes;
        setOutcome(said.written, `Written into ${target.name} itself: its 21 title bytes, nothing else.`);
        const shown = showReport(`The check of ${target.name}, as it is now`, target.name, bytes);
        if (shown) target.game = shown.game;
      } else {
        const how = `The page may not write the file itself (this browser, or a file chosen without leave ` +
          `to write it): ${copy()}`;
        setOutcome(said.written, how);
        // A further title goes into a copy of this copy; the file itself is
        // as it was.
        target.bytes = bytes;
        const shown = showReport(
          `The check of the corrected copy offered as ${target.name} (the file itself is unchanged)`,
          target.name, bytes);
        if (shown) target.game = shown.game;
      }
    } catch {
      setOutcome(said.nothing, "The page failed while it wrote: open the file again.");
    } finally {
      writing = false;
      refreshControls();
      $("outcome").focus();
    }
  }

  // A copy with the header its name calls for, made by the program's -o
  // and offered for download under the file's stem and the new extension.
  function saveCopy(copierHeader) {
    if (!loaded || writing) return;
    const extension = copierHeader ? ".smc" : ".sfc";
    const dot = loaded.name.lastIndexOf(".");
    const stem = dot > 0 ? loaded.name.slice(0, dot) : loaded.name;
    const name = stem + extension;
    // The program never writes over a name it has: the file's own, when
    // the copy would take it, stands in under another.
    const inside = name === loaded.name ? `copy of ${name}` : name;
    if (!hold(loaded.name, loaded.bytes)) {
      $("copy-outcome").textContent = "No copy was made: the page has not the memory for it.";
      return;
    }
    let result;
    let copy = null;
    try {
      result = run("-o", inside);
      const at = program._quandrel_copy_bytes();
      if (result.status === 0 && at) {
        copy = program.HEAPU8.slice(at, at + program._quandrel_copy_size());
      }
    } finally {
      forget();
    }
    $("run-text").textContent = result.text;
    if (!copy) {
      $("copy-outcome").textContent = "No copy was made: the program's words are below the title buttons.";
      announce($("copy-outcome").textContent);
      return;
    }
    const size = copy.length;
    offerCopy(copy, name);
    const words = `A copy ${copierHeader ? "with" : "without"} a copier header was offered for ` +
      `download as ${name}: ${size} bytes, the ROM data of ${loaded.name}` +
      (copierHeader ? " behind a 512-byte copier header." : " and nothing else.") +
      ` ${loaded.name} itself is as it was.`;
    $("copy-outcome").textContent = words;
    announce(words);
  }

  const oneFileOnly = "Drop one file at a time: which one was meant is not known, so none was opened.";
  $("version").textContent = program.UTF8ToString(program._quandrel_version());
  $("file").addEventListener("change", () => {
    const file = $("file").files[0];
    if (file) openFile(async () => file, null);
  });
  const drop = $("drop");
  drop.addEventListener("dragover", (event) => { event.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", async (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    const items = event.dataTransfer.items ? Array.from(event.dataTransfer.items) : [];
    const count = items.length || event.dataTransfer.files.length;
    if (count !== 1) {
      if (count > 1) clearFile(oneFileOnly);
      return;
    }
    const item = items[0];
    const entry = item && item.webkitGetAsEntry ? item.webkitGetAsEntry() : null;
    if (entry && entry.isDirectory) {
      clearFile("A folder is no ROM file: drop one file.");
      return;
    }
    const handlePromise = item && item.getAsFileSystemHandle ? item.getAsFileSystemHandle() : null;
    const plain = event.dataTransfer.files[0];
    openFile(async () => {
      const handle = handlePromise ? await handlePromise : null;
      if (handle && handle.kind === "file") return handle.getFile();
      return plain;
    }, null);
  });
  if (window.showOpenFilePicker) {
    $("open-in-place").hidden = false;
    $("open-in-place").addEventListener("click", async () => {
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
        setOutcome("The browser did not give the page leave to write this file: nothing was opened.",
          "Choose it with the button above to get a corrected copy instead.");
        return;
      }
      openFile(() => handle.getFile(), handle);
    });
  }
  $("title").addEventListener("input", showTitleBytes);
  $("restore").addEventListener("click", () =>
    ask("Restore the original title SUPER MARIOWORLD? Only its 21 bytes change.", "-r"));
  $("custom").addEventListener("click", () => {
    const title = $("title").value;
    ask(`Write this custom title? ${said.customWarning} ` +
      `Its 21 bytes: ${describeBytes(titleBytes(title))}`, "-t", title);
  });
  $("copy-with").addEventListener("click", () => saveCopy(true));
  $("copy-without").addEventListener("click", () => saveCopy(false));
  $("yes").addEventListener("click", carryOut);
  $("no").addEventListener("click", cancel);
  $("confirm").addEventListener("keydown", (event) => {
    if (event.key === "Escape") cancel();
  });
  showTitleBytes();
  // For a test, or a page that embeds this one: a file handle opened by
  // other means, as the picker would give it.
  window.quandrelPage = { openHandle: async (handle) => openFile(() => handle.getFile(), handle) };
  document.documentElement.dataset.ready = "true";
})();
