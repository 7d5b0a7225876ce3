// SPDX-License-Identifier: MIT
// Serial numbers as the user looks them up: the report's form ("00 C8") in
// the form the page's chooser names, with one Copy button and the other
// forms folded; the chooser redraws every serial shown.
import { code, copyButton, disclosure, el } from './dom.js';

// The forms of a serial, each named by where the user will paste or look it
// up: id, the setting's words, the name of the row, and where a long value
// may wrap (see code()).
const FORMATS = [
  ['report', 'As in this page’s report (2A D3 …)', 'As in the report', null],
  ['openssl', 'For OpenSSL and Linux tools (2AD3…)', 'OpenSSL, Linux', 2],
  ['windows', 'For Windows’ certificate manager (2a d3 …)', 'Windows certificate manager', null],
  ['nss', 'For Thunderbird and Firefox (2A:D3:…)', 'Thunderbird, Firefox', ':'],
  ['decimal', 'As a decimal number', 'Decimal number', 3],
];
let format = 'report';

function serialIn(form, serial) {
  const bytes = serial.split(' ').filter(Boolean);
  if (bytes.length === 0) return serial;
  let first = 0;
  while (first < bytes.length - 1 && bytes[first] === '00') first += 1;
  switch (form) {
    case 'openssl': return bytes.slice(first).join('');
    case 'windows': return bytes.join(' ').toLowerCase();
    case 'nss': return bytes.join(':');
    case 'decimal': return BigInt('0x' + bytes.join('')).toString();
    default: return bytes.join(' ');
  }
}
// |serial| in the form the page's chooser names.
const serialShown = (serial) => serialIn(format, serial);
const wrapOf = (form) => FORMATS.find((f) => f[0] === form)[3];

// The serial shown in the page-wide form, with its one Copy button and the
// other forms folded.
function serialBlock(serial, what) {
  const value = el('code.serial', { 'data-serial-shown': serial });
  code(serialIn(format, serial), wrapOf(format), value);
  const rows = FORMATS.map(([id, , name, wrap]) => el('tr', {},
    el('th', { scope: 'row', text: name }), el('td', {}, code(serialIn(id, serial), wrap))));
  return [
    el('p.serial-line', {}, el('span.label', { text: 'Serial ' }), value, ' ',
      copyButton(() => serialIn(format, serial), 'Copy', `serial of ${what}`, (v) => v)),
    disclosure('formats', 'Other formats', el('table.forms', {}, el('tbody', {}, ...rows))),
  ];
}

// Fills |choice|, the page's <select>, with the forms, and redraws each
// serial under |root| when another is chosen.
function chooseSerialsIn(choice, root) {
  choice.replaceChildren(...FORMATS.map(([id, words]) => el('option', { value: id, text: words })));
  choice.addEventListener('change', () => {
    format = choice.value;
    for (const node of root.querySelectorAll('[data-serial-shown]')) {
      code(serialIn(format, node.dataset.serialShown), wrapOf(format), node);
    }
  });
}

export { serialBlock, serialShown, chooseSerialsIn };
