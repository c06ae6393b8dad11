// Images the page's tests and screenshots share.

// `image` with four bytes inside its data set so that its CRC32 is the USA
// release's: a stand-in for the release, whose bytes no test may hold.
const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
export function crc32(bytes) {
  let register = 0xFFFFFFFF;
  for (const byte of bytes) register = (register >>> 8) ^ crcTable[(register ^ byte) & 0xFF];
  return (~register) >>> 0;
}

export function forgedRelease(image, wanted = 0xB19ED489, at = 0x10000) {
  const bytes = Buffer.from(image);
  let forward = 0xFFFFFFFF;
  for (let i = 0; i < at; ++i) forward = (forward >>> 8) ^ crcTable[(forward ^ bytes[i]) & 0xFF];
  const back = (register, byte) => {
    const index = crcTable.findIndex((entry) => entry >>> 24 === register >>> 24);
    return ((((register ^ crcTable[index]) << 8) | ((index ^ byte) & 0xFF)) >>> 0);
  };
  let needed = (~wanted) >>> 0;
  for (let i = bytes.length - 1; i >= at + 4; --i) needed = back(needed, bytes[i]);
  for (let i = 0; i < 4; ++i) needed = back(needed, 0);
  const word = (needed ^ forward) >>> 0;
  bytes.writeUInt32LE(word, at);
  return bytes;
}


// One image for each state the page's verdict tells, from a headerless
// synthetic image of the game (`headerless`) and a patch.
export function verdictStates(headerless, patch) {
  const original = Buffer.from(headerless);
  original.write("SUPER MARIOWORLD     ", 0x7FC0, "latin1");
  const clean = forgedRelease(original);
  const titled = Buffer.from(clean);
  titled.write("MY HACK              ", 0x7FC0, "latin1");
  return [
    { fixture: { name: "clean.sfc", bytes: clean }, state: "Clean release" },
    { fixture: { name: "titled.sfc", bytes: titled }, state: "Fixable with the title" },
    { fixture: { name: "clean.smc", bytes: clean }, state: "Wrong header or name" },
    { fixture: { name: "hack.sfc", bytes: headerless }, state: "Not a clean base" },
    { fixture: { name: "patch.ips", bytes: patch }, state: "Not this game" },
  ];
}
