// SPDX-License-Identifier: MIT
// The page and recipscan-mail give the same answer for every message: one
// corpus (the test messages, the mail fixtures, the .msg fixtures, and a few
// made here: AuthenticatedData, a PEM file with a certificate and then a
// message, a mailbox cut short) goes to the page, read through its
// recipscanResults() hook, and to `recipscan-mail --json --all`, and each
// message's verdict, notes, recipients in order, other recipients, signers,
// the people who signed and preferred certificates must be the same. Both ask the same C++: a
// difference is a decision the page made on its own.
//
// RECIPSCAN_MAIL names recipscan-mail (default: build/recipscan-mail),
// RECIPSCAN_MSG_FIXTURES the writer of the .msg fixtures (default:
// build/tests/msg_fixtures); .ci/run builds both before the browser stage.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, join, resolve } from 'node:path';
import { describe, test } from 'node:test';
import { check, openPage, root, useBrowser } from './browser.mjs';
import { der, int, octets, oid, seq, set } from './der.mjs';

const mailTool = resolve(process.env.RECIPSCAN_MAIL || join(root, 'build/recipscan-mail'));
const msgWriter = resolve(process.env.RECIPSCAN_MSG_FIXTURES || join(root, 'build/tests/msg_fixtures'));
const dataDir = join(root, 'tests/data');
const work = mkdtempSync(join(tmpdir(), 'recipscan-agree-'));

// --- DER, for the messages made here -----------------------------------------

const name = (tag, text) => seq(set(seq(oid('2.5.4.3'), der(tag, Buffer.from(text)))));
const PRINTABLE = 0x13, UTF8 = 0x0c;
const rsa = seq(oid('1.2.840.113549.1.1.1'), der(0x05));

// AuthenticatedData: recipients who hold the MAC key, the content in the
// clear, so signed, not encrypted, as far as reading it goes; its
// RecipientInfos are read, one a record and one not.
function authenticatedData() {
  const recipient = (issuer, serial) => seq(int(0), seq(issuer, int(serial)), rsa, octets('wrapped key'));
  return seq(oid('1.2.840.113549.1.9.16.1.2'), der(0xa0, seq(
    int(0),
    set(recipient(name(PRINTABLE, 'Auth Printable CA'), 0x21), recipient(name(UTF8, 'Auth UTF8 CA'), 0x22)),
    seq(oid('1.2.840.113549.2.9')),
    seq(oid('1.2.840.113549.1.7.1'), der(0xa0, octets('hello'))),
    octets('0123456789abcdef0123'))));
}

const pem = (label, bytes) => `-----BEGIN ${label}-----\n${bytes.toString('base64').replace(/.{1,64}/g, '$&\n')}-----END ${label}-----\n`;

function write(fileName, content) {
  const path = join(work, fileName);
  writeFileSync(path, content);
  return path;
}

// The corpus: every file the test reads, by path.
function corpus() {
  const files = [];
  // Each under a name of its own (signers/streamed.p7m as
  // signers-streamed.p7m), so that none is taken for another.
  const take = (dir, test, prefix = '') => {
    if (!existsSync(dir)) return;
    for (const f of readdirSync(dir).sort()) {
      if (test(f)) files.push(prefix ? write(`${prefix}-${f}`, readFileSync(join(dir, f))) : join(dir, f));
    }
  };
  take(dataDir, (f) => /\.(p7m|eml|pem|b64|mbox)$/.test(f) && f !== 'bundle.pem');
  take(join(dataDir, 'recipients'), (f) => f.endsWith('.p7m'), 'recipients');
  take(join(dataDir, 'signers'), (f) => f.endsWith('.p7m'), 'signers');
  // Made here.
  files.push(write('authenticated.p7m', authenticatedData()));
  const alice = readFileSync(join(dataDir, 'certs/alice.der'));
  const message = readFileSync(join(dataDir, 'several-recipients.p7m'));
  files.push(write('certificate-then-message.pem', pem('CERTIFICATE', alice) + pem('PKCS7', message)));
  const mailbox = readFileSync(join(dataDir, 'mailbox.mbox'));
  files.push(write('cut.mbox', mailbox.subarray(0, Math.floor(mailbox.length * 0.6))));
  // The .msg fixtures (a .cer attached beside a message among them).
  const msgDir = join(work, 'msg');
  mkdirSync(msgDir);
  execFileSync(msgWriter, [dataDir, msgDir]);
  take(msgDir, (f) => f.endsWith('.msg') && !f.startsWith('difat'));
  return files;
}

// recipscan-mail's messages for |path|, in its --json form, one per line.
function toolMessages(path) {
  const out = execFileSync(mailTool, ['--json', '--all', path], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  return out.split('\n').filter((line) => line.startsWith('{')).map((line) => JSON.parse(line));
}

// What both say of a message: the page lists no plain message but in a
// single mail.
function comparable(m) {
  const json = {
    message: m.message,
    verdict: m.verdict,
    notes: m.notes,
    recipients: m.records.filter((r) => r.role === 'recipient'),
    others: m.others,
    signers: [...m.records.filter((r) => r.role === 'signer'), ...(m.signers || [])],
    prefers: m.prefers || [],
    signedBy: m.signed_by || [],
  };
  return json;
}

useBrowser(work);

describe('the page and recipscan-mail', () => {
  test('give the same answer for every message of one corpus', { timeout: 600_000 }, async () => {
    assert.ok(existsSync(mailTool), `no ${mailTool}: build it first (cmake --build build)`);
    assert.ok(existsSync(msgWriter), `no ${msgWriter}: build it first (cmake --build build)`);
    const files = corpus();
    const page = await openPage();
    await page.setInputFiles('input[type=file]', files);
    await page.waitForFunction((n) => {
      const states = [...document.querySelectorAll('[data-file]')].map((s) => s.dataset.state);
      return states.length === n && states.every((s) => s !== 'waiting' && s !== 'reading');
    }, files.length, { timeout: 300_000 });
    const shown = await page.evaluate(() => window.recipscanResults());
    assert.equal(shown.length, files.length);
    const differences = [];
    for (const [i, path] of files.entries()) {
      const file = basename(path);
      const result = shown[i];
      assert.equal(result.file, file);
      const tool = toolMessages(path);
      const listed = new Set(result.messages.map((m) => m.message));
      const expected = tool
        .filter((m) => listed.has(m.message) || m.verdict !== 'plain' || m.kind === 'mail' || m.kind === 'msg')
        .map(comparable);
      const actual = result.messages.map(comparable);
      try {
        assert.deepEqual(actual, expected);
      } catch (e) {
        differences.push(`${file}:\n${e.message}`);
      }
    }
    assert.deepEqual(differences, [], differences.join('\n\n'));
    // The PEM file shows its certificate and its message, both.
    const both = page.locator('[data-file="certificate-then-message.pem"]');
    assert.equal(await both.locator('[data-message]').count(), 1);
    assert.equal(await both.locator('[data-certificate]').count(), 1);
    await check(page);
  });
});
