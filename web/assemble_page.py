#!/usr/bin/env python3
"""Makes the web page: one self-contained HTML file from the module's
loader and code (compressed with zlib, as base64: the page unpacks it with
the browser's DecompressionStream and hands it to the loader, which then
fetches nothing), the page's script and style, and a policy that lets nothing else
in, nor anything out: the one worker it allows is the page's own block reader,
made from a blob: of the page's script. The page's script goes in without
its comments (web/without_comments.js, with Debian's node-acorn).

Usage: assemble_page.py LOADER.js MODULE.wasm VERSION WEB_DIR OUT.html
"""
import base64
import hashlib
import subprocess
import sys
import zlib

loader_path, wasm_path, version, web, page_path = sys.argv[1:]


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def digest(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode() + "'"


module = read(loader_path)
# Compressed, the module takes less than half its room in the page; a
# stamp of no time keeps the page the same bytes on every build.
with open(wasm_path, "rb") as f:
    # Level 9, no time or name in it: the same module gives the same bytes.
    wasm = base64.b64encode(zlib.compress(f.read(), 9)).decode()
script = subprocess.run(["node", f"{web}/without_comments.js", f"{web}/page.js"], check=True,
                        stdout=subprocess.PIPE, encoding="utf-8").stdout
page = 'const quandrelWasm = "' + wasm + '";\n' + script
style = read(f"{web}/style.css")
policy = ("default-src 'none'; script-src " + digest(module) + " " + digest(page) +
          " 'wasm-unsafe-eval'; style-src " + digest(style) +
          "; worker-src blob:; img-src 'none'; connect-src 'none'; base-uri 'none'; form-action 'none'")
html = read(f"{web}/quandrel.html.in")
for key, value in (("@CSP@", policy), ("@VERSION@", version), ("@STYLE@", style),
                   ("@MODULE@", module), ("@PAGE@", page)):
    html = html.replace(key, value)
with open(page_path, "w", encoding="utf-8", newline="\n") as f:
    f.write(html)
