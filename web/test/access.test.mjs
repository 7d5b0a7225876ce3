// SPDX-License-Identifier: MIT
// The page for everyone, in headless Chromium: axe-core's WCAG 2.x A and AA
// rules over each state the page reaches (empty, a message, a signed mail, a
// locked and an unlocked backup, a mailbox with a matching certificate),
// light and dark, at a desktop's width and a phone's; where focus goes and
// what the live region says when the user acts; the Tab stops of a
// recipient; the size of every control; and the list the user keeps (a file
// chosen twice, Remove, Clear all, a wrong password).
//
// Run after the page is built: `npm ci && npm test` in web/test.
import assert from 'node:assert/strict';
import { readFileSync, mkdtempSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';
import { check, openPage as openBrowserPage, root, useBrowser } from './browser.mjs';

const data = (name) => join(root, 'tests/data', name);
const work = mkdtempSync(join(tmpdir(), 'recipscan-access-'));
const axeSource = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const PASSWORD = 'recipscan';
const section = (name) => `[data-file="${name}"]`;

useBrowser(work);

const DESKTOP = { width: 1280, height: 900 };
const PHONE = { width: 390, height: 844 };

// A fresh page (browser.mjs) in |colorScheme| at |viewport|; |touch| makes
// its pointer coarse, as a phone's.
function openPage({ colorScheme = 'light', viewport = DESKTOP, touch = false } = {}) {
  return openBrowserPage(async (page, context) => {
    page.setDefaultTimeout(90_000);
    await context.grantPermissions(['clipboard-read', 'clipboard-write']);
    await page.emulateMedia({ colorScheme });
    await page.setViewportSize(viewport);
    if (touch) {
      const cdp = await context.newCDPSession(page);
      await cdp.send('Emulation.setTouchEmulationEnabled', { enabled: true, maxTouchPoints: 5 });
      await cdp.send('Emulation.setEmitTouchEventsForMouse', { enabled: true, configuration: 'mobile' });
    }
  });
}

async function settled(page, name) {
  await page.waitForFunction((n) => [...document.querySelectorAll('[data-file]')]
    .some((s) => s.dataset.file === n && !['reading', 'waiting'].includes(s.dataset.state)), name);
}

// axe-core's WCAG 2.0, 2.1 and 2.2 A and AA rules over the page, with every
// disclosure open (what is folded must pass too); the violations, in words.
async function violations(page) {
  // Evaluated as the browser's tools evaluate, which the page's policy
  // (no eval) does not stop.
  if (!(await page.evaluate(() => Boolean(window.axe)))) await page.evaluate(axeSource);
  return page.evaluate(async () => {
    const closed = [...document.querySelectorAll('details:not([open])')];
    for (const d of closed) d.open = true;
    const result = await window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'] },
      resultTypes: ['violations'],
    });
    for (const d of closed) d.open = false;
    return result.violations.map((v) => `${v.id} (${v.impact}): ${v.help}: ` +
      v.nodes.slice(0, 3).map((n) => `${n.target.join(' ')} ${n.failureSummary.replace(/\s+/g, ' ')}`).join(' | '));
  });
}

// Controls smaller than |least| CSS px in either direction.
async function smallControls(page, least) {
  return page.evaluate((min) => [...document.querySelectorAll('button, select, input:not(.visually-hidden), summary, a[href], label.button')]
    .filter((c) => c.offsetParent !== null)
    .map((c) => ({ c, box: c.getBoundingClientRect() }))
    .filter(({ box }) => box.width > 0 && (box.height < min || box.width < min))
    .map(({ c, box }) => `${c.outerHTML.slice(0, 80)} ${box.width.toFixed(1)}x${box.height.toFixed(1)}`), least);
}

const focused = (page) => page.evaluate(() => {
  const a = document.activeElement;
  if (!a || a === document.body) return 'body';
  return `${a.tagName.toLowerCase()}${a.id ? `#${a.id}` : ''}:${(a.textContent || '').trim().slice(0, 60)}`;
});
const spoken = (page, pattern) => page.waitForFunction(
  (source) => new RegExp(source).test(document.getElementById('status').textContent), pattern.source);

async function openBackup(page, name, password = PASSWORD) {
  await page.fill(`${section(name)} input[type=password]`, password);
  await page.locator(section(name)).getByRole('button', { name: /^Open/ }).click();
}

