// SPDX-License-Identifier: MIT
// The browser page, opened from disk in headless Chromium: what it shows for
// each kind of input, several files at once, drag and drop, the copied
// report, a file larger than 1 GiB read in fixed memory, cancelling, and
// that no request ever leaves the page.
//
// Run after the page is built: `npm ci && npm test` in web/test.
// RECIPSCAN_PAGE names the page (default: build-web/web/recipscan.html),
// CHROMIUM the browser (default: /usr/bin/chromium), RECIPSCAN_BINARY the
// console tool whose report the page must match (default: build/recipscan;
// that check is skipped without it).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync, writeSync, ftruncateSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');
const pagePath = resolve(process.env.RECIPSCAN_PAGE || join(root, 'build-web/web/recipscan.html'));
const pageUrl = pathToFileURL(pagePath).href;
const dataDir = join(root, 'tests/data');
const work = mkdtempSync(join(tmpdir(), 'recipscan-page-'));

// --- the fixtures and the inputs made from them ------------------------------

// A report's records: each line is "NAME"   HH HH ; the name may hold quotes,
// the serial never does, so the line's last quote ends the name.
function parseReport(report) {
  return report.split('\n').filter((line) => line !== '').map((line) => {
    const close = line.lastIndexOf('"');
    return { name: line.slice(1, close), serial: line.slice(close + 4).trimEnd() };
  });
}

const fixtures = Object.fromEntries(readdirSync(dataDir)
  .filter((f) => f.endsWith('.p7m'))
  .map((f) => {
    const name = f.slice(0, -4);
    const report = readFileSync(join(dataDir, `${name}.expected`), 'latin1');
    return [name, { path: join(dataDir, f), der: readFileSync(join(dataDir, f)), report, records: parseReport(report) }];
  }));
const several = fixtures['several-recipients'];
const streamed = fixtures.streamed;
const smime = fixtures['pkcs7-smime'];

function write(name, content) {
  const path = join(work, name);
  writeFileSync(path, content);
  return path;
}

// base64 of |bytes| in lines of |width| characters, each ended by |eol|.
function wrapped(bytes, width, eol) {
  const text = bytes.toString('base64');
  let out = '';
  for (let i = 0; i < text.length; i += width) out += text.slice(i, i + width) + eol;
  return out;
}

const pem = (label, bytes, eol = '\n') =>
  `-----BEGIN ${label}-----${eol}${wrapped(bytes, 64, eol)}-----END ${label}-----${eol}`;

// An S/MIME mail whose encrypted part sits two multiparts deep, with a
// folded To and an encoded Subject.
function nestedMail(message) {
  const crlf = (text) => text.replace(/\n/g, '\r\n');
  return crlf(`From: Alice Example <alice@example.org>
To: Bob Example <bob@example.org>,
 Carol Example <carol@example.org>
Subject: =?UTF-8?Q?Schl=C3=BCssel_f=C3=BCr_Bob?=
Date: Thu, 10 Dec 2026 10:00:00 +0000
Message-ID: <nested@example.org>
MIME-Version: 1.0
Content-Type: multipart/mixed; boundary="outer"

This is a multi-part message in MIME format.
--outer
Content-Type: text/plain; charset=us-ascii

The message is attached.
--outer
Content-Type: multipart/related; boundary="inner"

--inner
Content-Type: text/html; charset=us-ascii

<p>See the encrypted part.</p>
--inner
Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name="smime.p7m"
Content-Transfer-Encoding: base64
Content-Disposition: attachment; filename="smime.p7m"

`) + wrapped(message, 76, '\r\n') + crlf(`
--inner--

--outer--
`);
}

// A mail that is only its encrypted body, in binary, as x-pkcs7-mime.
function binaryMail(message) {
  return Buffer.concat([Buffer.from([
    'From: dave@example.org',
    'To: erin@example.org',
    'Subject: Binary body',
    'Date: Fri, 11 Dec 2026 09:30:00 +0100',
    'MIME-Version: 1.0',
    'Content-Type: application/x-pkcs7-mime; smime-type=enveloped-data; name=smime.p7m',
    'Content-Transfer-Encoding: binary',
    '', ''].join('\r\n')), message]);
}

