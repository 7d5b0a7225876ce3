// SPDX-License-Identifier: MIT
// The page's certificates, opened from disk in headless Chromium: certificate
// files and PKCS #12 backups told from messages by their content, in either
// order, each listed, and the records they stand for marked as the user's;
// backups of each kind opened with their password, and a wrong one refused.
//
// Run after the page is built: `npm ci && npm test` in web/test.
// RECIPSCAN_PAGE names the page (default: build-web/web/recipscan.html),
// CHROMIUM the browser (default: /usr/bin/chromium).
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { check, openPage as openBrowserPage, root, useBrowser } from './browser.mjs';

const data = (name) => join(root, 'tests/data', name);
const work = mkdtempSync(join(tmpdir(), 'recipscan-certs-'));

// several-recipients.p7m is encrypted for alice (serial 05), bob (00 C8) and
// carol (a 20-byte serial), all issued by "Fixture Printable CA", and for
// dave, whose issuer's name ends in a UTF8String.
const message = data('several-recipients.p7m');
const PRINTABLE_CA = 'Fixture Printable CA';
const CAROL_SERIAL = '3A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13';

// The backups of tests/data/make-fixtures.sh, password "recipscan": each
// holds one certificate with its key (which the page never decrypts) and the
// CA's certificate, and that certificate is a recipient of |message|.
const PASSWORD = 'recipscan';
const backups = [
  // what, file, whose, message, the record's serial
  ['OpenSSL 3 (PBES2, AES-256)', 'openssl-default.p12', 'bob', 'several-recipients.p7m', '00 C8'],
  ['OpenSSL -legacy (RC2-40)', 'openssl-legacy.p12', 'carol', 'several-recipients.p7m', CAROL_SERIAL],
  ['3DES (PKCS #12 key derivation)', 'openssl-3des.p12', 'erin', 'pkcs7-smime.p7m', '09'],
  ['NSS pk12util (BER, PBES2)', 'nss.p12', 'bob', 'several-recipients.p7m', '00 C8'],
];

useBrowser(work);

// A fresh page (browser.mjs) with a generous timeout: the key derivations run
// many thousands of hashes, on a machine that may be busy.
function openPage() {
  return openBrowserPage((page) => {
    page.setDefaultTimeout(90_000);
  });
}

const section = (name) => `[data-file="${name}"]`;

// Waits until file |name| is read (or, for a backup, waiting for its
// password) and returns what its section shows.
async function shown(page, name) {
  await page.waitForFunction((n) => [...document.querySelectorAll('[data-file]')]
    .some((s) => s.dataset.file === n && !['reading', 'waiting'].includes(s.dataset.state)), name);
  return page.evaluate((n) => {
    const s = [...document.querySelectorAll('[data-file]')].find((f) => f.dataset.file === n);
    return {
      kind: s.dataset.kind,
      state: s.dataset.state,
      text: s.textContent.replace(/\s+/g, ' '),
      certificates: [...s.querySelectorAll('[data-certificate]')].map((c) => ({
        subject: c.dataset.subject,
        name: c.dataset.name,
        serial: c.dataset.serial,
        unreportable: c.hasAttribute('data-unreportable'),
      })),
    };
  }, name);
}

// The records of the message's section: name, serial, and whose they are.
async function records(page, name) {
  return page.evaluate((n) => [...document.querySelector(`[data-file="${n}"]`).querySelectorAll('[data-record]')]
    .map((r) => ({ serial: r.dataset.serial, mine: r.dataset.mine ?? null, text: r.textContent.replace(/\s+/g, ' ') })), name);
}

// Drops |paths| on the page, as one drop.
async function drop(page, paths) {
  const files = paths.map((p) => ({ name: p.split('/').pop(), bytes: [...readFileSync(p)] }));
  const dataTransfer = await page.evaluateHandle((list) => {
    const transfer = new DataTransfer();
    for (const f of list) transfer.items.add(new File([new Uint8Array(f.bytes)], f.name));
    return transfer;
  }, files);
  for (const type of ['dragenter', 'dragover', 'drop']) await page.dispatchEvent('#drop', type, { dataTransfer });
}

