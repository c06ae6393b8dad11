// Writes the script PATH names to standard output without its comments,
// which the page's readers do not need and which would take a twelfth of
// its bytes: acorn finds them, so that no string, template or regular
// expression that looks like one is touched. A block comment within a line
// becomes a space, so that no two tokens meet, or a line break where it
// holds one: a line break ends a statement that a space would continue.
//
// Usage: node without_comments.js PATH
"use strict";
const fs = require("fs");
// Debian's node-acorn, where a node from elsewhere does not look.
const acorn = (() => {
  try {
    return require("acorn");
  } catch {
    return require("/usr/share/nodejs/acorn");
  }
})();

const text = fs.readFileSync(process.argv[2], "utf8");
const comments = [];
acorn.parse(text, {
  ecmaVersion: "latest",
  sourceType: "script",
  onComment: (block, body, start, end) => comments.push({ block, breaks: /[\n\r\u2028\u2029]/.test(body), start, end }),
});
// Each comment goes with the spaces before it, and where it was all of
// its line, with the line.
let out = "";
let at = 0;
for (const { block, breaks, start, end } of comments) {
  let from = start;
  while (from > at && (text[from - 1] === " " || text[from - 1] === "\t")) from -= 1;
  const ownLine = (from === 0 || text[from - 1] === "\n") && (end === text.length || text[end] === "\n");
  out += text.slice(at, from) + (block && !ownLine ? (breaks ? "\n" : " ") : "");
  at = ownLine && end < text.length ? end + 1 : end;
}
out += text.slice(at);
process.stdout.write(out);