// Each state the page reaches, by what it takes to get there.
const STATES = [
  ['empty', async () => {}],
  ['a message', async (page) => {
    await page.setInputFiles('#files', data('several-recipients.p7m'));
    await settled(page, 'several-recipients.p7m');
  }],
  ['a signed mail', async (page) => {
    await page.setInputFiles('#files', data('signed-detached.eml'));
    await settled(page, 'signed-detached.eml');
  }],
  ['a locked backup', async (page) => {
    await page.setInputFiles('#files', [data('several-recipients.p7m'), data('certs/openssl-default.p12')]);
    await settled(page, 'openssl-default.p12');
  }],
  ['a backup after a wrong password', async (page) => {
    await page.setInputFiles('#files', data('certs/openssl-3des.p12'));
    await settled(page, 'openssl-3des.p12');
    await openBackup(page, 'openssl-3des.p12', 'wrong');
    await page.waitForSelector('[aria-invalid="true"]');
  }],
  ['an unlocked backup', async (page) => {
    await page.setInputFiles('#files', [data('several-recipients.p7m'), data('certs/openssl-default.p12')]);
    await settled(page, 'openssl-default.p12');
    await openBackup(page, 'openssl-default.p12');
    await page.waitForSelector(`${section('openssl-default.p12')}[data-state="done"]`);
  }],
  ['a mailbox with a matching certificate', async (page) => {
    await page.setInputFiles('#files', [data('mailbox.mbox'), data('certs/bob.pem')]);
    await settled(page, 'bob.pem');
    await page.waitForSelector('[data-distinct][data-mine]');
  }],
  ['a cancelled file, to read again', async (page) => {
    await page.evaluate(() => {
      ReadableStreamBYOBReader.prototype.read = () => new Promise(() => {});
    });
    await page.setInputFiles('#files', data('several-recipients.p7m'));
    await page.waitForSelector('[data-state="reading"]');
    await page.$eval('[data-file] .progress', (p) => { p.hidden = false; });
    await page.getByRole('button', { name: /^Cancel reading/ }).click();
    await page.waitForSelector('[data-state="cancelled"] button.again:not([hidden])');
  }],
  ['a mailbox filtered by a certificate, its details open', async (page) => {
    await page.setInputFiles('#files', [data('mailbox.mbox'), data('recipients/issuers.p7m'), data('certs/dave.pem')]);
    await settled(page, 'dave.pem');
    await page.locator('[data-distinct] button.filter').first().click();
    await page.waitForSelector('[data-file="mailbox.mbox"][data-filtered]');
    for (const details of await page.$$('details.left-out, details.unreportable')) await details.evaluate((d) => { d.open = true; });
  }],
];

describe('axe-core finds no WCAG 2.x A or AA violation', () => {
  for (const [state, reach] of STATES) {
    for (const colorScheme of ['light', 'dark']) {
      test(`${state}, ${colorScheme}`, async () => {
        const page = await openPage({ colorScheme, viewport: DESKTOP });
        await reach(page);
        // The same state, at a desktop's width and then a phone's.
        for (const viewport of [DESKTOP, PHONE]) {
          await page.setViewportSize(viewport);
          assert.deepEqual(await violations(page), [], `${viewport.width} px`);
          assert.deepEqual(await smallControls(page, 24), [], `${viewport.width} px: controls under 24 x 24 px`);
        }
        await check(page);
      });
    }
  }
});

