// SPDX-License-Identifier: MIT
// Makes the page's script from its modules (web/page/): plain ES modules, each
// one job, joined into one classic script the page inlines, so the page loads
// nothing at run time. Each module becomes a function run once, in the order
// its imports need, that returns what it exports; its imports become
// constants taken from the modules before it.
//
// The modules keep to a form this joiner reads without a parser: imports only
// as `import { a, b as c } from './name.js';` at the start of a line, and
// exports only as one `export { a, b as c };` statement. Anything else that
// looks like an import or an export fails the build, as does a cycle.
//
// Usage: node bundle-page.mjs ENTRY.js OUTPUT.js
import { readFileSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';

const args = process.argv.slice(2);
if (args.length !== 2) {
  console.error('usage: node bundle-page.mjs ENTRY.js OUTPUT.js');
  process.exit(2);
}
const [entryPath, outputPath] = args;
const fail = (message) => {
  console.error(`bundle-page.mjs: ${message}`);
  process.exit(1);
};

const IMPORT = /^import\s*\{([^}]*)\}\s*from\s*'\.\/([\w-]+)\.js';[ \t]*$/gm;
const EXPORT = /^export\s*\{([^}]*)\};[ \t]*$/gm;
const IDENT = /^[A-Za-z_$][\w$]*$/;

// "a, b as c" as pairs [name, local].
function names(list, where) {
  return list.split(',').map((s) => s.trim()).filter(Boolean).map((item) => {
    const [name, local = name, ...rest] = item.split(/\s+as\s+/);
    if (rest.length || !IDENT.test(name) || !IDENT.test(local)) fail(`${where}: cannot read "${item}"`);
    return [name, local];
  });
}

const dir = dirname(entryPath);
const modules = new Map();  // name -> { imports, exports, body }
const order = [];
const visiting = new Set();

function load(name, from) {
  if (modules.has(name)) return;
  if (visiting.has(name)) fail(`${name}.js is imported in a cycle (from ${from})`);
  visiting.add(name);
  const path = join(dir, `${name}.js`);
  let text;
  try {
    text = readFileSync(path, 'utf8');
  } catch (e) {
    fail(`${from} imports ${name}.js, which cannot be read (${e.message})`);
  }
  const imports = [];
  text = text.replace(IMPORT, (all, list, dep) => {
    imports.push({ dep, names: names(list, `${name}.js`) });
    return '';
  });
  const exports = [];
  text = text.replace(EXPORT, (all, list) => {
    exports.push(...names(list, `${name}.js`));
    return '';
  });
  if (/^\s*(import|export)\b/m.test(text)) fail(`${name}.js has an import or export in another form`);
  for (const { dep } of imports) load(dep, `${name}.js`);
  visiting.delete(name);
  modules.set(name, { imports, exports, body: text });
  order.push(name);
}
load(basename(entryPath, '.js'), 'the command line');

const variable = (name) => `module_${name.replace(/-/g, '_')}`;
let script = "'use strict';\n(() => {\n";
for (const name of order) {
  const { imports, exports, body } = modules.get(name);
  for (const { dep, names: wanted } of imports) {
    const given = modules.get(dep).exports.map(([, local]) => local);
    for (const [wantedName] of wanted) {
      if (!given.includes(wantedName)) fail(`${name}.js imports ${wantedName}, which ${dep}.js does not export`);
    }
  }
  const taken = imports.map(({ dep, names: wanted }) =>
    `const { ${wanted.map(([n, local]) => (n === local ? n : `${n}: ${local}`)).join(', ')} } = ${variable(dep)};\n`).join('');
  const given = exports.map(([local, n]) => (n === local ? n : `${n}: ${local}`)).join(', ');
  script += `// --- ${name}.js\nconst ${variable(name)} = (() => {\n${taken}${body.trim()}\nreturn { ${given} };\n})();\n`;
}
script += '})();\n';
writeFileSync(outputPath, script);
