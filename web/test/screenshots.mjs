// SPDX-License-Identifier: MIT
// Takes the README's screenshots of the built page, light and dark, at a
// desktop width (the whole page) and a phone's (its first screen), with three
// inputs read: a mailbox, which leads with its summary of recipients; a
// signed, not encrypted message (made here with OpenSSL, where there is one);
// and a message cut short inside a serial.
//
// Usage: node screenshots.mjs [OUTPUT_DIR]   (default: docs/ of the project)
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const page = resolve(process.env.RECIPSCAN_PAGE || join(root, 'build-web/web/recipscan.html'));
const out = resolve(process.argv[2] || join(root, 'docs'));
const data = join(root, 'tests/data');
const work = mkdtempSync(join(tmpdir(), 'recipscan-shots-'));
mkdirSync(out, { recursive: true });

const files = [join(data, 'mailbox.mbox')];
try {
  const key = join(work, 'signer.key'), cert = join(work, 'signer.pem'), text = join(work, 'note.txt');
  writeFileSync(text, 'Signed, not sealed.\r\n');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-subj', '/CN=Example Signing CA/C=DE', '-set_serial', '4660', '-days', '30', '-keyout', key, '-out', cert],
  { stdio: 'ignore' });
  const signed = join(work, 'signed.p7m');
  execFileSync('openssl', ['cms', '-sign', '-nodetach', '-binary', '-outform', 'DER', '-in', text,
    '-signer', cert, '-inkey', key, '-out', signed]);
  files.push(signed);
} catch (e) {
  console.log('no openssl: the signed message is left out');
}
// The several-recipients message, cut short five bytes into its last serial.
const whole = readFileSync(join(data, 'several-recipients.p7m'));
const last = whole.indexOf(Buffer.from([0x02, 0x14, 0x3a, 0x01]));
const cut = join(work, 'cut-short.p7m');
writeFileSync(cut, whole.subarray(0, last + 2 + 5));
files.push(cut);

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const shots = [
  // name, colour scheme, viewport, pixel ratio, whole page or first screen
  ['page-light.png', 'light', { width: 1000, height: 900 }, 1, true],
  ['page-dark.png', 'dark', { width: 1000, height: 900 }, 1, true],
  ['page-phone-light.png', 'light', { width: 390, height: 844 }, 2, false],
  ['page-phone-dark.png', 'dark', { width: 390, height: 844 }, 2, false],
];
for (const [name, colorScheme, viewport, deviceScaleFactor, fullPage] of shots) {
  const context = await browser.newContext({ colorScheme, viewport, deviceScaleFactor });
  const tab = await context.newPage();
  await tab.goto(pathToFileURL(page).href);
  await tab.setInputFiles('input[type=file]', files);
  await tab.waitForSelector('[data-file="cut-short.p7m"][data-state="done"]', { state: 'attached' });
  await tab.screenshot({ path: join(out, name), fullPage });
  await context.close();
  console.log(`wrote ${join(out, name)}`);
}
await browser.close();
rmSync(work, { recursive: true, force: true });