describe('the answer first', () => {
  const cases = [
    // file, what it takes, the message's verdict, its answer
    ['several-recipients.p7m', [], 'encrypted',
      /^Encrypted for 4 certificates\. Add your certificate or backup to see whether one is yours\.$/],
    ['several-recipients.p7m', ['certs/bob.pem'], 'encrypted', /^Encrypted for 4 certificates\. One is yours: bob \(in bob\.pem\)\.$/],
    ['several-recipients.p7m', ['certs/erin.pem'], 'encrypted', /^Encrypted for 4 certificates; your certificate does not open it\.$/],
    ['key-identifier.p7m', [], 'encrypted', /^Encrypted for 2 certificates\. Add/],
    // Signed with the user's own certificate, as a mail the user sent.
    ['signed-detached.eml', ['certs/bob.pem'], 'signed',
      /^Signed with your certificate bob \(in bob\.pem\), not encrypted: anyone can read it\.$/],
  ];
  for (const [file, certificates, verdict, answer] of cases) {
    test(`${file}${certificates.length ? ` with ${certificates.join(', ')}` : ''}: ${verdict}`, async () => {
      const page = await openPage();
      await page.setInputFiles('#files', [data(file), ...certificates.map(data)]);
      for (const c of certificates) await settled(page, c.split('/').pop());
      await settled(page, file);
      const message = page.locator(`${section(file)} [data-message]`);
      assert.equal(await message.getAttribute('data-verdict'), verdict);
      await page.waitForFunction(([f, source]) => new RegExp(source)
        .test(document.querySelector(`[data-file="${f}"] [data-answer]`).textContent), [file, answer.source]);
      assert.equal(await message.evaluate((m) => m.firstElementChild.hasAttribute('data-answer')), true,
        'the answer is the message\'s first line');
      await check(page);
    });
  }

  test('a backup\'s CA certificate is not counted as the user\'s', async () => {
    const page = await openPage();
    await page.setInputFiles('#files', [data('pkcs7-smime.p7m'), data('certs/openssl-default.p12')]);
    await settled(page, 'openssl-default.p12');
    await openBackup(page, 'openssl-default.p12');
    await page.waitForSelector(`${section('openssl-default.p12')}[data-state="done"]`);
    assert.match(await page.textContent(`${section('pkcs7-smime.p7m')} [data-answer]`), /your certificate does not open it/);
    await check(page);
  });
});

describe('focus and the live region', () => {
  test('a backup opened: focus on its heading, and the region says what it opens', async () => {
    const page = await openPage();
    await page.setInputFiles('#files', [data('several-recipients.p7m'), data('certs/openssl-default.p12')]);
    await settled(page, 'openssl-default.p12');
    await openBackup(page, 'openssl-default.p12');
    await spoken(page, /^Opened openssl-default\.p12: 1 certificate of yours .*, and it opens 1 message\.$/);
    assert.equal(await focused(page), 'h2#file-2-name:openssl-default.p12');
    assert.match(await page.textContent(`${section('several-recipients.p7m')} [data-answer]`),
      /One is yours: bob \(in backup openssl-default\.p12\)/);
    assert.match(await page.textContent(`${section('several-recipients.p7m')} .summary`), /one is yours/);
    assert.equal(await page.locator('[role=status], [aria-live]').count(), 1, 'one live region');
    await check(page);
  });

  test('a wrong password: the field says so, with a hint, and keeps focus; the password can be shown', async () => {
    const page = await openPage();
    await page.setInputFiles('#files', data('certs/openssl-3des.p12'));
    await settled(page, 'openssl-3des.p12');
    const field = page.locator(`${section('openssl-3des.p12')} input`);
    await openBackup(page, 'openssl-3des.p12', 'not it');
    await page.waitForSelector('input[aria-invalid="true"]');
    const hint = await field.evaluate((f) => document.getElementById(f.getAttribute('aria-describedby')).textContent);
    assert.match(hint, /not this backup’s password.*exported.*Caps Lock/);
    assert.match(await focused(page), /^input/);
    await spoken(page, /^Wrong password for openssl-3des\.p12/);
    const show = page.locator(section('openssl-3des.p12')).getByRole('button', { name: 'Show password' });
    await show.click();
    assert.equal(await field.getAttribute('type'), 'text');
    assert.equal(await show.getAttribute('aria-pressed'), 'true');
    await check(page);
  });

  test('Copy says what it copied, and its name follows what it shows', async () => {
    const page = await openPage();
    await page.setInputFiles('#files', data('several-recipients.p7m'));
    await settled(page, 'several-recipients.p7m');
    const copy = page.locator('[data-record]').nth(1).getByRole('button', { name: /^Copy/ });
    await copy.click();
    await page.waitForFunction(() => /^Copied/.test(document.querySelectorAll('[data-record]')[1].querySelector('button').textContent));
    await spoken(page, /^Copied 00 C8$/);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '00 C8');
    await check(page);
  });

  test('Remove and Clear all: focus on the next file, then the file chooser', async () => {
    const page = await openPage();
    await page.setInputFiles('#files', [data('several-recipients.p7m'), data('pkcs7-smime.p7m'), data('certs/bob.pem')]);
    await settled(page, 'bob.pem');
    await page.waitForSelector('[data-record][data-mine]');
    await page.getByRole('button', { name: 'Remove bob.pem' }).click();
    await spoken(page, /^Removed bob\.pem\.$/);
    assert.equal(await focused(page), 'h2#file-2-name:pkcs7-smime.p7m', 'the file before, the last one gone');
    assert.equal(await page.locator('[data-mine]').count(), 0, 'its certificate no longer marks a record');
    assert.match(await page.textContent(`${section('several-recipients.p7m')} [data-answer]`), /^Encrypted for 4 certificates\. Add/);
    await page.getByRole('button', { name: 'Remove several-recipients.p7m' }).click();
    assert.equal(await focused(page), 'h2#file-2-name:pkcs7-smime.p7m', 'the file after');
    await page.getByRole('button', { name: 'Clear all' }).click();
    await spoken(page, /the list is empty/);
    assert.equal(await page.locator('[data-file]').count(), 0);
    assert.equal(await focused(page), 'input#files:');
    await check(page);
  });

  test('a file chosen again is not added again, and the region says so', async () => {
    const page = await openPage();
    await page.setInputFiles('#files', data('several-recipients.p7m'));
    await settled(page, 'several-recipients.p7m');
    await page.setInputFiles('#files', data('several-recipients.p7m'));
    await spoken(page, /^several-recipients\.p7m is already in the list/);
    assert.equal(await page.locator('[data-file]').count(), 1);
    await check(page);
  });

  test('cancelled: focus on the file\'s heading', async () => {
    const page = await openPage();
    await page.evaluate(() => {
      // Reads that never end, so the file is still being read when cancelled.
      ReadableStreamBYOBReader.prototype.read = () => new Promise(() => {});
    });
    await page.setInputFiles('#files', data('several-recipients.p7m'));
    await page.waitForSelector('[data-state="reading"]');
    // Its progress shows once a block is read; here none ever is.
    await page.$eval('[data-file] .progress', (p) => { p.hidden = false; });
    await page.getByRole('button', { name: /^Cancel reading/ }).click();
    await page.waitForSelector('[data-state="cancelled"]');
    assert.equal(await focused(page), 'h2#file-1-name:several-recipients.p7m');
    await spoken(page, /^Cancelled several-recipients\.p7m/);
    await check(page);
  });
});

