// SPDX-License-Identifier: MIT
// What the page tells people to do next, in headless Chromium: the next step
// under each answer and the text its "Copy for IT" button copies, the words
// about a signature inside the encryption, one summary for files chosen at
// once, a backup's password field reached at once, a cancelled file read
// again, a mailbox's summary (serial forms, Copy buttons, a filter by
// certificate), and the results exported as JSON Lines and CSV.
//
// Run after the page is built: `npm ci && npm test` in web/test.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { check, openPage as openBrowserPage, root, useBrowser } from './browser.mjs';
import { der, int, octets, oid, seq, set } from './der.mjs';

const data = (name) => join(root, 'tests/data', name);
const work = mkdtempSync(join(tmpdir(), 'recipscan-next-'));
const section = (name) => `[data-file="${name}"]`;

useBrowser(work);
// recipscan-mail, whose --json the export must match (RECIPSCAN_MAIL names
// it; that check is skipped without it).
const mailTool = process.env.RECIPSCAN_MAIL || join(root, 'build/recipscan-mail');

function openPage() {
  return openBrowserPage(async (page, context) => {
    page.setDefaultTimeout(60_000);
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  });
}

async function settled(page, name) {
  await page.waitForFunction((n) => [...document.querySelectorAll('[data-file]')]
    .some((s) => s.dataset.file === n && !['reading', 'waiting'].includes(s.dataset.state)), name);
}

// What the button named |name| under |scope| copies.
async function copied(page, scope, name) {
  await page.evaluate(() => navigator.clipboard.writeText(''));
  await page.locator(scope).getByRole('button', { name }).first().click();
  await page.waitForFunction(() => navigator.clipboard.readText().then((t) => t.length > 0));
  return page.evaluate(() => navigator.clipboard.readText());
}