function mboxMessage(from, subject, body, encrypted) {
  const head = `From ${from} Thu Dec 10 10:00:00 2026
From: ${from}
To: team@example.org
Subject: ${subject}
Date: Thu, 10 Dec 2026 10:00:00 +0000
MIME-Version: 1.0
`;
  if (!encrypted) return `${head}Content-Type: text/plain; charset=us-ascii\n\n${body}\n\n`;
  return `${head}Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m
Content-Transfer-Encoding: base64

${wrapped(encrypted, 76, '\n')}
`;
}

// --- the browser -------------------------------------------------------------

let browser;

before(async () => {
  assert.ok(existsSync(pagePath), `no page at ${pagePath}: build it first (see README, "In the browser")`);
  browser = await chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  rmSync(work, { recursive: true, force: true });
});

// A fresh page that records every request, console error and policy
// violation; check(page) asserts there were none but the page itself.
async function openPage() {
  const context = await browser.newContext();
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const page = await context.newPage();
  page.requests = [];
  page.problems = [];
  context.on('request', (request) => page.requests.push(request.url()));
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') page.problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => page.problems.push(`page error: ${error.message}`));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      console.error(`policy violation: ${event.violatedDirective} ${event.blockedURI}`);
    });
    // Keeps each WebAssembly memory the page makes, so its size can be read.
    window.wasmMemories = [];
    const instantiate = WebAssembly.instantiate;
    WebAssembly.instantiate = async (...args) => {
      const result = await instantiate.apply(WebAssembly, args);
      const instance = result.instance || result;
      for (const value of Object.values(instance.exports)) {
        if (value instanceof WebAssembly.Memory) window.wasmMemories.push(value);
      }
      return result;
    };
  });
  await page.goto(pageUrl);
  return page;
}

async function check(page) {
  assert.deepEqual(page.problems, [], 'console errors, page errors or policy violations');
  assert.deepEqual(page.requests, [pageUrl], 'requests other than the page itself');
  await page.context().close();
}

// What the section of file |name| shows once it is read.
async function shown(page, name, timeout = 30_000) {
  await page.waitForFunction((n) => [...document.querySelectorAll('[data-file]')]
    .some((s) => s.dataset.file === n && s.dataset.state !== 'reading' && s.dataset.state !== 'waiting'),
  name, { timeout });
  return page.evaluate((n) => {
    const section = [...document.querySelectorAll('[data-file]')].find((s) => s.dataset.file === n);
    return {
      state: section.dataset.state,
      empty: section.hasAttribute('data-empty'),
      text: section.textContent.replace(/\s+/g, ' '),
      messages: [...section.querySelectorAll('[data-message]')].map((m) => ({
        number: Number(m.dataset.message),
        text: m.textContent.replace(/\s+/g, ' '),
        records: [...m.querySelectorAll('[data-record]')]
          .map((r) => ({ name: r.dataset.name, serial: r.dataset.serial })),
      })),
    };
  }, name);
}

// The text the "Copy report" button of message |number| of file |name| copies.
async function copiedReport(page, name, number) {
  await page.locator(`[data-file="${name}"] [data-message="${number}"]`)
    .getByRole('button', { name: /^Copy report/ }).click();
  await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t.length > 0));
  const text = await page.evaluate(() => navigator.clipboard.readText());
  await page.evaluate(() => navigator.clipboard.writeText(''));
  return text;
}

// Asserts that |result| is one message, number 1, holding |fixture|'s records.
function assertOneMessage(result, fixture, what) {
  assert.equal(result.state, 'done', what);
  assert.deepEqual(result.messages.map((m) => m.number), [1],
    `${what}: one message, number 1; the page shows: ${result.text}`);
  assert.deepEqual(result.messages[0].records, fixture.records,
    `${what}: the records of the binary message; the page shows: ${result.text}`);
}

// --- the checks ----------------------------------------------------------------

