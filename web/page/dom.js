// SPDX-License-Identifier: MIT
// The page's building blocks: making elements, code that wraps only where it
// may, buttons that copy, disclosures, and numbers and sizes in words.
import { announce } from './announce.js';

// el('tag.class', {attr: value}, child...) makes an element: an attribute that
// is false, null or undefined is left out, true gives it empty, and "text"
// sets the text; a child that is null, undefined or false is left out.
function el(tagAndClasses, attrs, ...children) {
  const [tag, ...classes] = tagAndClasses.split('.');
  const node = document.createElement(tag);
  if (classes.length) node.className = classes.join(' ');
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === false || value === null || value === undefined) continue;
    if (name === 'text') node.textContent = value;
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children) {
    if (child !== null && child !== undefined && child !== false) node.append(child);
  }
  return node;
}

function formatSize(bytes) {
  const units = ['bytes', 'KiB', 'MiB', 'GiB', 'TiB'];
  let value = bytes, unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${bytes} ${bytes === 1 ? 'byte' : 'bytes'}`;
  return `${value < 10 ? value.toFixed(1) : Math.round(value)} ${units[unit]}`;
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
const NUMBERS = ['No', 'One', 'Two', 'Three', 'Four', 'Five', 'Six', 'Seven', 'Eight', 'Nine', 'Ten'];
const spelled = (n) => NUMBERS[n] || String(n);

// A code element showing |value|, which may wrap at its spaces, and after
// each |wrap| characters (a number) or each |wrap| (a string), but nowhere
// else: a serial broken inside a byte misleads.
function code(value, wrap, node = el('code')) {
  node.replaceChildren();
  let pieces = [value];
  if (typeof wrap === 'number') {
    pieces = [];
    for (let i = 0; i < value.length; i += wrap) pieces.push(value.slice(i, i + wrap));
  } else if (typeof wrap === 'string') {
    pieces = value.split(wrap).map((p, i, all) => (i < all.length - 1 ? p + wrap : p));
  }
  pieces.forEach((piece, i) => {
    if (i > 0) node.append(el('wbr'));
    node.append(piece);
  });
  return node;
}

function copyFallback(text) {
  const area = el('textarea.visually-hidden', { 'aria-hidden': 'true', tabindex: '-1' });
  area.value = text;
  document.body.append(area);
  const focused = document.activeElement;
  area.select();
  let copied = false;
  try {
    copied = document.execCommand('copy');
  } catch (e) {
    copied = false;
  }
  area.remove();
  if (focused && focused.focus) focused.focus();
  return copied;
}

// A button whose visible words |label| begin its accessible name, which
// |more| (said, not shown) completes: "Copy" + " serial of recipient 1".
function labelled(node, label, more) {
  node.replaceChildren(el('span.shown', { text: label }), more ? el('span.visually-hidden', { text: ` ${more}` }) : null);
  return node;
}

async function copy(text, button, what) {
  let copied = false;
  try {
    await navigator.clipboard.writeText(text);
    copied = true;
  } catch (e) {
    copied = copyFallback(text);
  }
  const shown = button.querySelector('.shown');
  const label = button.dataset.label || shown.textContent;
  button.dataset.label = label;
  shown.textContent = copied ? 'Copied' : 'Copy failed';
  announce(copied ? `Copied ${what || text}` : 'Copying failed: select the text and copy it instead.');
  clearTimeout(button.restore);
  button.restore = setTimeout(() => { shown.textContent = label; }, 2500);
}

function copyButton(text, label, more, what) {
  const button = labelled(el('button.copy', { type: 'button' }), label, more);
  button.addEventListener('click', () => {
    const value = typeof text === 'function' ? text() : text;
    copy(value, button, typeof what === 'function' ? what(value) : what);
  });
  return button;
}

// A disclosure: a summary the user opens to see |children|.
const disclosure = (className, summary, ...children) =>
  el(`details.${className}`, {}, el('summary', { text: summary }), ...children);

export { el, formatSize, plural, spelled, code, labelled, copyButton, disclosure };