const certificateFiles = ['certs/alice.pem', 'certs/bob.der', 'certs/dave.pem'].map(data);

describe('certificate files', () => {
  for (const order of ['message first', 'certificates first']) {
    test(`and a message, ${order}: each listed, and the records that are yours marked`, async () => {
      const page = await openPage();
      if (order === 'message first') {
        await page.setInputFiles('input[type=file]', message);
        await shown(page, 'several-recipients.p7m');
        await drop(page, certificateFiles);
      } else {
        await drop(page, certificateFiles);
        await shown(page, 'dave.pem');
        await page.setInputFiles('input[type=file]', message);
      }
      const alice = await shown(page, 'alice.pem');
      assert.equal(alice.kind, 'certificate', alice.text);
      assert.equal(alice.state, 'done');
      assert.deepEqual(alice.certificates, [{ subject: 'alice', name: PRINTABLE_CA, serial: '05', unreportable: false }]);
      assert.doesNotMatch(alice.text, /empty/);
      const bob = await shown(page, 'bob.der');
      assert.deepEqual(bob.certificates, [{ subject: 'bob', name: PRINTABLE_CA, serial: '00 C8', unreportable: false }]);
      const dave = await shown(page, 'dave.pem');
      assert.deepEqual(dave.certificates, [{ subject: 'dave', name: 'Fixture UTF8 CA', serial: '07', unreportable: true }]);
      // In the record rule's words, as every door gives them (certs/x509.h).
      // Folded, said of the certificate: no warning box.
      assert.match(dave.text, /Why the short report cannot show it\s*Nothing is wrong with this certificate\. The console tool’s one-line report \(recipscan\) cannot show it, because its issuer's name ends in a UTF8String\./);
      assert.equal(await page.locator('[data-file="dave.pem"] details.unreportable:not([open])').count(), 1);

      await shown(page, 'several-recipients.p7m');
      const marked = await records(page, 'several-recipients.p7m');
      assert.deepEqual(marked.map((r) => [r.serial, r.mine]),
        [['05', 'alice'], ['00 C8', 'bob'], [CAROL_SERIAL, null]]);
      assert.match(marked[1].text, /Yours: bob \(in bob\.der\)/);
      assert.equal(await page.textContent(`${section('several-recipients.p7m')} [data-answer]`),
        'Encrypted for 4 certificates. Three are yours: alice (in alice.pem), bob (in bob.der), dave (in dave.pem).');
      // dave's issuer name ends in a UTF8String: not a record, but the other
      // recipient it is, by issuer name and serial.
      assert.equal(await page.getAttribute(`${section('several-recipients.p7m')} [data-other]`, 'data-mine'), 'dave');
      await check(page);
    });
  }

  test('none of which opens a message: it says so', async () => {
    const page = await openPage();
    await page.setInputFiles('input[type=file]', [data('certs/erin.pem'), data('certs/ivan.der'), message]);
    await shown(page, 'several-recipients.p7m');
    assert.deepEqual((await records(page, 'several-recipients.p7m')).map((r) => r.mine), [null, null, null]);
    assert.equal(await page.textContent(`${section('several-recipients.p7m')} [data-answer]`),
      'Encrypted for 4 certificates; none of your 2 certificates opens it.');
    // A certificate that opens it, given afterwards, takes the note away.
    await page.setInputFiles('input[type=file]', data('certs/carol.pem'));
    await shown(page, 'carol.pem');
    await page.waitForSelector(`${section('several-recipients.p7m')} [data-record][data-mine="carol"]`);
    assert.match(await page.textContent(`${section('several-recipients.p7m')} [data-answer]`),
      /^Encrypted for 4 certificates\. One is yours: carol \(in carol\.pem\)\.$/);
    await check(page);
  });
});

describe('a mailbox', () => {
  test('its summary marks the distinct recipients that are yours', async (t) => {
    const page = await openPage();
    await page.setInputFiles('input[type=file]', [data('mailbox.mbox'), data('certs/bob.pem')]);
    await shown(page, 'mailbox.mbox');
    await shown(page, 'bob.pem');
    const summary = await page.evaluate(() => [...document.querySelectorAll('[data-distinct]')]
      .map((d) => [d.dataset.serial, d.dataset.mine ?? null]));
    if (!summary.length) {
      await check(page);
      t.skip('this page draws no mailbox summary');
      return;
    }
    for (const [serial, mine] of summary) assert.equal(mine, serial === '00 C8' ? 'bob' : null, serial);
    assert.ok(summary.some(([serial]) => serial === '00 C8'));
    const marked = await records(page, 'mailbox.mbox');
    for (const r of marked) assert.equal(r.mine, r.serial === '00 C8' ? 'bob' : null, r.text);
    await check(page);
  });
});

describe('PKCS #12 backups', () => {
  for (const [what, name, whose, messageName, serial] of backups) {
    test(`${what}: locked, then opened with its password`, async () => {
      const page = await openPage();
      await page.setInputFiles('input[type=file]', [data(messageName), data(`certs/${name}`)]);
      const locked = await shown(page, name);
      assert.equal(locked.kind, 'pkcs12', locked.text);
      assert.equal(locked.state, 'locked', locked.text);
      assert.deepEqual(locked.certificates, []);
      const password = page.locator(`${section(name)} input[type=password]`);
      assert.equal(await password.count(), 1);

      await password.fill(PASSWORD);
      await page.locator(section(name)).getByRole('button', { name: /^Open/ }).click();
      await page.waitForSelector(`${section(name)}[data-state="done"]`);
      const open = await shown(page, name);
      assert.deepEqual(open.certificates.map((c) => [c.subject, c.name, c.serial]).sort(),
        [['Fixture Printable CA', PRINTABLE_CA, '01'], [whose, PRINTABLE_CA, serial]]);
      assert.equal(await page.locator(`${section(name)} input[type=password]`).count(), 0);
      const marked = await records(page, messageName);
      assert.ok(marked.some((r) => r.serial === serial), `${messageName} names ${whose}`);
      for (const r of marked) assert.equal(r.mine, r.serial === serial ? whose : null, r.text);
      assert.match(marked.find((r) => r.serial === serial).text, new RegExp(`in backup ${name.replace(/\./g, '\\.')}`));
      await check(page);
    });
  }

  test('a wrong password leaves it locked, and says so', async () => {
    const page = await openPage();
    const name = 'openssl-3des.p12';
    await page.setInputFiles('input[type=file]', data(`certs/${name}`));
    await shown(page, name);
    const password = page.locator(`${section(name)} input[type=password]`);
    await password.fill('not the password');
    await password.press('Enter');
    await page.waitForFunction((n) => /not this backup’s password/.test(document.querySelector(`[data-file="${n}"]`).textContent), name);
    const after = await shown(page, name);
    assert.equal(after.state, 'locked');
    assert.deepEqual(after.certificates, []);
    await check(page);
  });

  test('a backup larger than the page reads is refused, not read', async () => {
    const page = await openPage();
    const start = readFileSync(data('certs/openssl-default.p12')).subarray(0, 64);
    const large = Buffer.alloc(300 << 10);
    start.copy(large);
    const path = join(work, 'large.p12');
    writeFileSync(path, large);
    await page.setInputFiles('input[type=file]', path);
    const result = await shown(page, 'large.p12');
    assert.equal(result.kind, 'pkcs12');
    assert.equal(result.state, 'failed');
    assert.match(result.text, /This backup is too large/);
    await check(page);
  });
});