describe('binary messages', () => {
  test('each shows the console tool\'s records, and copies its report', async () => {
    const page = await openPage();
    for (const [name, fixture] of Object.entries(fixtures)) {
      await page.setInputFiles('input[type=file]', fixture.path);
      const result = await shown(page, `${name}.p7m`);
      assertOneMessage(result, fixture, `${name}.p7m`);
      assert.equal(result.empty, fixture.records.length === 0, `${name}.p7m: data-empty`);
      if (fixture.records.length) {
        assert.equal(await copiedReport(page, `${name}.p7m`, 1), fixture.report, `${name}.p7m: the copied report`);
      } else {
        assert.equal(await page.locator(`[data-file="${name}.p7m"]`).getByRole('button', { name: /^Copy report/ }).count(), 0,
          `${name}.p7m: no report to copy`);
        assert.match(result.text, /openssl cms -cmsout -print/, 'points to openssl when nothing is found');
        assert.match(result.text, /key identifier/);
        assert.match(result.text, /UTF-8|UTF8String/);
      }
    }
    await check(page);
  });

  test('each serial in the other tools\' forms', async () => {
    const page = await openPage();
    await page.setInputFiles('input[type=file]', several.path);
    await shown(page, 'several-recipients.p7m');
    const texts = await page.locator('[data-record]').allTextContents();
    const forms = [
      ['05', '05', '05', '5'],
      ['C8', '00 c8', '00:C8', '200'],
      ['3A0102030405060708090A0B0C0D0E0F10111213', '3a 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13',
        '3A:01:02:03:04:05:06:07:08:09:0A:0B:0C:0D:0E:0F:10:11:12:13', '331143940703743183030946469246503806404651979283'],
    ];
    forms.forEach((values, i) => {
      for (const value of values) assert.ok(texts[i].includes(value), `record ${i + 1} shows ${value}: ${texts[i]}`);
    });
    await check(page);
  });
});

// --- the same report as the console tool ---------------------------------------

const consoleTool = resolve(process.env.RECIPSCAN_BINARY || join(root, 'build/recipscan'));

// Random bytes (from a fixed seed) with records planted across the page's
// 1 MiB block boundaries, names holding quotes and spaces, and a serial cut
// short by the end of the file.
function plantedFile() {
  let seed = 0x2545f491;
  const random = () => {
    seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;
    return seed >>> 0;
  };
  const bytes = Buffer.alloc(3 * 2 ** 20 + 1000);
  for (let i = 0; i < bytes.length; i += 4) bytes.writeUInt32LE(random(), i);
  const record = (name, serial) => Buffer.concat([Buffer.from([0x13, name.length]), Buffer.from(name, 'latin1'),
    Buffer.from([0x02, serial.length]), Buffer.from(serial)]);
  const plant = (at, data) => data.copy(bytes, at);
  plant(1000, record('Start CA', [0x01]));
  plant(2 ** 20 - 6, record('Across "the" first boundary ', [0x00, 0xc8, 0x7f]));
  plant(2 * 2 ** 20 - 30, record('"', Array.from({ length: 20 }, (_, i) => 0x3a + i)));
  plant(3 * 2 ** 20 - 1, record('Across the third', [0xff, 0xee]));
  const cut = record('Cut short', [0x0a, 0x0b, 0x0c, 0x0d]);
  plant(bytes.length - cut.length + 2, cut.subarray(0, cut.length - 2));
  return bytes;
}

describe('the console tool\'s report', () => {
  test('for a binary file, across block boundaries, exactly the console tool\'s', async (t) => {
    if (!existsSync(consoleTool)) {
      t.skip(`no console tool at ${consoleTool} to compare with (RECIPSCAN_BINARY names it)`);
      return;
    }
    const path = write('planted.bin', plantedFile());
    const expected = execFileSync(consoleTool, [path]).toString('latin1');
    assert.ok(parseReport(expected).length >= 5, `the planted records are found: ${expected}`);
    const page = await openPage();
    await page.setInputFiles('input[type=file]', path);
    const result = await shown(page, 'planted.bin');
    assert.deepEqual(result.messages[0].records, parseReport(expected));
    assert.equal(await copiedReport(page, 'planted.bin', 1), expected);
    await check(page);
  });
});

