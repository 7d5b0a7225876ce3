// SPDX-License-Identifier: MIT
// Takes the README's screenshot of the page's certificate step: a message,
// then a certificate file and a PKCS #12 backup opened with its password,
// the records they stand for marked as the user's.
//
// Usage: node certs-screenshot.mjs [OUTPUT_DIR]   (default: docs/ of the project)
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const page = resolve(process.env.RECIPSCAN_PAGE || join(root, 'build-web/web/recipscan.html'));
const out = resolve(process.argv[2] || join(root, 'docs'));
const data = (name) => join(root, 'tests/data', name);
mkdirSync(out, { recursive: true });

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
const context = await browser.newContext({ colorScheme: 'light', viewport: { width: 1000, height: 900 } });
const tab = await context.newPage();
await tab.goto(pathToFileURL(page).href);
await tab.setInputFiles('input[type=file]',
  [data('several-recipients.p7m'), data('certs/alice.pem'), data('certs/dave.pem'), data('certs/openssl-default.p12')]);
const backup = '[data-file="openssl-default.p12"]';
await tab.waitForSelector(`${backup}[data-state="locked"]`, { state: 'attached' });
await tab.fill(`${backup} input[type=password]`, 'recipscan');
await tab.click(`${backup} button.primary`);
await tab.waitForSelector(`${backup}[data-state="done"]`, { state: 'attached' });
await tab.locator('details.help').evaluate((node) => node.remove());
await tab.screenshot({ path: join(out, 'page-certificates.png'), fullPage: true });
console.log(`wrote ${join(out, 'page-certificates.png')}`);
await browser.close();
