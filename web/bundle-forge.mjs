// SPDX-License-Identifier: MIT
// Makes the part of node-forge the page needs into one classic script that
// defines `RecipscanForge`: the legacy PKCS #12 ciphers (3DES, RC2), AES for
// the 192-bit keys WebCrypto in Chromium refuses, the digests and the PKCS #12
// key derivation (RFC 7292 appendix B), taken from
// the package's own files (installed by `npm ci` in web/, pinned by its lock
// file) and wrapped each as a CommonJS module, so the page asks for nothing
// at run time. The modules pbe.js loads but the functions used never call
// (PBKDF2, PEM, random numbers, RSA) are left out; requiring one gives
// an empty object. The package's license heads the script.
//
// Usage: node bundle-forge.mjs NODE_FORGE_DIR OUTPUT.js
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const args = process.argv.slice(2);
if (args.length !== 2) {
  console.error('usage: node bundle-forge.mjs NODE_FORGE_DIR OUTPUT.js');
  process.exit(2);
}
const [dir, outputPath] = args;
const fail = (message) => {
  console.error(`bundle-forge.mjs: ${message}`);
  process.exit(1);
};

let pkg;
try {
  pkg = JSON.parse(readFileSync(join(dir, 'package.json'), 'utf8'));
} catch (e) {
  fail(`no node-forge in ${dir} (run "npm ci" in web/): ${e.message}`);
}
// jsbn for pbe.js, which takes BigInteger from it as it loads.
const entries = ['aes', 'des', 'rc2', 'sha1', 'sha256', 'sha512', 'jsbn', 'pbe'];
const omitted = new Set(['pbkdf2', 'pem', 'random', 'rsa']);

// The modules the entries need, found by their require('./name') calls.
const sources = new Map();
const pending = [...entries];
while (pending.length) {
  const name = pending.pop();
  if (sources.has(name) || omitted.has(name)) continue;
  const text = readFileSync(join(dir, 'lib', `${name}.js`), 'utf8');
  sources.set(name, text);
  for (const [, dep] of text.matchAll(/require\('\.\/([\w.-]+)'\)/g)) pending.push(dep);
}

const license = readFileSync(join(dir, 'LICENSE'), 'utf8').replace(/\*\//g, '* /');
const modules = [...sources].map(([name, text]) =>
  `${JSON.stringify(name)}: function (module, exports, require) {\n${text}\n}`).join(',\n');
const script = `/* node-forge ${pkg.version}, parts (${[...sources.keys()].sort().join(', ')}).
${license}
*/
const RecipscanForge = (() => {
const modules = {
${modules}
};
const omitted = new Set(${JSON.stringify([...omitted])});
const cache = new Map();
const require = (request) => {
  const name = request.startsWith('./') ? request.slice(2) : null;
  if (name !== null && omitted.has(name)) return {};
  if (name === null || !Object.hasOwn(modules, name)) {
    throw new Error('node-forge: ' + request + ' is not in the page');
  }
  if (!cache.has(name)) {
    const module = { exports: {} };
    cache.set(name, module);
    modules[name](module, module.exports, require);
  }
  return cache.get(name).exports;
};
${entries.map((e) => `require('./${e}');`).join('\n')}
return require('./forge');
})();
`;
if (/<\/script|<!--/i.test(script)) fail('node-forge holds "</script" or "<!--"');
writeFileSync(outputPath, script);