describe('text and mail input', () => {
  test('PEM, with each armour label', async () => {
    const page = await openPage();
    const cases = [
      ['pkcs7.pem', pem('PKCS7', several.der), several],
      ['cms.pem', pem('CMS', streamed.der, '\r\n'), streamed],
      ['pkcs7-signed-data.pem', pem('PKCS #7 SIGNED DATA', smime.der), smime],
    ];
    await page.setInputFiles('input[type=file]', cases.map(([name, text]) => write(name, text)));
    for (const [name, , fixture] of cases) {
      assertOneMessage(await shown(page, name), fixture, name);
      assert.equal(await copiedReport(page, name, 1), fixture.report, `${name}: the copied report`);
    }
    await check(page);
  });

  test('bare base64', async () => {
    const page = await openPage();
    await page.setInputFiles('input[type=file]', write('smime.b64', wrapped(several.der, 76, '\n')));
    assertOneMessage(await shown(page, 'smime.b64'), several, 'smime.b64');
    await check(page);
  });

  test('an S/MIME mail, its encrypted part two multiparts deep, with its headers', async () => {
    const page = await openPage();
    await page.setInputFiles('input[type=file]', write('nested.eml', nestedMail(several.der)));
    const result = await shown(page, 'nested.eml');
    assertOneMessage(result, several, 'nested.eml');
    const text = result.messages[0].text;
    for (const value of ['Alice Example <alice@example.org>', 'carol@example.org', 'Schlüssel für Bob',
      'Thu, 10 Dec 2026 10:00:00 +0000']) {
      assert.ok(text.includes(value), `nested.eml shows ${value}: ${text}`);
    }
    assert.equal(await copiedReport(page, 'nested.eml', 1), several.report);
    await check(page);
  });

  test('an S/MIME mail with a binary x-pkcs7-mime body', async () => {
    const page = await openPage();
    await page.setInputFiles('input[type=file]', write('binary.eml', binaryMail(streamed.der)));
    const result = await shown(page, 'binary.eml');
    assertOneMessage(result, streamed, 'binary.eml');
    assert.ok(result.messages[0].text.includes('Binary body'), `binary.eml shows its subject: ${result.text}`);
    await check(page);
  });

  test('a mailbox: each encrypted message in order, the plain one counted', async () => {
    const page = await openPage();
    const mbox = mboxMessage('alice@example.org', 'First key', '', several.der) +
      mboxMessage('bob@example.org', 'Lunch', 'Noon?\n>From the canteen, with love.', null) +
      mboxMessage('carol@example.org', 'Second key', '', smime.der);
    await page.setInputFiles('input[type=file]', write('Inbox', mbox));
    const result = await shown(page, 'Inbox');
    assert.equal(result.state, 'done');
    assert.deepEqual(result.messages.map((m) => m.number), [1, 3],
      `messages 1 and 3 listed, the plain message 2 not; the page shows: ${result.text}`);
    assert.deepEqual(result.messages[0].records, several.records, `message 1: ${result.text}`);
    assert.deepEqual(result.messages[1].records, smime.records, `message 3: ${result.text}`);
    assert.ok(result.messages[0].text.includes('First key') && result.messages[1].text.includes('Second key'),
      `each message shows its subject: ${result.text}`);
    assert.match(result.text, /3 messages/, 'the messages are counted');
    assert.match(result.text, /1 without/, 'the message with no encrypted part is counted');
    assert.equal(await copiedReport(page, 'Inbox', 3), smime.report, 'message 3: the copied report');
    await check(page);
  });
});

