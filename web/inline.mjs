// SPDX-License-Identifier: MIT
// Makes the one-file page: puts the style sheet and one script (emscripten's
// module loader, with the wasm inside it, then the page's own script, which
// bundle-page.mjs joined from its modules) into the HTML template, and writes
// a Content-Security-Policy that allows exactly those two inline blocks, by
// their SHA-256 hashes, and nothing else.
//
// Usage: node inline.mjs TEMPLATE.html STYLE.css MODULE.js PAGE.js OUTPUT.html [MORE...]
// MORE: further style sheets (.css), each added after the style sheet, and
// scripts (.js) the page's script uses (node-forge's), each added before it;
// in the order given.
import { createHash } from 'node:crypto';
import { readFileSync, writeFileSync } from 'node:fs';

const args = process.argv.slice(2);
if (args.length < 5 || args.slice(5).some((path) => !/\.(css|js)$/.test(path))) {
  console.error('usage: node inline.mjs TEMPLATE.html STYLE.css MODULE.js PAGE.js OUTPUT.html [MORE.css|MORE.js...]');
  process.exit(2);
}
const [templatePath, stylePath, modulePath, pagePath, outputPath, ...more] = args;
const read = (path) => readFileSync(path, 'utf8');
const moreOf = (extension) => more.filter((path) => path.endsWith(extension)).map((path) => `\n${read(path)}`).join('');

const style = read(stylePath) + moreOf('.css');
// The loader would fetch its inlined wasm from a data: URL, which the policy
// forbids (and which a browser reports as a blocked request). Run where fetch
// does not exist, it decodes the wasm itself and asks for nothing.
const script = `const createRecipscan = ((fetch) => {
${read(modulePath)}
return createRecipscan;
})(undefined);
${moreOf('.js')}
${read(pagePath)}`;

// Inline blocks end at the first closing tag, whatever quotes it stands in.
const fail = (message) => {
  console.error(`inline.mjs: ${message}`);
  process.exit(1);
};
if (/<\/style/i.test(style)) fail(`${stylePath} holds "</style"`);
if (/<\/script|<!--/i.test(script)) fail('a script holds "</script" or "<!--"');

const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const policy = [
  "default-src 'none'",
  `script-src ${hash(script)} 'wasm-unsafe-eval'`,
  `style-src ${hash(style)}`,
  // Only the empty favicon, so the browser asks for no other.
  'img-src data:',
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');

let page = read(templatePath);
const slots = { '@CSP@': policy, '@STYLE@': style, '@SCRIPT@': script };
for (const [slot, text] of Object.entries(slots)) {
  const parts = page.split(slot);
  if (parts.length !== 2) fail(`${templatePath} must hold ${slot} exactly once`);
  page = parts[0] + text + parts[1];
}
writeFileSync(outputPath, page);
