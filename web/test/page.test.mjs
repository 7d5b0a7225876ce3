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
import { closeSync, existsSync, mkdtempSync, openSync, readdirSync, readFileSync, writeFileSync, writeSync, ftruncateSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe, test } from 'node:test';
import { check, currentBrowser, openPage as openBrowserPage, root, useBrowser } from './browser.mjs';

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
// Messages whose envelope sits inside signed content.
const wrappedInSignature = new Set(['encrypt-then-sign', 'triple-wrapped']);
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

useBrowser(work);

// A fresh page (browser.mjs) that also lets the page use the clipboard,
// keeps each WebAssembly memory the page makes, so its size can be read, and
// with |windows| says it runs on Windows.
function openPage({ windows = false } = {}) {
  return openBrowserPage(async (page, context) => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.addInitScript(() => {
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
    if (windows) {
      // As a browser on Windows reports its system.
      await page.addInitScript(() => {
        Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'Win32' });
        Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => undefined });
      });
    }
  });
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
      kind: section.dataset.kind,
      empty: section.hasAttribute('data-empty'),
      text: section.textContent.replace(/\s+/g, ' '),
      messages: [...section.querySelectorAll('[data-message]')].map((m) => ({
        number: Number(m.dataset.message),
        subject: m.dataset.subject,
        text: m.textContent.replace(/\s+/g, ' '),
        records: [...m.querySelectorAll('[data-record]')]
          .map((r) => ({ name: r.dataset.name, serial: r.dataset.serial })),
        roles: [...m.querySelectorAll('[data-record]')]
          .map((r) => `${r.dataset.role}${r.hasAttribute('data-cut') ? ' cut' : ''}`),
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
      if (wrappedInSignature.has(name)) {
        // The console tool sees the signer only: the envelope inside is base64
        // in the signed content, which the page unwraps again.
        assert.equal(result.state, 'done', name);
        const records = result.messages[0].records;
        const roles = result.messages[0].roles;
        assert.deepEqual(records.filter((r, i) => roles[i] === 'signer'), fixture.records, `${name}.p7m: signers`);
        assert.ok(roles.includes('recipient'), `${name}.p7m: the recipients inside; the page shows: ${result.text}`);
        continue;
      }
      assertOneMessage(result, fixture, `${name}.p7m`);
      const others = await page.locator(`[data-file="${name}.p7m"] [data-other]`).count();
      assert.equal(result.empty, fixture.records.length === 0 && others === 0, `${name}.p7m: data-empty`);
      if (fixture.records.length) {
        assert.equal(await copiedReport(page, `${name}.p7m`, 1), fixture.report, `${name}.p7m: the copied report`);
      } else {
        assert.equal(await page.locator(`[data-file="${name}.p7m"]`).getByRole('button', { name: /^Copy report/ }).count(), 0,
          `${name}.p7m: no report to copy`);
        // Its recipient is named by key identifier: listed as such, with no
        // guesses about why nothing was found.
        assert.match(result.text, /Encrypted for the certificate whose key identifier is [0-9A-F]{2} /, result.text);
        assert.doesNotMatch(result.text, /openssl cms -cmsout -print/, 'no guesses where a recipient was read');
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
  // It starts as a streamed CMS message does, so the page takes it for one.
  plant(0, Buffer.from([0x30, 0x80]));
  plant(1000, record('Start CA', [0x01]));
  plant(2 ** 20 - 6, record('Across "the" first boundary ', [0x00, 0xc8, 0x7f]));
  plant(2 * 2 ** 20 - 30, record('"', Array.from({ length: 20 }, (_, i) => 0x3a + i)));
  plant(3 * 2 ** 20 - 1, record('Across the third', [0xff, 0xee]));
  const cut = record('Cut short', [0x0a, 0x0b, 0x0c, 0x0d]);
  plant(bytes.length - cut.length + 2, cut.subarray(0, cut.length - 2));
  return bytes;
}

// Bytes drawn mostly from those the pattern turns on (tags, the lengths at
// the limits, printable bytes), so that candidates, records and near misses
// fall on every offset of the page's vector search and across its blocks.
function denseFile() {
  let seed = 0x6b43a9b5;
  const alphabet = [0x13, 0x13, 0x02, 0x01, 0x02, 0x14, 0x15, 0x4f, 0x50, 0x00, 0x1f, 0x20, 0x7e, 0x7f, 0x41, 0x41];
  const bytes = Buffer.alloc(2 * 2 ** 20 + 333);
  for (let i = 0; i < bytes.length; i += 1) {
    seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5;
    bytes[i] = alphabet[(seed >>> 0) % alphabet.length];
  }
  bytes[0] = 0x30;  // a SEQUENCE, as a message starts
  bytes[1] = 0x80;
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

  test('for bytes dense with tags and near misses, exactly the console tool\'s', async (t) => {
    if (!existsSync(consoleTool)) {
      t.skip(`no console tool at ${consoleTool} to compare with (RECIPSCAN_BINARY names it)`);
      return;
    }
    const path = write('dense.bin', denseFile());
    const expected = execFileSync(consoleTool, [path], { maxBuffer: 64 << 20 }).toString('latin1');
    t.diagnostic(`${parseReport(expected).length} records`);
    const page = await openPage();
    await page.setInputFiles('input[type=file]', path);
    await shown(page, 'dense.bin');
    assert.equal(await copiedReport(page, 'dense.bin', 1), expected);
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

  test('an S/MIME mail with no From, To, Subject or Date, as OpenSSL writes it', async () => {
    const page = await openPage();
    const mail = ['MIME-Version: 1.0',
      'Content-Disposition: attachment; filename="smime.p7m"',
      'Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name="smime.p7m"',
      'Content-Transfer-Encoding: base64', '', wrapped(several.der, 64, '\n')].join('\n');
    await page.setInputFiles('input[type=file]', write('openssl.eml', mail));
    const result = await shown(page, 'openssl.eml');
    assertOneMessage(result, several, 'openssl.eml');
    assert.doesNotMatch(result.text, /null|undefined/, `openssl.eml shows no placeholder: ${result.text}`);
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

describe('what each file is', () => {
  test('each kind of input is named on its section', async () => {
    const page = await openPage();
    const cases = [
      ['several-recipients.p7m', several.path, 'binary'],
      ['kind.pem', write('kind.pem', pem('PKCS7', several.der)), 'pem'],
      ['kind.b64', write('kind.b64', wrapped(several.der, 76, '\n')), 'base64'],
      ['kind.eml', write('kind.eml', nestedMail(several.der)), 'mail'],
      ['kind.mbox', write('kind.mbox', mboxMessage('alice@example.org', 'Key', '', several.der)), 'mbox'],
    ];
    await page.setInputFiles('input[type=file]', cases.map(([, path]) => path));
    for (const [name, , kind] of cases) assert.equal((await shown(page, name)).kind, kind, name);
    await check(page);
  });

  test('an empty file says so, once, and offers nothing to copy', async () => {
    const page = await openPage();
    await page.setInputFiles('input[type=file]', write('empty.p7m', ''));
    const result = await shown(page, 'empty.p7m');
    assert.equal(result.state, 'done');
    assert.ok(result.empty);
    assert.equal(result.text.match(/This file is empty/g)?.length, 1, `said once: ${result.text}`);
    assert.doesNotMatch(result.text, /No recipient|openssl|Copy report/, result.text);
    await check(page);
  });

  test('files that are no message say what they are', async () => {
    const page = await openPage();
    const png = Buffer.concat([Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex'), Buffer.alloc(200, 7)]);
    const zip = Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), Buffer.alloc(200, 1)]);
    const pgp = `-----BEGIN PGP MESSAGE-----\n\n${wrapped(Buffer.alloc(300, 0x85), 64, '\n')}-----END PGP MESSAGE-----\n`;
    const cases = [
      ['picture.png', png, 'other', /isn’t an encrypted e-mail: it is a picture/i],
      ['archive.zip', zip, 'other', /ZIP/],
      ['letter.asc', pgp, 'other', /PGP/],
      ['alice.der', readFileSync(join(dataDir, 'certs/alice.der')), 'certificate', /this is a certificate, not a message/i],
    ];
    await page.setInputFiles('input[type=file]', cases.map(([name, bytes]) => write(name, bytes)));
    for (const [name, , kind, says] of cases) {
      const result = await shown(page, name);
      assert.equal(result.kind, kind, name);
      assert.match(result.text, says, name);
      assert.doesNotMatch(result.text, /openssl cms|Binary message|empty|Copy report/, `${name}: ${result.text}`);
    }
    await check(page);
  });

  test('the OpenSSL command is quoted for the system, or left out', async () => {
    // Cut before its first recipient: encrypted, and no recipient to read.
    const unread = several.der.subarray(0, several.der.indexOf(Buffer.from([0x31])) + 1);
    const name = 'key identifier\'s copy.p7m';
    const path = write(name, unread);
    const percent = write('100% sure.p7m', unread);
    const command = async (page, file) => {
      await shown(page, file);
      const codes = await page.locator(`[data-file="${file}"] pre code`).allTextContents();
      return codes[0] ?? null;
    };
    const posix = await openPage();
    await posix.setInputFiles('input[type=file]', [path, percent]);
    assert.equal(await command(posix, name), 'openssl cms -cmsout -print -inform DER -in \'key identifier\'\\\'\'s copy.p7m\'');
    assert.equal(await command(posix, '100% sure.p7m'), 'openssl cms -cmsout -print -inform DER -in \'100% sure.p7m\'');
    await check(posix);
    const windows = await openPage({ windows: true });
    await windows.setInputFiles('input[type=file]', [path, percent]);
    assert.equal(await command(windows, name), 'openssl cms -cmsout -print -inform DER -in "key identifier\'s copy.p7m"');
    assert.equal(await command(windows, '100% sure.p7m'), null, 'cmd would expand the %: no command');
    await check(windows);
  });
});

describe('signers, cut serials and forwarded mails', () => {
  // An opaque-signed message, as Outlook signs: the signer is named by its
  // issuer's last attribute, here a PrintableString country.
  function signedMessage(t) {
    try {
      execFileSync('openssl', ['version']);
    } catch (e) {
      t.skip('no openssl to sign a message with');
      return null;
    }
    const key = join(work, 'signer.key'), cert = join(work, 'signer.pem'), text = write('signed.txt', 'Hello\r\n');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
      '-subj', '/CN=Page Signer/C=DE', '-set_serial', '4660', '-days', '30', '-keyout', key, '-out', cert], { stdio: 'ignore' });
    return execFileSync('openssl', ['cms', '-sign', '-nodetach', '-binary', '-outform', 'DER', '-in', text,
      '-signer', cert, '-inkey', key]);
  }

  test('a signed message names its signer, and no recipient', async (t) => {
    const signed = signedMessage(t);
    if (!signed) return;
    const page = await openPage();
    await page.setInputFiles('input[type=file]', write('signed.p7m', signed));
    const result = await shown(page, 'signed.p7m');
    assert.deepEqual(result.messages[0].roles, ['signer']);
    assert.deepEqual(result.messages[0].records, [{ name: 'DE', serial: '12 34' }]);
    assert.match(result.text, /Signed by/);
    assert.match(result.text, /signed, not encrypted/i);
    assert.doesNotMatch(result.text, /recipient found|Recipient 1/);
    await check(page);
  });

  test('a serial cut short is shown as cut, with no other form to copy', async () => {
    const page = await openPage();
    await page.setInputFiles('input[type=file]', write('cut.bin', plantedFile()));
    await shown(page, 'cut.bin');
    const last = page.locator('[data-file="cut.bin"] [data-record]').last();
    assert.equal(await last.getAttribute('data-role'), 'recipient');
    assert.equal(await last.getAttribute('data-cut'), '');
    assert.equal(await last.getAttribute('data-serial'), '0A 0B');
    assert.equal(await last.getByRole('button').count(), 0, 'nothing of a cut serial to copy');
    assert.doesNotMatch(await last.textContent(), /OpenSSL|Windows|Decimal/);
    await check(page);
  });

  test('a forwarded mail\'s message carries the attached mail\'s subject', async () => {
    const page = await openPage();
    await page.setInputFiles('input[type=file]', join(dataDir, 'signed-forward.eml'));
    const result = await shown(page, 'signed-forward.eml');
    const sealed = result.messages.find((m) => m.roles.includes('recipient'));
    assert.equal(sealed?.subject, 'sealed', result.text);
    assert.match(result.text, /Fwd: sealed/);
    await check(page);
  });

  // tests/data/signers: a signed message for each way CMS names a signer,
  // and beside it the list asn1crypto reads, as for the recipients below.
  // Who signed, by the certificates the message carries, asn1crypto tells
  // too (tests/data/list-signed-by.py): the answer names that person, and
  // a signer without a card of its own by its certificate as well.
  const signersDir = join(dataDir, 'signers');
  const signedBy = (file) => execFileSync('/usr/bin/python3', [join(dataDir, 'list-signed-by.py'), file], { encoding: 'utf8' })
    .split('\n').filter(Boolean).map((line) => line.split('\t'));
  const signerCases = existsSync(signersDir)
    ? readdirSync(signersDir).filter((f) => f.endsWith('.p7m')).map((f) => {
      const [id, a, b, c] = readFileSync(join(signersDir, f.replace(/\.p7m$/, '.signers')), 'utf8').split('\n')[0].split('\t');
      const rest = (issuer) => issuer.split(',').slice(1).join(', ');
      const by = id === 'record' ? `the certificate from “${a}” (serial ${b})`
        : id === 'key-id' ? `the certificate whose key identifier is ${a}`
          : `the certificate with serial ${c} from “${a.split(',')[0].replace(/^[^=]*=/, '')}” (${rest(a)})`;
      const serial = id === 'record' ? b : id === 'key-id' ? a : c;
      const [, , name = '', email = ''] = signedBy(join(signersDir, f)).find(([, s]) => s === serial) || [];
      const person = name && email ? `${name} <${email}>` : name || email;
      if (!person) return [f, `Signed by ${by}, not encrypted: anyone can read it.`];
      return [f, `Signed by ${person}, not encrypted: anyone can read it.${id === 'record' ? '' : ` The signer's certificate is ${by}.`}`];
    })
    : [];
  test('a signed message names its first signer, whatever names it', async () => {
    const page = await openPage();
    await page.setInputFiles('input[type=file]', signerCases.map(([f]) => join(signersDir, f)));
    for (const [file, answer] of signerCases) {
      const result = await shown(page, file);
      assert.equal(result.state, 'done', `${file}: ${result.text}`);
      const message = page.locator(`[data-file="${file}"] [data-message]`);
      assert.equal(await message.getAttribute('data-verdict'), 'signed', file);
      assert.equal(await message.locator('[data-answer]').textContent(), answer, file);
      assert.equal(await page.locator(`[data-file="${file}"] [data-other]`).count(), 0, `${file}: a signer is no recipient`);
    }
    await check(page);
  });

  // tests/data/signed-by: signed messages that carry their signers'
  // certificates, or not, or another's; beside each, asn1crypto's list.
  test('a signed message names the person its signer\'s certificate names', async () => {
    const dir = join(dataDir, 'signed-by');
    const cases = readdirSync(dir).filter((f) => f.endsWith('.p7m'));
    const page = await openPage();
    await page.setInputFiles('input[type=file]', cases.map((f) => join(dir, f)));
    for (const file of cases) {
      const persons = signedBy(join(dir, file)).filter(([, , name, email]) => name || email)
        .map(([, , name, email]) => (name && email ? `${name} <${email}>` : name || email));
      const result = await shown(page, file);
      assert.equal(result.state, 'done', `${file}: ${result.text}`);
      const message = page.locator(`[data-file="${file}"] [data-message]`);
      const answer = await message.locator('[data-answer]').textContent();
      if (persons.length === 0) {
        assert.match(answer, /^Signed by the certificate /, file);
      } else {
        assert.ok(persons.some((p) => answer.startsWith(`Signed by ${p}, not encrypted`)), `${file}: ${answer}`);
      }
      for (const named of await message.locator('[data-signed-by]').all()) {
        assert.ok(persons.includes(await named.getAttribute('data-signed-by')), file);
      }
    }
    await check(page);
  });

  test('a clear-signed mail says it is signed, not encrypted, and by whom', async () => {
    const page = await openPage();
    await page.setInputFiles('input[type=file]', join(dataDir, 'signed-detached.eml'));
    const result = await shown(page, 'signed-detached.eml');
    assert.equal(result.state, 'done', result.text);
    const message = page.locator('[data-file="signed-detached.eml"] [data-message]');
    assert.equal(await message.getAttribute('data-verdict'), 'signed');
    // The person its certificate names leads; the certificate, as the
    // short report names it, is the signer's card.
    assert.equal(await message.locator('[data-answer]').textContent(),
      'Signed by bob, not encrypted: anyone can read it.');
    const card = message.locator('[data-role="signer"]');
    assert.equal(await card.getAttribute('data-signed-by'), 'bob');
    assert.match(await card.textContent(), /^Signed by bob.*“Fixture Printable CA”.*00 C8/);
    assert.deepEqual(result.messages[0].roles, ['signer'], result.text);
    await check(page);
  });
});

// --- Outlook .msg files ----------------------------------------------------------

// The .msg fixtures, written by the test program that writes compound files
// (RECIPSCAN_MSG_FIXTURES; default build/tests/msg_fixtures), or null.
const msgFixtures = resolve(process.env.RECIPSCAN_MSG_FIXTURES || join(root, 'build/tests/msg_fixtures'));

describe('Outlook .msg files', () => {
  test('each leads with its verdict: encrypted with its records, or readable by anyone', async (t) => {
    if (!existsSync(msgFixtures)) {
      t.skip(`no ${msgFixtures} to write .msg files with`);
      return;
    }
    const dir = join(work, 'msg');
    execFileSync(msgFixtures, [dataDir, dir], { stdio: 'ignore' });
    const cases = [
      // file, verdict, answer
      ['mini-stream-v3.msg', 'encrypted', /^Encrypted for 4 certificates\./],
      // Over 7 MiB, its FAT listed through DIFAT sectors, its sectors scattered.
      ['difat-v3.msg', 'encrypted', /^Encrypted for 4 certificates\./],
      // Outlook's clear-signed mail: its signer, from the detached signature.
      ['clear-signed.msg', 'signed', /^Signed by alice, not encrypted: anyone can read it\.$/],
    ];
    const page = await openPage();
    await page.setInputFiles('input[type=file]', cases.map(([name]) => join(dir, name)));
    for (const [name, verdict, answer] of cases) {
      const result = await shown(page, name, 120_000);
      assert.equal(result.state, 'done', `${name}: ${result.text}`);
      assert.equal(result.kind, 'msg');
      const message = page.locator(`[data-file="${name}"] [data-message]`);
      const shownVerdict = await message.getAttribute('data-verdict');
      assert.equal(shownVerdict, verdict, name);
      assert.match(await message.locator('[data-answer]').textContent(), answer, name);
      if (verdict === 'encrypted') assert.deepEqual(result.messages[0].records, several.records, name);
    }
    await check(page);
  });

  test('a damaged one fails in the reader\'s words, and the next file is read', async (t) => {
    if (!existsSync(msgFixtures)) {
      t.skip(`no ${msgFixtures} to write .msg files with`);
      return;
    }
    const dir = join(work, 'msg-damaged');
    execFileSync(msgFixtures, [dataDir, dir], { stdio: 'ignore' });
    // Its directory's first sector far past its end, found once the reader runs.
    const file = readFileSync(join(dir, 'mini-stream-v3.msg'));
    const damaged = join(dir, 'damaged.msg');
    file.writeUInt32LE(0x7FFFFFFF, 48);
    writeFileSync(damaged, file);
    const page = await openPage();
    await page.setInputFiles('input[type=file]', [damaged, several.path]);
    const result = await shown(page, 'damaged.msg', 120_000);
    assert.equal(result.state, 'failed', result.text);
    assert.match(result.text, /The \.msg file is damaged: a sector lies past the end of the file\./);
    // Nothing was found before the damage: nothing is said to be listed.
    assert.doesNotMatch(result.text, /What was found before it is listed/);
    assertOneMessage(await shown(page, 'several-recipients.p7m'), several, 'the file after it');
    await check(page);
  });
});

// --- every recipient, whatever names it -----------------------------------------

// tests/data/recipients: a message for each way CMS names a recipient, and
// beside it the list of its recipients, a line each, fields between tabs:
// "record NAME SERIAL", "issuer-serial ISSUER STRING SERIAL", "key-id ID",
// "password", "shared-key ID" or "other OID".
const recipientsDir = join(dataDir, 'recipients');
const recipientCases = existsSync(recipientsDir)
  ? readdirSync(recipientsDir).filter((f) => f.endsWith('.p7m')).map((f) => {
    const lines = readFileSync(join(recipientsDir, f.replace(/\.p7m$/, '.recipients')), 'utf8').split('\n').filter(Boolean);
    const fields = lines.map((l) => l.split('\t'));
    return {
      file: f,
      records: fields.filter((x) => x[0] === 'record').map(([, name, serial]) => ({ name, serial })),
      others: fields.filter((x) => x[0] !== 'record').map(([id, a, b, c]) => ({
        id,
        issuer: id === 'issuer-serial' ? a : null,
        string: id === 'issuer-serial' ? b : null,
        serial: id === 'issuer-serial' ? c : null,
        keyId: id === 'key-id' || id === 'shared-key' ? a : null,
      })),
    };
  })
  : [];

describe('every recipient, whatever names it', () => {
  test('each message lists its records, then each other recipient in order, with its hooks', async () => {
    const page = await openPage();
    await page.setInputFiles('input[type=file]', recipientCases.map((c) => join(recipientsDir, c.file)));
    for (const c of recipientCases) {
      const result = await shown(page, c.file);
      assert.equal(result.state, 'done', c.file);
      assert.deepEqual(result.messages[0].records, c.records, `${c.file}: records`);
      const others = await page.$$eval(`[data-file="${c.file}"] [data-message] [data-other]`, (all) => all.map((o) => ({
        id: o.dataset.id, issuer: o.dataset.issuer ?? null, string: o.dataset.string ?? null,
        serial: o.dataset.serial ?? null, keyId: o.dataset.keyId ?? null,
      })));
      assert.deepEqual(others, c.others, `${c.file}: other recipients`);
      const answer = await page.textContent(`[data-file="${c.file}"] [data-answer]`);
      assert.match(answer, new RegExp(`^Encrypted for ${c.records.length + c.others.length} certificates?\\.`), c.file);
      assert.doesNotMatch(result.text, /No recipient was found/, `${c.file}: no guesses where recipients were read`);
    }
    const text = await page.textContent('[data-file="issuers.p7m"]');
    assert.match(text, /Also encrypted for the certificate with serial 01 from “Utf8 Org CA” \(O=Utf8 Org, C=NL\)\./);
    // Why the short report leaves it out: folded, said of the certificate,
    // in the words of the one record rule (der/record_rule.h).
    const leftOut = page.locator('[data-file="issuers.p7m"] [data-other][data-string="UTF8String"] details.left-out');
    assert.equal(await leftOut.getAttribute('open'), null, 'folded');
    assert.match(await leftOut.textContent(), /^Why the short report leaves it out\s*Nothing is wrong with this certificate\. The console tool’s one-line report \(recipscan\) leaves it out, because its issuer's name does not end in a PrintableString \(its last part is written in UTF-8\)\./);
    assert.equal(await page.locator('[data-file="issuers.p7m"] .warning, [data-file="issuers.p7m"] p.left-out').count(), 0, 'no warning box');
    assert.match(await page.textContent('[data-file="password.p7m"]'), /Encrypted for anyone who knows a password\./);
    assert.match(await page.textContent('[data-file="shared-key.p7m"]'), /for a key shared beforehand \(C0 FF EE 01\)/);
    await check(page);
  });

  test('a certificate is marked as the recipient it is: issuer name and serial, or key identifier', async () => {
    const page = await openPage();
    const cert = (n) => join(recipientsDir, n);
    await page.setInputFiles('input[type=file]', [join(recipientsDir, 'issuers.p7m'), join(recipientsDir, 'key-ids.p7m'),
      cert('u.pem'), cert('k.pem')]);
    await shown(page, 'k.pem');
    await page.waitForSelector('[data-file="key-ids.p7m"] [data-other][data-mine="ri-k"]');
    const mine = (file) => page.$$eval(`[data-file="${file}"] [data-other]`, (all) => all.map((o) => o.dataset.mine ?? null));
    assert.deepEqual(await mine('issuers.p7m'), ['ri-u', null, null, null]);
    assert.deepEqual(await mine('key-ids.p7m'), ['ri-u', 'ri-k']);
    assert.match(await page.textContent('[data-file="key-ids.p7m"] [data-answer]'),
      /^Encrypted for 2 certificates\. Two are yours: ri-u \(in u\.pem\), ri-k \(in k\.pem\)\.$/);
    await check(page);
  });
});

// --- a mailbox of many encrypted mails ---------------------------------------------

describe('a mailbox of 5,000 encrypted mails', () => {
  test('leads with its distinct recipients, lists its messages closed, and a click stays quick',
    { timeout: 300_000 }, async (t) => {
      const count = 5000;
      const mails = [];
      const expected = new Map();
      for (let i = 1; i <= count; i += 1) {
        const fixture = i % 2 ? several : smime;
        mails.push(mboxMessage(`user${i}@example.org`, `Key ${i}`, '', fixture.der));
        for (const r of new Map(fixture.records.map((r) => [`${r.name}\0${r.serial}`, r])).values()) {
          const key = `${r.name}\0${r.serial}`;
          expected.set(key, { name: r.name, serial: r.serial, count: (expected.get(key)?.count ?? 0) + 1 });
        }
      }
      const page = await openPage();
      await page.setInputFiles('input[type=file]', write('Many', mails.join('')));
      await shown(page, 'Many', 120_000);
      const distinct = await page.$$eval('[data-file="Many"] [data-distinct]:not([data-other])', (rows) => rows.map((r) => ({
        name: r.dataset.name, serial: r.dataset.serial, count: Number(r.dataset.count),
      })));
      const byKey = (a, b) => `${a.name}\0${a.serial}`.localeCompare(`${b.name}\0${b.serial}`);
      assert.deepEqual([...distinct].sort(byKey), [...expected.values()].sort(byKey));
      // dave, whose issuer's name ends in a UTF8String, in every other message.
      const others = await page.$$eval('[data-file="Many"] [data-distinct][data-other]', (rows) => rows.map((r) => ({
        id: r.dataset.id, serial: r.dataset.serial, string: r.dataset.string, count: Number(r.dataset.count),
      })));
      assert.deepEqual(others, [{ id: 'issuer-serial', serial: '07', string: 'UTF8String', count: count / 2 }]);
      const listed = await page.$$eval('[data-file="Many"] [data-message]', (all) => all.map((m) => m.dataset.subject));
      assert.equal(listed.length, count);
      assert.equal(listed[count - 1], `Key ${count}`);
      const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);

      // A click that opens a message far down, timed in the page: to its
      // handler's end and layout, then to the next frame.
      const click = await page.evaluate(async () => {
        const message = document.querySelector('[data-file="Many"] [data-message="4001"]');
        message.scrollIntoView();
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        const toggled = new Promise((r) => message.addEventListener('toggle', r, { once: true }));
        const start = performance.now();
        message.querySelector('summary').click();
        await toggled;
        document.body.getBoundingClientRect();
        const handled = performance.now() - start;
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return { handled, frame: performance.now() - start, records: message.querySelectorAll('[data-record]').length };
      });
      t.diagnostic(`${nodes} elements on the page; a click opened message 4001 in ${click.handled.toFixed(1)} ms, ` +
        `next frame after ${click.frame.toFixed(1)} ms`);
      assert.equal(click.records, several.records.length, 'the opened message shows its records');
      // Generous: the figure is for the record; a machine shared with other
      // work may take several times as long as one that is not.
      assert.ok(click.handled < 1000, `a click took ${click.handled} ms to handle and lay out`);
      await check(page);
    });
});

describe('files', () => {
  test('several at once, each in its own section, in order', async () => {
    const page = await openPage();
    const names = Object.keys(fixtures).filter((n) => !wrappedInSignature.has(n));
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
    // The first record's Copy button works with Enter, in the form the
    // page-wide setting chose, and says so in the live region.
    await page.selectOption('#serial-format', 'decimal');
    const copy = page.locator('[data-record]').first().getByRole('button', { name: /^Copy serial/ });
    await copy.focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t === '5'));
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Copied 5');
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

// --- files larger than 4 GiB ----------------------------------------------------

const GiB = 2 ** 30;
const largeSize = 4 * GiB + 64 * 2 ** 20;

// A sparse file of zeros with the several-recipients message at the start
// and a copy of it near the end, past 4 GiB, which, past the message's
// RecipientInfos, names no recipient.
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

describe('files larger than 4 GiB', () => {
  test('are read to the end, one after another, in memory that does not grow; one is cancelled mid-read',
    { timeout: 900_000 }, async (t) => {
      const names = ['large-1.bin', 'large-2.bin', 'large-3.bin'];
      const paths = names.map(largeFile);
      const page = await openPage();
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Performance.enable');
      const browserPid = currentBrowser().process?.()?.pid ?? Number(execFileSync('pgrep', ['-o', 'chromium']).toString());
      const progressOf = (name) => page.evaluate((n) => {
        const bar = document.querySelector(`[data-file="${n}"] progress`);
        return bar && bar.offsetParent !== null && bar.hasAttribute('value') ? bar.value / bar.max : null;
      }, name);
      const sample = async () => {
        const { metrics } = await cdp.send('Performance.getMetrics');
        const metric = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
        const heap = await cdp.send('Runtime.getHeapUsage');
        const wasm = await page.evaluate(() => window.wasmMemories.reduce((sum, m) => sum + m.buffer.byteLength, 0));
        const rss = Object.values(rendererRss(browserPid));
        return {
          jsHeap: metric('JSHeapUsedSize'),
          backing: heap.backingStorageSize ?? 0,
          wasm,
          rss: rss.length ? Math.max(...rss) : 0,
          progress: await progressOf('large-1.bin'),
        };
      };
      await page.evaluate(() => new Promise((r) => setTimeout(r, 200)));
      const baseline = await sample();
      const started = Date.now();
      await page.setInputFiles('input[type=file]', [...paths, several.path]);
      const samples = [];
      let cancelMs = null;
      for (;;) {
        samples.push(await sample());
        const states = await page.evaluate(() => [...document.querySelectorAll('[data-file]')].map((s) => s.dataset.state));
        if (states.every((state) => state !== 'reading' && state !== 'waiting')) break;
        // The second file is cancelled a little way in; the time from the
        // click to the file's end is measured in the page.
        if (cancelMs === null && ((await progressOf('large-2.bin')) ?? 0) > 0.1) {
          cancelMs = await page.evaluate(() => new Promise((resolve) => {
            const section = document.querySelector('[data-file="large-2.bin"]');
            const clicked = performance.now();
            new MutationObserver(() => {
              if (section.dataset.state !== 'reading') resolve(performance.now() - clicked);
            }).observe(section, { attributes: true });
            section.querySelector('button.cancel').click();
          }));
        }
        await new Promise((r) => setTimeout(r, 250));
      }
      const seconds = (Date.now() - started) / 1000;
      const peak = (key) => Math.max(...samples.map((s) => s[key]));
      const progressSeen = samples.map((s) => s.progress).filter((p) => p !== null && p > 0 && p < 1);
      t.diagnostic(`read 2 x ${MiB(largeSize)} and part of a third in ${seconds.toFixed(1)} s, ${samples.length} samples`);
      t.diagnostic(`cancel took effect ${cancelMs?.toFixed(0)} ms after the click`);
      t.diagnostic(`JS heap used: ${MiB(baseline.jsHeap)} before, peak ${MiB(peak('jsHeap'))}`);
      t.diagnostic(`array buffers: ${MiB(baseline.backing)} before, peak ${MiB(peak('backing'))}`);
      t.diagnostic(`WebAssembly memory: ${MiB(baseline.wasm)} before, peak ${MiB(peak('wasm'))}`);
      t.diagnostic(`renderer resident size: ${MiB(baseline.rss)} before, peak ${MiB(peak('rss'))}`);

      for (const name of ['large-1.bin', 'large-3.bin']) {
        const result = await shown(page, name);
        assert.equal(result.state, 'done', name);
        // Past the message's RecipientInfos, read whole, a copy of it is
        // bytes inside its ciphertext: no recipient.
        assert.deepEqual(result.messages[0].records, several.records,
          `${name}: the records at the start, none past 4 GiB`);
      }
      const cancelled = await shown(page, 'large-2.bin');
      assert.equal(cancelled.state, 'cancelled');
      assert.deepEqual(cancelled.messages[0].records, several.records, 'the records read before cancelling');
      assert.ok(cancelMs !== null && cancelMs < 1000, `cancel took ${cancelMs} ms`);
      assertOneMessage(await shown(page, 'several-recipients.p7m'), several, 'the file after them');
      assert.ok(progressSeen.length >= 2, 'the progress bar showed the read going on');
      // Fixed memory: the WebAssembly memory cannot grow, and the rest grows by
      // a few MiB (DOM, compiled code), against files of over 4 GiB. (The
      // memory's 64 MiB area for a whole .msg file is not touched here: the
      // renderer's resident size says so.)
      assert.ok(baseline.wasm > 0 && baseline.wasm <= 70 * 2 ** 20, `WebAssembly memory of ${MiB(baseline.wasm)}`);
      assert.equal(peak('wasm'), baseline.wasm, 'the WebAssembly memory grew');
      const bound = 32 * 2 ** 20;
      assert.ok(peak('jsHeap') - baseline.jsHeap < bound, 'the JS heap grew with the file');
      assert.ok(peak('backing') - baseline.backing < bound, 'array buffers grew with the file');
      assert.ok(peak('rss') - baseline.rss < 4 * bound, 'the renderer grew with the file');
      await check(page);
    });
});

// --- a browser read that never returns -------------------------------------------

// Makes the page's reads from the |from|th on (counted from 1) never return,
// |times| times in all, and its stall timer short.
async function stallReads(page, from, times) {
  await page.evaluate(([from, times]) => {
    window.recipscanStallMs = 300;
    const read = ReadableStreamBYOBReader.prototype.read;
    let calls = 0, stalled = 0;
    ReadableStreamBYOBReader.prototype.read = function (...args) {
      calls += 1;
      if (calls >= from && stalled < times) {
        stalled += 1;
        return new Promise(() => {});
      }
      return read.apply(this, args);
    };
  }, [from, times]);
}

describe('a read that stalls', () => {
  test('is asked for again, and the file is read whole', async () => {
    const path = write('stalls-once.bin', plantedFile());
    const page = await openPage();
    await stallReads(page, 2, 1);
    await page.setInputFiles('input[type=file]', path);
    const result = await shown(page, 'stalls-once.bin');
    assert.equal(result.state, 'done', result.text);
    assert.equal(result.messages[0].records.length, 5, `the planted records: ${result.text}`);
    await check(page);
  });

  test('fails the file with a message that says so, once, and the next file is read', async () => {
    const path = write('stalls.bin', plantedFile());
    const page = await openPage();
    await stallReads(page, 2, 3);  // the first try and both retries
    await page.setInputFiles('input[type=file]', [path, several.path]);
    const result = await shown(page, 'stalls.bin');
    assert.equal(result.state, 'failed');
    assert.match(result.text, /Reading stopped at [\d.]+ [KM]iB: the browser gave no data for 0\.3 seconds, 3 times/);
    assert.doesNotMatch(result.text, /empty|No recipient/i, 'no other word on a file that failed');
    assert.equal(result.messages[0].records.length, 1, 'the record found before it stalled');
    assertOneMessage(await shown(page, 'several-recipients.p7m'), several, 'the file after it');
    await check(page);
  });
});
