// SPDX-License-Identifier: MIT
// Measures the page's speed in headless Chromium: the time it takes to read
// and scan a 1 GiB mailbox and a 1 GiB binary message, against a bare read of
// the same file in the same way (the file's stream, read into one 1 MiB
// buffer) that does nothing with the bytes, in the same page. Each is timed
// three times, in turns; the best time counts.
//
// Usage: node throughput.mjs [SIZE_MIB]   (default 1024; after the page is built)
//        node throughput.mjs --msg FILE.msg...
// The second form times the given Outlook .msg files instead (as written by
// `build/tests/msg_fixtures --large MIB tests/data OUT.msg`), which the page
// reads where their compound file reader asks, not front to back.
// RECIPSCAN_PAGE and CHROMIUM as for the test.
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, statSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const pagePath = resolve(process.env.RECIPSCAN_PAGE || join(root, 'build-web/web/recipscan.html'));
const msgFiles = process.argv[2] === '--msg' ? process.argv.slice(3) : null;
const size = msgFiles ? 0 : Number(process.argv[2] || 1024) * 2 ** 20;
const work = mkdtempSync(join(tmpdir(), 'recipscan-speed-'));
const message = readFileSync(join(root, 'tests/data/several-recipients.p7m'));

// Random bytes from a fixed seed: what the scanner sees in encrypted content.
let seed = 0x9e3779b9;
function random(bytes) {
  const out = Buffer.alloc(bytes);
  for (let i = 0; i + 4 <= bytes; i += 4) {
    seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;
    out.writeUInt32LE(seed >>> 0, i);
  }
  return out;
}

// Writes |size| bytes to |name|, made by |piece| (called until enough).
function make(name, piece) {
  const path = join(work, name);
  const fd = openSync(path, 'w');
  let written = 0;
  try {
    while (written < size) {
      const bytes = piece().subarray(0, size - written);
      writeSync(fd, bytes);
      written += bytes.length;
    }
  } finally {
    closeSync(fd);
  }
  return path;
}

// A binary message: the fixture's recipients, then random "content".
let first = true;
const binary = msgFiles ? null : make('message.p7m', () => {
  const bytes = first ? Buffer.concat([message, random(8 << 20)]) : random(8 << 20);
  first = false;
  return bytes;
});
// A mailbox of mails with about 200 KiB encrypted parts, in base64.
let number = 0;
const mailbox = msgFiles ? null : make('Inbox', () => {
  number += 1;
  const body = Buffer.concat([message, random(150 << 10)]).toString('base64').replace(/.{76}/g, '$&\n');
  return Buffer.from(`From sender${number}@example.org Thu Dec 10 10:00:00 2026
From: sender${number}@example.org
To: team@example.org
Subject: Report ${number}
MIME-Version: 1.0
Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m
Content-Transfer-Encoding: base64

${body}

`);
});

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run'],
});

// One page for both ways of reading, with a second file input for the bare
// read; each is timed in the page, from the file's arrival to its end.
const page = await browser.newPage();
await page.goto(pathToFileURL(pagePath).href);
await page.evaluate(() => {
  const input = document.createElement('input');
  input.type = 'file';
  input.id = 'bare';
  document.body.append(input);
});

// Seconds the page takes to read |path| to its end.
async function pageRead(path) {
  const timing = page.evaluate(() => new Promise((resolve) => {
    const input = document.getElementById('files');
    let started = 0;
    input.addEventListener('change', () => { started = performance.now(); }, { once: true, capture: true });
    new MutationObserver((changes, observer) => {
      const sections = document.querySelectorAll('[data-file]');
      const last = sections[sections.length - 1];
      if (started && last && last.dataset.state === 'done') {
        observer.disconnect();
        resolve((performance.now() - started) / 1000);
      }
    }).observe(document.getElementById('results'), { attributes: true, subtree: true, childList: true });
  }));
  await page.setInputFiles('#files', path);
  const seconds = await timing;
  // Cleared as the user clears it: a file chosen again is otherwise not read again.
  await page.evaluate(() => document.getElementById('clear-all').click());
  return seconds;
}

// Seconds a bare read of |path| takes, the same way.
async function bareRead(path) {
  await page.setInputFiles('#bare', path);
  return page.evaluate(async () => {
    const file = document.getElementById('bare').files[0];
    const started = performance.now();
    const reader = file.stream().getReader({ mode: 'byob' });
    let spare = new ArrayBuffer(1 << 20);
    let total = 0;
    for (;;) {
      const chunk = await reader.read(new Uint8Array(spare));
      if (chunk.done) break;
      total += chunk.value.length;
      spare = chunk.value.buffer;
    }
    if (total !== file.size) throw new Error('short read');
    return (performance.now() - started) / 1000;
  });
}

const rate = (seconds, bytes = size) => `${(bytes / 1e6 / seconds).toFixed(0)} MB/s`;

try {
  if (msgFiles) {
    for (const path of msgFiles) {
      const bytes = statSync(path).size;
      let bare = Infinity, scanned = Infinity;
      for (let i = 0; i < 3; i += 1) {
        bare = Math.min(bare, await bareRead(path));
        scanned = Math.min(scanned, await pageRead(path));
      }
      console.log(`${basename(path)} (${(bytes / 1e6).toFixed(1)} MB): page ${scanned.toFixed(2)} s (${rate(scanned, bytes)}), ` +
        `bare read ${bare.toFixed(2)} s (${rate(bare, bytes)}), ${(scanned / bare).toFixed(2)} x the bare read`);
    }
  }
  const sized = msgFiles ? [] : [['mailbox', mailbox], ['binary message', binary]];
  if (!msgFiles) console.log(`${(size / 2 ** 30).toFixed(2)} GiB each; best of three, taken in turns`);
  for (const [what, path] of sized) {
    let bare = Infinity, scanned = Infinity;
    for (let i = 0; i < 3; i += 1) {
      bare = Math.min(bare, await bareRead(path));
      scanned = Math.min(scanned, await pageRead(path));
    }
    console.log(`${what}: page ${scanned.toFixed(2)} s (${rate(scanned)}), bare read ${bare.toFixed(2)} s ` +
      `(${rate(bare)}), ${(scanned / bare).toFixed(2)} x the bare read`);
  }
} finally {
  await browser.close();
  rmSync(work, { recursive: true, force: true });
}
