// -links -absolute against Node's URL class: table-driven and random references in pages, each
// run through the tool with -base, every printed line compared with new URL(value, base).href
// (or the value itself where Node refuses it). Bounded: a fixed seed and count, and a deadline.
"use strict";
const { execFileSync } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const tool = process.argv[2];
const deadline = Date.now() + 120 * 1000;
const kRandomPerBase = 1500;

const bases = [
  "http://example.org/foo/bar?q#f",
  "https://h.test:8443/a/b/",
  "file:///tmp/x/y.html",
  "file:///C:/dir/x.html",
  "file://server/share/x",
  "http://[::1]/p",
  "sc://host/p/q",
  "http://user:pw@h/dir/",
  "ftp://h/a;b/c",
  "mailto:someone@example.com",
];

const table = [
  "", "/", "//", "///", "a", "./a", "../a", "../../../../a", "?", "?x y", "#", "#x y", "a/./b/../c",
  "%2e%2E/x", "//Host.EXAMPLE:80/x", "//h:443/", "//h:65536/", "http://h/é", "http://bücher.de/",
  "http://[::ffff:1.2.3.4]/", "http://0x7f.0.0.1/", "http://1.2.3.4.5/", "javascript:void(0)",
  "mailto:A@B.c", "data:text/plain,a b", "HTTP://H/A", "\\\\h\\p", "http:\\\\h\\p", "file:c:/x",
  "file://localhost/x", "C|/x", " \t a b \t ", "a\tb", "q?a'b\"c<d>e`f{g}h^i|j", "sc:x y?z#w",
  "http://a b/", "http://%41/", "http://h/%zz%4", "x:", "://", "ws://h:80/", "wss://h:443/",
];

// Pieces that reach the parser's states: schemes, slashes, dots, hosts, ports, escapes.
const pieces = [
  "a", "B", "/", "//", "\\", ".", "..", "%2e", "%", "%41", "%zz", "?", "#", ":", "@", "[", "]",
  "::1", " ", "\t", "é", "ü", "日本", "&", "=", "'", "\"", "<", ">", "`", "{", "}", "^", "|", ";",
  "http:", "https:", "file:", "ws:", "ftp:", "sc:", "javascript:", "mailto:", "0x7f", "1", "255",
  "256", "0", "08", "C:", "c|", ":80", ":443", ":0", ":x", "localhost", "EXAMPLE.com", "xn--",
  "ß", "\u3002", "~", "!", "$", "(", ")", "*", "+", ",",
];

let seed = 13;
function random(n) {
  seed = (seed * 1103515245 + 12345) & 0x7fffffff;
  return seed % n;
}
function randomValue() {
  let value = "";
  const count = 1 + random(8);
  for (let i = 0; i < count; ++i) value += pieces[random(pieces.length)];
  return value;
}

function attribute(value) {
  return value.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
      .replace(/"/g, "&quot;");
}

function expected(value, base) {
  try {
    return new URL(value, base).href;
  } catch {
    return value;
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "quorvel-absolute-"));
let compared = 0;
let failed = 0;
try {
  for (const base of bases) {
    if (Date.now() > deadline) throw new Error("deadline passed");
    const values = table.filter((v) => v !== "");
    for (let i = 0; i < kRandomPerBase; ++i) values.push(randomValue());
    const page = path.join(dir, "page.html");
    fs.writeFileSync(page, "<html><body>\n" +
        values.map((v) => `<a href="${attribute(v)}">x</a>\n`).join("") + "</body></html>\n");
    const out = execFileSync(tool, ["-in", page, "-base", base, "-links", "-absolute", "-silent"],
                             { timeout: 30000, maxBuffer: 64 << 20 }).toString("utf8");
    const lines = out.split("\n");
    lines.pop();
    if (lines.length !== values.length) {
      console.log(`base ${base}: ${lines.length} lines for ${values.length} values`);
      failed++;
      continue;
    }
    values.forEach((v, i) => {
      const want = expected(v, base);
      ++compared;
      if (lines[i] !== want) {
        if (failed < 40) {
          console.log(`MISMATCH base ${JSON.stringify(base)} value ${JSON.stringify(v)}\n` +
                      `  tool ${JSON.stringify(lines[i])}\n  node ${JSON.stringify(want)}`);
        }
        ++failed;
      }
    });
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}
console.log(`${compared} values compared, ${failed} mismatches`);
process.exit(failed === 0 ? 0 : 1);