describe('the keyboard', () => {
  test('at most two Tab stops a recipient, and a mailbox\'s list can be skipped', async () => {
    const page = await openPage();
    await page.setInputFiles('#files', [data('several-recipients.p7m'), data('mailbox.mbox')]);
    await settled(page, 'mailbox.mbox');
    const stops = await page.$$eval('[data-record]', (records) => records.map((r) =>
      [...r.querySelectorAll('button, summary, a[href], input, select, [tabindex]:not([tabindex="-1"])')]
        .filter((c) => c.offsetParent !== null).length));
    assert.ok(stops.length > 0 && stops.every((n) => n <= 2), `Tab stops per recipient: ${stops}`);
    // Tab from the file chooser reaches the first recipient's Copy within
    // a few stops: the toolbar, the file's Remove, then the recipient.
    await page.focus('#files');
    const reached = [];
    for (let i = 0; i < 6; i += 1) {
      await page.keyboard.press('Tab');
      reached.push(await focused(page));
    }
    assert.ok(reached.some((f) => /^button:Copy serial of recipient 1/.test(f)), reached.join(' / '));
    const skip = page.locator(`${section('mailbox.mbox')} a.skip`);
    await skip.focus();
    await page.keyboard.press('Enter');
    assert.match(await focused(page), /^p#file-2-after:End of the messages of mailbox\.mbox/);
    await check(page);
  });
});

describe('sizes on a touch screen', () => {
  test('every control is 44 px tall where the pointer is coarse', async () => {
    const page = await openPage({ viewport: PHONE, touch: true });
    assert.equal(await page.evaluate(() => matchMedia('(pointer: coarse)').matches), true);
    await page.setInputFiles('#files', [data('several-recipients.p7m'), data('certs/openssl-default.p12')]);
    await settled(page, 'openssl-default.p12');
    assert.deepEqual(await smallControls(page, 44), []);
    await check(page);
  });
});
