// SPDX-License-Identifier: MIT
// What the page's test files share: where the built page is, Chromium
// launched before a file's tests and closed after them, and a fresh page that
// records every request, console error and policy violation, which check()
// then asserts were none but the page itself.
//
// RECIPSCAN_PAGE names the page (default: build-web/web/recipscan.html),
// CHROMIUM the browser (default: /usr/bin/chromium).
import assert from 'node:assert/strict';
import { existsSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const pagePath = resolve(process.env.RECIPSCAN_PAGE || join(root, 'build-web/web/recipscan.html'));
export const pageUrl = pathToFileURL(pagePath).href;

let browser;

// useBrowser launches Chromium before the calling file's tests and closes it
// after them, then removes |work|, the file's folder for what it makes.
export function useBrowser(work) {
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
}

// The browser useBrowser launched, for what a test asks of it directly.
export const currentBrowser = () => browser;

// openPage opens the page in a fresh context; |prepare(page, context)| runs
// first, for what a test file needs besides (permissions, scripts run before
// the page's own, timeouts).
export async function openPage(prepare = async () => {}) {
  const context = await browser.newContext();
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
  });
  await prepare(page, context);
  await page.goto(pageUrl);
  return page;
}

export async function check(page) {
  assert.deepEqual(page.problems, [], 'console errors, page errors or policy violations');
  assert.deepEqual(page.requests, [pageUrl], 'requests other than the page itself');
  await page.context().close();
}
