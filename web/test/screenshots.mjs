// SPDX-License-Identifier: MIT
// Takes the README's screenshots of the built page, light and dark, at a
// desktop width (the whole page) and a phone's (its first screen), with two
// of the test inputs read: a mail with recipients, and a message whose recipients
// are named by key identifier.
//
// Usage: node screenshots.mjs [OUTPUT_DIR]   (default: docs/ of the project)
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const page = resolve(process.env.RECIPSCAN_PAGE || join(root, 'build-web/web/recipscan.html'));
const out = resolve(process.argv[2] || join(root, 'docs'));
const files = ['several-recipients.eml', 'key-identifier.p7m'].map((f) => join(root, 'tests/data', f));
mkdirSync(out, { recursive: true });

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
  await tab.waitForSelector('[data-file="key-identifier.p7m"][data-state="done"]', { state: 'attached' });
  await tab.screenshot({ path: join(out, name), fullPage });
  await context.close();
  console.log(`wrote ${join(out, name)}`);
}
await browser.close();