describe('files', () => {
  test('several at once, each in its own section, in order', async () => {
    const page = await openPage();
    const names = Object.keys(fixtures);
    await page.setInputFiles('input[type=file]', names.map((n) => fixtures[n].path));
    for (const name of names) assertOneMessage(await shown(page, `${name}.p7m`), fixtures[name], `${name}.p7m`);
    const order = await page.evaluate(() => [...document.querySelectorAll('[data-file]')].map((s) => s.dataset.file));
    assert.deepEqual(order, names.map((n) => `${n}.p7m`));
    assert.equal(await page.locator('input[type=file][multiple]').count(), 1, 'one <input type=file multiple>');
    assert.equal(await page.locator('input[type=file]').count(), 1);
    await check(page);
  });

  test('dropped on the page', async () => {
    const page = await openPage();
    const dataTransfer = await page.evaluateHandle(([a, b]) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(a)], 'dropped-1.p7m'));
      transfer.items.add(new File([new Uint8Array(b)], 'dropped-2.p7m'));
      return transfer;
    }, [[...several.der], [...streamed.der]]);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      await page.dispatchEvent('#drop', type, { dataTransfer });
    }
    assertOneMessage(await shown(page, 'dropped-1.p7m'), several, 'dropped-1.p7m');
    assertOneMessage(await shown(page, 'dropped-2.p7m'), streamed, 'dropped-2.p7m');
    await check(page);
  });

  test('are chosen with the keyboard, and every control is labelled', async () => {
    const page = await openPage();
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.type), 'file', 'Tab reaches the file chooser first');
    await page.setInputFiles('input[type=file]', [several.path, fixtures['key-identifier'].path]);
    await shown(page, 'key-identifier.p7m');
    const unlabelled = await page.evaluate(() => [...document.querySelectorAll('button, input, summary')]
      .filter((c) => !(c.getAttribute('aria-label') || c.textContent.trim() || (c.labels && c.labels.length)))
      .map((c) => c.outerHTML));
    assert.deepEqual(unlabelled, []);
    // The first record's copy buttons are reached with Tab and work with Enter.
    const copy = page.locator('[data-record]').first().getByRole('button', { name: /OpenSSL/ });
    await copy.focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t === '05'));
    await check(page);
  });

  test('the page forbids every request in its own policy', async () => {
    const page = await openPage();
    const policy = await page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
    assert.match(policy, /default-src 'none'/);
    assert.doesNotMatch(policy, /'unsafe-(inline|eval)'|https?:|\*/);
    // Even the page's own script may not fetch: the policy stops it.
    const fetched = await page.evaluate(() => fetch('https://example.com/').then(() => 'fetched', () => 'blocked'));
    assert.equal(fetched, 'blocked');
    page.problems = page.problems.filter((p) => !/connect-src|example\.com|Failed to fetch|Content Security Policy/.test(p));
    page.requests = page.requests.filter((url) => url !== 'https://example.com/');
    await check(page);
  });
});

// --- a file larger than 1 GiB --------------------------------------------------

const GiB = 2 ** 30;
const largeSize = GiB + 64 * 2 ** 20;

// A sparse file of zeros with the several-recipients message at the start
// and near the end.
function largeFile(name) {
  const path = join(work, name);
  const fd = openSync(path, 'w');
  try {
    ftruncateSync(fd, largeSize);
    writeSync(fd, several.der, 0, several.der.length, 0);
    writeSync(fd, several.der, 0, several.der.length, largeSize - 4096 - several.der.length);
  } finally {
    closeSync(fd);
  }
  return path;
}

// The resident size of each renderer process of |browserPid|, in bytes.
function rendererRss(browserPid) {
  const sizes = {};
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'latin1');
      if (!cmdline.includes('--type=renderer')) continue;
      const status = readFileSync(`/proc/${pid}/status`, 'latin1');
      const ppid = Number(/PPid:\s+(\d+)/.exec(status)[1]);
      if (!isDescendant(ppid, browserPid)) continue;
      sizes[pid] = Number(/VmRSS:\s+(\d+)/.exec(status)[1]) * 1024;
    } catch (e) {
      // The process ended meanwhile.
    }
  }
  return sizes;
}

function isDescendant(pid, ancestor) {
  for (let p = pid, hops = 0; p > 1 && hops < 8; hops += 1) {
    if (p === ancestor) return true;
    p = Number(/PPid:\s+(\d+)/.exec(readFileSync(`/proc/${p}/status`, 'latin1'))[1]);
  }
  return false;
}

const MiB = (bytes) => `${(bytes / 2 ** 20).toFixed(1)} MiB`;

