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

  // The file as it was loaded: its name, bytes, time and, where the browser
  // grants it, the handle to write it in place.
  let loaded = null;
  let pending = null;  // the write waiting for its confirmation

  const withString = (text, use) => {
    const size = program.lengthBytesUTF8(text) + 1;
    const at = program._malloc(size);
    program.stringToUTF8(text, at, size);
    try { return use(at); } finally { program._free(at); }
  };

  const hold = (name, bytes) => {
    const at = program._malloc(bytes.length || 1);
    program.HEAPU8.set(bytes, at);
    withString(name, (name_at) => program._quandrel_hold(name_at, at, bytes.length));
    program._free(at);
  };

  // Runs the program's `option` on the file held: its status and its text.
  const run = (option, title) => withString(option, (option_at) => {
    const status = title === undefined
      ? program._quandrel_run(option_at, 0)
      : withString(title, (title_at) => program._quandrel_run(option_at, title_at));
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

  const sameBytes = (a, b) => a.length === b.length && a.every((byte, i) => byte === b[i]);

  const setOutcome = (text, how) => {
    $("outcome").textContent = text;
    $("how").textContent = how || "";
  };

  const showTitleBytes = () => {
    const at = withString($("title").value, (text_at) => program._quandrel_title_bytes(text_at));
    const bytes = program.HEAPU8.slice(at, at + program._quandrel_title_size());
    const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, "0")).join(" ");
    $("title-bytes").textContent = `${hex} ("${decoder.decode(bytes)}")`;
  };

  async function openFile(file, handle) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    loaded = { name: file.name, bytes, lastModified: file.lastModified, handle };
    hold(loaded.name, bytes);
    $("file-name").textContent = `${file.name}, ${bytes.length} bytes` +
      (handle ? ", opened to be corrected in place" : "");
    $("report").textContent = run("-d").text;
    $("check").textContent = run("-c").text;
    $("run-text").textContent = "";
    setOutcome("");
    for (const id of ["restore", "title", "custom"]) $(id).disabled = false;
    $("confirm").hidden = true;
  }

  function ask(question, option, title) {
    pending = { option, title };
    $("question").textContent = question;
    $("confirm").hidden = false;
    $("yes").focus();
  }

  // Writes in place what the program wrote into its copy, after checking
  // that the file is still the one loaded; true when it was written.
  async function writeInPlace(bytes) {
    const now = await loaded.handle.getFile();
    const current = new Uint8Array(await now.arrayBuffer());
    if (now.lastModified !== loaded.lastModified || !sameBytes(current, loaded.bytes)) {
      return false;
    }
    const writable = await loaded.handle.createWritable({ keepExistingData: true });
    for (const range of written()) {
      await writable.write({
        type: "write",
        position: range.offset,
        data: bytes.slice(range.offset, range.offset + range.size),
      });
    }
    await writable.close();
    const after = await loaded.handle.getFile();
    loaded = { ...loaded, bytes, lastModified: after.lastModified };
    return true;
  }

  function saveCopy(bytes) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([bytes], { type: "application/octet-stream" }));
    link.download = loaded.name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }

  async function carryOut() {
    const { option, title } = pending;
    pending = null;
    $("confirm").hidden = true;
    // Always from the bytes as loaded: what it writes is all that changes.
    hold(loaded.name, loaded.bytes);
    const result = run(option, title);
    $("run-text").textContent = result.text;
    if (result.status !== 0) {
      setOutcome("nothing was written.");
      return;
    }
        const bytes = heldBytes();
    if (loaded.handle && loaded.handle.createWritable) {
      let done = false;
      try {
        done = await writeInPlace(bytes);
      } catch (error) {
        // The browser writes to a copy it swaps in only at the close: a
        // write that fails leaves the file as it was.
        setOutcome("nothing was written.", `The file could not be written: ${error.message}`);
        return;
      }
      if (!done) {
        setOutcome("nothing was written.",
          "The file changed since it was loaded: open it again to see what it holds now.");
        return;
      }
      setOutcome("the title was written.", `Written into ${loaded.name} itself: its 21 title bytes, nothing else.`);
    } else {
      saveCopy(bytes);
      loaded = { ...loaded, bytes };
      setOutcome("the title was written.",
                `The page may not write the file itself (this browser, or a file chosen without leave ` +
        `to write it): a corrected copy was saved as ${loaded.name}.`);
    }
    $("report").textContent = run("-d").text;
    $("check").textContent = run("-c").text;
  }

  $("version").textContent = program.UTF8ToString(program._quandrel_version());
  $("file").addEventListener("change", () => {
    const file = $("file").files[0];
    if (file) openFile(file, null);
  });
  const drop = $("drop");
  drop.addEventListener("dragover", (event) => { event.preventDefault(); drop.classList.add("over"); });
  drop.addEventListener("dragleave", () => drop.classList.remove("over"));
  drop.addEventListener("drop", async (event) => {
    event.preventDefault();
    drop.classList.remove("over");
    const item = event.dataTransfer.items && event.dataTransfer.items[0];
    const handle = item && item.getAsFileSystemHandle ? await item.getAsFileSystemHandle() : null;
    const file = handle && handle.kind === "file" ? await handle.getFile() : event.dataTransfer.files[0];
    if (file) openFile(file, handle && handle.kind === "file" ? handle : null);
  });
  if (window.showOpenFilePicker) {
    $("open-in-place").hidden = false;
    $("open-in-place").addEventListener("click", async () => {
      const [handle] = await window.showOpenFilePicker();
      if ((await handle.requestPermission({ mode: "readwrite" })) !== "granted") return;
      openFile(await handle.getFile(), handle);
    });
  }
  $("title").addEventListener("input", showTitleBytes);
  $("restore").addEventListener("click", () =>
    ask("Restore the original title SUPER MARIOWORLD? Only its 21 bytes change.", "-r"));
  $("custom").addEventListener("click", () =>
    ask("Write this custom title? A ROM with a custom title will refuse to open in Lunar Magic!",
      "-t", $("title").value));
  $("yes").addEventListener("click", carryOut);
  $("no").addEventListener("click", () => {
    pending = null;
    $("confirm").hidden = true;
    setOutcome("nothing was written.");
  });
  showTitleBytes();
  // For a test, or a page that embeds this one: a file handle opened by
  // other means, as the picker would give it.
  window.quandrelPage = { openHandle: async (handle) => openFile(await handle.getFile(), handle) };
  document.documentElement.dataset.ready = "true";
})();