describe('the next step', () => {
  // A message cut before its first recipient: encrypted, for no one read.
  const cutEarly = join(work, 'cut-early.p7m');
  writeFileSync(cutEarly, readFileSync(data('several-recipients.p7m')).subarray(0, 40));
  // message, certificates given, serial form, the next step, what IT gets
  // (null: no button).
  const cases = [
    ['several-recipients.p7m', [], 'report',
      /^Next step: Ask IT for the private key of one of the 4 certificates it is encrypted for \(the certificate with serial 05 from “Fixture Printable CA”; the certificate with serial 00 C8 from “Fixture Printable CA”; .*; …\), or ask the sender to encrypt it again for your current certificate\. First add your certificate or its backup here: it may be one of them\.$/,
      /^Please help me open an encrypted message\. I need the private key of one of the 4 certificates[^\n]*\n\nFile: several-recipients\.p7m\nEncrypted for \(4\):\n {2}1\. the certificate with serial 05 from “Fixture Printable CA”\n {2}2\. the certificate with serial 00 C8 from “Fixture Printable CA”\n {2}3\. [^\n]*\n {2}4\. the certificate with serial 07 from “Fixture UTF8 CA”; issuer CN=Fixture UTF8 CA,O=recipscan fixtures,C=US\n$/],
    // The serial of bob's 00 C8 as OpenSSL prints it: C8. Of three from
    // erin's issuer, none is more likely her old certificate.
    ['several-recipients.p7m', ['certs/erin.pem'], 'openssl',
      /^Next step: Ask IT for the private key of one of the 4 certificates it is encrypted for \(the certificate with serial 05 from “Fixture Printable CA”; the certificate with serial C8 from “Fixture Printable CA”; [^(]*; …\), or ask/,
      /My certificates:\n {2}- erin: serial 09 from “Fixture Printable CA”\n$/],
    ['pkcs7-smime.p7m', ['certs/alice.pem'], 'openssl',
      /^Next step: Ask IT for the private key of the certificate with serial 09 from “Fixture Printable CA” \(your old certificate\?\), or ask the sender to encrypt it again for your current certificate\.$/,
      /\n {2}1\. the certificate with serial 09 from “Fixture Printable CA”\nMy certificates:\n {2}- alice: serial 05 from “Fixture Printable CA”\n$/],
    ['several-recipients.p7m', ['certs/bob.der'], 'nss',
      /^Next step: Open it in the mail program where the private key of your certificate bob is installed\. If it will not open, ask IT to install that key for you\.$/,
      /^Please install the private key of my certificate bob \(serial 00:C8 from “Fixture Printable CA”\) in my mail program/],
    ['recipients/password.p7m', [], 'report',
      /^Next step: Ask the sender for the password it was encrypted with, by phone or in person rather than by e-mail\.$/,
      /^Please help me open an encrypted message: it was encrypted with a password/],
    ['recipients/shared-key.p7m', [], 'report',
      /^Next step: Ask IT or the sender for a key shared beforehand, identifier C0 FF EE 01\.$/,
      /I need a key shared beforehand, identifier C0 FF EE 01\./],
    ['recipients/key-ids.p7m', [], 'report',
      /^Next step: Ask IT for the private key of one of the 2 certificates it is encrypted for \(the certificate whose subject key identifier is 61 EB EF FA /,
      /\n {2}2\. the certificate whose subject key identifier is 79 12 BF 39 /],
    ['signed.p7m', [], 'report', /^Next step: Nothing to unlock: it is signed, not encrypted\./, null],
    [cutEarly, [], 'report', /^Next step: Its recipients could not be read here\. Send the file to IT/,
      /^Please find out which key opens this encrypted message[^\n]*\n\nFile: cut-early\.p7m\n$/],
    ['pkcs7-smime.p7m', [], 'decimal',
      /^Next step: Ask IT for the private key of the certificate with serial 9 from “Fixture Printable CA”, or ask the sender to encrypt it again for your current certificate\. First add your certificate or its backup here: it may be that one\.$/,
      /^Please help me open an encrypted message\. I need the private key of the certificate with serial 9 from “Fixture Printable CA”\.\n/],
  ];
  for (const [message, certificates, form, step, it] of cases) {
    test(`${message.startsWith('/') ? message.split('/').pop() : message}${certificates.length ? ` with ${certificates.join(', ')}` : ''}, serials ${form}`, async () => {
      const page = await openPage();
      if (certificates.length) {
        await page.setInputFiles('input[type=file]', certificates.map(data));
        await settled(page, certificates.at(-1).split('/').pop());
      }
      const name = message.split('/').pop();
      await page.setInputFiles('input[type=file]', message.startsWith('/') ? message : data(message));
      await settled(page, name);
      // The next step follows the serial form chosen.
      await page.selectOption('#serial-format', form);
      const scope = `${section(name)} [data-message]`;
      assert.match(await page.textContent(`${scope} [data-next-step]`), step);
      const button = page.locator(scope).getByRole('button', { name: /^Copy for IT/ });
      if (it === null) {
        assert.equal(await button.isVisible(), false, 'no Copy for IT');
      } else {
        assert.match(await copied(page, scope, /^Copy for IT/), it);
      }
      await check(page);
    });
  }
});

describe('what the answer says besides', () => {
  test('a signature inside the encryption is said to be unseen, where none is seen', async () => {
    const page = await openPage();
    const cases = [
      // message, whether the page says a signature may be inside
      ['several-recipients.p7m', true],
      ['sign-then-encrypt.p7m', true],
      ['encrypt-then-sign.p7m', false],
      ['signed.p7m', false],
    ];
    await page.setInputFiles('input[type=file]', cases.map(([m]) => data(m)));
    for (const [message, inside] of cases) {
      await settled(page, message);
      const said = await page.locator(`${section(message)} [data-inside]`).count();
      assert.equal(said, inside ? 1 : 0, message);
    }
    await check(page);
  });
});

// What the live region says last.
const said = (page, pattern) => page.waitForFunction(
  (source) => new RegExp(source).test(document.getElementById('status').textContent), pattern.source);

describe('files chosen at once', () => {
  const png = join(work, 'photo.png');
  writeFileSync(png, Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489', 'hex'));
  // files, what is said once they are read, whether focus goes to a
  // backup's password field
  const cases = [
    [[data('several-recipients.p7m'), data('pkcs7-smime.p7m'), data('signed.p7m'), png],
      /^4 files read: 2 encrypted, 1 signed, not encrypted, 1 picture\.$/, false],
    [[data('mailbox.mbox'), data('certs/alice.pem'), data('certs/openssl-default.p12')],
      /^3 files read: 1 mailbox, 1 certificate file, 1 certificate backup, locked\. openssl-default\.p12 needs its password: focus is in its password field\.$/, true],
    [[data('certs/openssl-default.p12')],
      /^Read openssl-default\.p12: .* openssl-default\.p12 needs its password: focus is in its password field\.$/, true],
  ];
  for (const [files, news, focused] of cases) {
    test(files.map((f) => f.split('/').pop()).join(', '), async () => {
      const page = await openPage();
      await page.setInputFiles('input[type=file]', files);
      await said(page, news);
      const inPassword = await page.evaluate(() => document.activeElement.matches('.password input'));
      assert.equal(inPassword, focused);
      await check(page);
    });
  }
});

// A mailbox of the given encrypted messages (DER), in order.
function mailbox(name, messages) {
  const text = messages.map(([subject, der]) => `From sender@example.org Thu Dec 10 10:00:00 2026
From: sender@example.org
To: team@example.org
Subject: ${subject}
MIME-Version: 1.0
Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m
Content-Transfer-Encoding: base64

${der.toString('base64').replace(/.{76}/g, '$&\n')}

`).join('');
  const path = join(work, name);
  writeFileSync(path, text);
  return path;
}

describe('a mailbox\'s summary', () => {
  test('shows serials in the form chosen, copies them, names a key identifier once, and filters the messages by row', async () => {
    const several = readFileSync(data('several-recipients.p7m'));
    const path = mailbox('summary.mbox', [
      ['first', several], ['by key', readFileSync(data('recipients/key-ids.p7m'))],
      ['erin', readFileSync(data('pkcs7-smime.p7m'))], ['second', several]]);
    const page = await openPage();
    await page.setInputFiles('input[type=file]', path);
    await settled(page, 'summary.mbox');
    const rows = () => page.$$eval('[data-distinct]', (all) => all.map((r) => ({
      name: r.querySelector('td.name').textContent, value: r.querySelector('td.value code')?.textContent ?? null,
      count: Number(r.dataset.count), serial: r.dataset.serial ?? null, keyId: r.dataset.keyId ?? null,
    })));
    await page.selectOption('#serial-format', 'windows');
    const all = await rows();
    const bob = all.find((r) => r.serial === '00 C8');
    assert.deepEqual(bob, { name: '“Fixture Printable CA”', value: '00 c8', count: 2, serial: '00 C8', keyId: null });
    const keyRows = all.filter((r) => r.keyId);
    assert.equal(keyRows.length, 2);
    for (const r of keyRows) {
      assert.equal(r.name, 'Named by its key identifier', 'the key identifier is not the name');
      assert.equal(r.value, r.keyId);
    }
    const bobRow = page.locator('[data-distinct][data-serial="00 C8"]');
    assert.equal(await copied(page, '[data-distinct][data-serial="00 C8"]', /^Copy/), '00 c8');

    const visible = () => page.$$eval('[data-file="summary.mbox"] [data-message]',
      (all) => all.filter((m) => !m.hidden).map((m) => m.dataset.subject));
    // A click on the row, and then the row's button, shows only its
    // messages; "Show all messages" shows them all again.
    await bobRow.locator('td.name').click();
    assert.deepEqual(await visible(), ['first', 'second']);
    assert.match(await page.textContent('[data-file="summary.mbox"] .filter-bar'),
      /^Showing the 2 messages that need “Fixture Printable CA” 00 C8\./);
    assert.equal(await bobRow.locator('button.filter').getAttribute('aria-pressed'), 'true');
    await page.locator(`[data-distinct][data-key-id="${keyRows[0].keyId}"] button.filter`).click();
    assert.deepEqual(await visible(), ['by key']);
    await page.getByRole('button', { name: /^Show all messages/ }).click();
    assert.deepEqual(await visible(), ['first', 'by key', 'erin', 'second']);
    await said(page, /^Showing all 4 messages of summary\.mbox\.$/);
    await check(page);
  });
});

describe('one certificate of the user\'s', () => {
  test('is said in the singular in a mailbox\'s summary and a message\'s answer', async () => {
    const several = readFileSync(data('several-recipients.p7m'));
    const path = mailbox('none.mbox', [['first', several], ['second', several]]);
    const one = mailbox('one.mbox', [['only', several]]);
    const page = await openPage();
    await page.setInputFiles('input[type=file]', [data('certs/erin.pem'), path, one, data('several-recipients.p7m')]);
    await settled(page, 'several-recipients.p7m');
    assert.match(await page.textContent(`${section('none.mbox')} .summary`), /^2 messages: 2 encrypted\. Your certificate opens none of them\.$/);
    assert.match(await page.textContent(`${section('one.mbox')} .summary`), /^1 message: 1 encrypted\. Your certificate does not open it\.$/);
    assert.match(await page.textContent(`${section('several-recipients.p7m')} [data-answer]`), /; your certificate does not open it\.$/);
    await check(page);
  });
});

// An encrypted message whose list of recipients stops at one that cannot
// be read, after one record: its notes and recipients_note say so.
function listStops() {
  const name = seq(set(seq(oid('2.5.4.3'), der(0x13, Buffer.from('Stop CA')))));
  const rsa = seq(oid('1.2.840.113549.1.1.1'), der(0x05));
  const recipient = seq(int(0), seq(name, int(0x21)), rsa, octets('wrapped key'));
  const content = seq(oid('1.2.840.113549.1.7.1'),
    seq(oid('2.16.840.1.101.3.4.1.2'), octets('0123456789abcdef')),
    der(0x80, Buffer.from('ciphertext')));
  const path = join(work, 'list-stops.p7m');
  writeFileSync(path, seq(oid('1.2.840.113549.1.7.3'),
    der(0xa0, seq(int(0), set(recipient, Buffer.from([0x30, 0xff, 0x00])), content))));
  return path;
}

describe('the results exported', () => {
  test('as JSON Lines, exactly recipscan-mail --json --all\'s fields, and as CSV', async (t) => {
    const inputs = ['several-recipients.p7m', 'signed.p7m', 'recipients/password.p7m', 'recipients/shared-key.p7m',
      'recipients/issuers.p7m', 'recipients/key-ids.p7m', 'signers/key-preference.p7m', 'cut-serial.p7m', 'signed-forward.eml'];
    const made = listStops();
    const box = mailbox('export.mbox', [['=HYPERLINK("x")', readFileSync(data('pkcs7-smime.p7m'))],
      ['second, "quoted"', readFileSync(data('several-recipients.p7m'))]]);
    const paths = [...inputs.map(data), made, box, data('certs/alice.pem')];
    const page = await openPage();
    await page.setInputFiles('input[type=file]', paths);
    await settled(page, 'alice.pem');
    await settled(page, 'export.mbox');
    const jsonl = await page.evaluate(() => window.recipscanExport('jsonl'));
    const lines = jsonl.trimEnd().split('\n').map((l) => JSON.parse(l));
    // One line a message, in order, and nothing of the certificate file.
    assert.deepEqual(lines.map((l) => [l.path, l.message]), [
      ...inputs.map((p) => [p.split('/').pop(), 1]), ['list-stops.p7m', 1], ['export.mbox', 1], ['export.mbox', 2]]);
    const byPath = Object.fromEntries(lines.map((l) => [`${l.path} ${l.message}`, l]));
    assert.deepEqual(Object.keys(byPath['several-recipients.p7m 1']),
      ['path', 'message', 'kind', 'verdict', 'from', 'to', 'subject', 'date', 'message_id', 'records', 'others', 'notes']);
    assert.deepEqual(byPath['password.p7m 1'].others, [{ id: 'password' }]);
    assert.equal(byPath['list-stops.p7m 1'].recipients_note, 'the list of recipients stops at one that cannot be read');
    assert.equal(byPath['export.mbox 2'].subject, 'second, "quoted"');
    if (existsSync(mailTool)) {
      // Byte for byte the command's, for each file it reads alone.
      for (const input of [...inputs.map(data), made, box]) {
        const name = input.split('/').pop();
        const expected = execFileSync(mailTool, ['--json', '--all', '--jobs', '1', input]).toString()
          .replaceAll(JSON.stringify(input), JSON.stringify(name));
        assert.equal(await page.evaluate((n) => window.recipscanExport('jsonl', n), name), expected, name);
      }
    } else {
      t.diagnostic(`no recipscan-mail at ${mailTool} to compare with (RECIPSCAN_MAIL names it)`);
    }
    // The CSV: a row a recipient, quoted where it must be, no formula.
    const table = await page.evaluate(() => window.recipscanExport('csv', 'export.mbox'));
    assert.ok(table.startsWith('\ufefffile,message,kind,verdict,from,to,subject,date,message_id,role,id,issuer,serial,key_id,cut,yours,notes\r\n'));
    const rows = table.slice(1).trimEnd().split('\r\n');
    assert.equal(rows.length, 1 + 1 + 4);
    assert.match(rows[1], /^export\.mbox,1,mbox,encrypted,sender@example\.org,team@example\.org,'=HYPERLINK\(""x""\)|^export\.mbox,1,mbox,encrypted,sender@example\.org,team@example\.org,"'=HYPERLINK\(""x""\)"/);
    assert.match(rows[2], /,"second, ""quoted""",.*,recipient,record,Fixture Printable CA,05,,no,alice,$/);
    // The mailbox's own buttons download the same text.
    const [download] = await Promise.all([page.waitForEvent('download'),
      page.locator('[data-file="export.mbox"] [data-export="csv"]').click()]);
    assert.equal(download.suggestedFilename(), 'export-recipients.csv');
    assert.equal(readFileSync(await download.path(), 'utf8'), table);
    page.requests = page.requests.filter((url) => !url.startsWith('blob:'));
    await check(page);
  });
});

describe('a file whose reading stopped', () => {
  test('says how far it got, and is read again, by its button or chosen again', async () => {
    const several = readFileSync(data('several-recipients.p7m'));
    const path = mailbox('long.mbox', Array.from({ length: 1200 }, (_, i) => [`message ${i + 1}`, several]));
    const page = await openPage();
    await page.evaluate(() => {
      // From the third read of a file on, reads never end while |hang|.
      const read = ReadableStreamBYOBReader.prototype.read;
      window.hang = true;
      window.reads = 0;
      ReadableStreamBYOBReader.prototype.read = function (...args) {
        window.reads += 1;
        return window.hang && window.reads > 2 ? new Promise(() => {}) : read.apply(this, args);
      };
    });
    for (const again of ['button', 'chosen again']) {
      await page.evaluate(() => { window.hang = true; window.reads = 0; });
      await page.setInputFiles('#files', path);
      await page.waitForFunction(() => window.reads > 2);
      await page.$eval('[data-file="long.mbox"] .progress', (p) => { p.hidden = false; });
      await page.getByRole('button', { name: /^Cancel reading/ }).click();
      await page.waitForSelector('[data-file="long.mbox"][data-state="cancelled"]');
      assert.match(await page.textContent('[data-file="long.mbox"] .summary'),
        /^Cancelled after [\d.]+ (KiB|MiB) of 2\.5 MiB \(\d+ %\): only the start of the file was read\. Read again to read it whole\. \d+ messages: \d+ encrypted/);
      await page.evaluate(() => { window.hang = false; });
      if (again === 'button') await page.getByRole('button', { name: /^Read again/ }).click();
      else await page.setInputFiles('#files', path);
      await page.waitForSelector('[data-file="long.mbox"][data-state="done"]');
      assert.equal(await page.locator('[data-file]').count(), 1, 'read again in its place');
      assert.match(await page.textContent('[data-file="long.mbox"] .summary'), /^1200 messages: 1200 encrypted\./);
      assert.equal(await page.getByRole('button', { name: /^Read again/ }).isVisible(), false);
      await page.getByRole('button', { name: /^Remove/ }).click();
    }
    await check(page);
  });
});