describe('a file larger than 1 GiB', () => {
  test('is read with its progress shown, in memory that does not grow with it', { timeout: 600_000 }, async (t) => {
    const path = largeFile('large.bin');
    const page = await openPage();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Performance.enable');
    const browserPid = browser.process?.()?.pid ?? Number(execFileSync('pgrep', ['-o', 'chromium']).toString());
    const sample = async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      const metric = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
      const heap = await cdp.send('Runtime.getHeapUsage');
      const wasm = await page.evaluate(() => window.wasmMemories.reduce((sum, m) => sum + m.buffer.byteLength, 0));
      const rss = Object.values(rendererRss(browserPid));
      const progress = await page.evaluate(() => {
        const bar = document.querySelector('[data-file="large.bin"] progress');
        return bar && bar.offsetParent !== null && bar.hasAttribute('value') ? bar.value / bar.max : null;
      });
      return {
        jsHeap: metric('JSHeapUsedSize'),
        backing: heap.backingStorageSize ?? 0,
        wasm,
        rss: rss.length ? Math.max(...rss) : 0,
        progress,
      };
    };
    await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
    const baseline = await sample();
    const started = Date.now();
    await page.setInputFiles('input[type=file]', path);
    const samples = [];
    for (;;) {
      samples.push(await sample());
      const state = await page.getAttribute('[data-file="large.bin"]', 'data-state');
      if (state !== 'reading' && state !== 'waiting') break;
      await new Promise((r) => setTimeout(r, 250));
    }
    const seconds = (Date.now() - started) / 1000;
    const result = await shown(page, 'large.bin');
    const peak = (key) => Math.max(...samples.map((s) => s[key]));
    const progressSeen = samples.map((s) => s.progress).filter((p) => p !== null && p > 0 && p < 1);
    t.diagnostic(`read ${MiB(largeSize)} in ${seconds.toFixed(1)} s, ${samples.length} samples`);
    t.diagnostic(`JS heap used: ${MiB(baseline.jsHeap)} before, peak ${MiB(peak('jsHeap'))}`);
    t.diagnostic(`array buffers: ${MiB(baseline.backing)} before, peak ${MiB(peak('backing'))}`);
    t.diagnostic(`WebAssembly memory: ${MiB(baseline.wasm)} before, peak ${MiB(peak('wasm'))}`);
    t.diagnostic(`renderer resident size: ${MiB(baseline.rss)} before, peak ${MiB(peak('rss'))}`);
    t.diagnostic(`progress seen at: ${progressSeen.map((p) => `${Math.round(p * 100)}%`).join(' ')}`);

    assert.equal(result.state, 'done');
    assert.deepEqual(result.messages[0].records, [...several.records, ...several.records],
      'the records at the start and near the end');
    assert.ok(progressSeen.length >= 2, 'the progress bar showed the read going on');
    // Fixed memory: the WebAssembly memory cannot grow, and the rest grows by
    // a few MiB (DOM, compiled code), against a file of over 1 GiB.
    assert.ok(baseline.wasm > 0 && baseline.wasm <= 4 * 2 ** 20, `WebAssembly memory of ${MiB(baseline.wasm)}`);
    assert.equal(peak('wasm'), baseline.wasm, 'the WebAssembly memory grew');
    const bound = 32 * 2 ** 20;
    assert.ok(peak('jsHeap') - baseline.jsHeap < bound, 'the JS heap grew with the file');
    assert.ok(peak('backing') - baseline.backing < bound, 'array buffers grew with the file');
    assert.ok(peak('rss') - baseline.rss < 4 * bound, 'the renderer grew with the file');
    await check(page);
  });

  test('can be cancelled, and the next file is read', { timeout: 300_000 }, async () => {
    const path = largeFile('cancelled.bin');
    const page = await openPage();
    await page.setInputFiles('input[type=file]', [path, several.path]);
    await page.waitForFunction(() => {
      const bar = document.querySelector('[data-file="cancelled.bin"] progress');
      return bar && bar.hasAttribute('value') && bar.value > 0;
    }, null, { timeout: 60_000 });
    await page.getByRole('button', { name: /cancel reading cancelled\.bin/i }).click();
    const result = await shown(page, 'cancelled.bin', 10_000);
    assert.equal(result.state, 'cancelled');
    assert.deepEqual(result.messages[0].records, several.records, 'the records read before cancelling');
    assertOneMessage(await shown(page, 'several-recipients.p7m'), several, 'the file after it');
    await check(page);
  });
});
