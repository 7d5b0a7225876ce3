// SPDX-License-Identifier: MIT
// The summary of a file: what it is, in words (the line under its name), the
// answer in short with what else to know, and for a mailbox the distinct
// certificates its messages need, each with how many messages it opens.
import { ownCount } from './certs.js';
import { code, copyButton, el, formatSize, plural } from './dom.js';
import { answerText, mineOf, otherName } from './render.js';
import { serialShown } from './serial.js';

const KIND_LABELS = {
  binary: 'Encrypted message file (.p7m)',
  pem: 'Encrypted message as text (PEM)',
  base64: 'Encrypted message as text (base64)',
  mail: 'E-mail',
  mbox: 'Mailbox',
  msg: 'Outlook message (.msg)',
  certificate: 'Certificate',
  pkcs12: 'Certificate backup (.p12, .pfx)',
};
// What a file that is no message is (the classifier's word for it): a
// label, and why it is not an encrypted e-mail, in one line.
const NOT_MAIL = 'This file isn’t an encrypted e-mail';
const FILE_TYPES = {
  unknown: ['Unknown', `${NOT_MAIL}: it holds no encrypted message, e-mail or mailbox this page can read.`],
  pgp: ['PGP message', `${NOT_MAIL} of the kind this page reads: it is a PGP message, opened with a PGP key rather than a certificate.`],
  zip: ['ZIP archive', `${NOT_MAIL}: it is a ZIP archive. If a message is inside, unpack it and choose that.`],
  image: ['Picture', `${NOT_MAIL}: it is a picture.`],
  pdf: ['PDF', `${NOT_MAIL}: it is a PDF document.`],
  text: ['Text', `${NOT_MAIL}: it is text with no encrypted message in it.`],
  empty: ['Empty', 'This file is empty.'],
  word: ['Word document', `${NOT_MAIL}: it is a Word document.`],
  excel: ['Excel workbook', `${NOT_MAIL}: it is an Excel workbook.`],
  powerpoint: ['PowerPoint presentation', `${NOT_MAIL}: it is a PowerPoint presentation.`],
};
// The line under a file's name: its size and what it is.
function fileLine(size, results) {
  let label = KIND_LABELS[results.kind];
  if (results.kind === 'other') label = (FILE_TYPES[results.what] || FILE_TYPES.unknown)[0];
  return `${formatSize(size)} · ${label}`;
}

// The file's summary: the answer in short, and what else to know.
// |file| is the File.
function summaryText(results, file, state, error) {
  const parts = [];
  // How far reading got, where it stopped: the bytes read, and the
  // messages in them (said below).
  const read = results.bytesRead;
  const reached = read && read < file.size
    ? ` after ${formatSize(read)} of ${formatSize(file.size)} (${Math.floor((read / file.size) * 100)} %)` : '';
  if (state === 'cancelled') {
    parts.push(results.messages || read
      ? `Cancelled${reached}: only the start of the file was read. Read again to read it whole.`
      : 'Cancelled before it was read.');
  } else if (state === 'failed') {
    // Only where something was found: a message with nothing in it is not.
    const found = results.recipients + results.signers + results.others > 0;
    parts.push(`${error || 'The file could not be read.'}${reached ? ` Reading stopped${reached}.` : ''}`
      + `${found ? ' What was found before it is listed.' : ''}`);
  } else if (results.kind === 'certificate') {
    parts.push('This is a certificate, not a message: it names no recipient.');
  } else if (results.kind === 'pkcs12') {
    parts.push('This is a certificate backup, not a message: it names no recipient.');
  } else if (results.kind === 'other') {
    parts.push((FILE_TYPES[results.what] || FILE_TYPES.unknown)[1]);
  } else if (file.size === 0) {
    parts.push('This file is empty.');
  }
  const message = results.kind !== 'certificate' && results.kind !== 'pkcs12' && results.kind !== 'other';
  if (results.kind === 'mbox') {
    const counts = { encrypted: 0, signed: 0, mine: 0 };
    for (const m of results.all) {
      const verdict = m.verdict(results);
      if (verdict === 'encrypted') counts.encrypted += 1;
      if (verdict === 'signed') counts.signed += 1;
      if (verdict === 'encrypted' && m.recipientList().some((r) => mineOf(r))) counts.mine += 1;
    }
    parts.push(`${plural(results.messages, 'message', 'messages')}: ${counts.encrypted} encrypted` +
      (counts.signed ? `, ${counts.signed} signed, not encrypted` : '') +
      (results.plain ? `, ${results.plain} without an encrypted or signed part (not listed)` : '') + '.');
    if (counts.encrypted && ownCount()) {
      // One encrypted message is "it", and one certificate of the user's
      // "your certificate".
      const one = counts.encrypted === 1;
      if (counts.mine) parts.push(one ? 'You can open it.' : `You can open ${counts.mine} of them.`);
      else if (ownCount() === 1) parts.push(one ? 'Your certificate does not open it.' : 'Your certificate opens none of them.');
      else parts.push(`None of your ${ownCount()} certificates opens ${one ? 'it' : 'any of them'}.`);
    }
    if (state === 'done' && results.all.length === 0) {
      parts.push('None of the messages in this mailbox is encrypted or signed.');
    }
  } else if (message && results.all.length === 1) {
    parts.push(answerText(results.all[0], results).short + '.');
  } else if (message && results.all.length > 1) {
    parts.push(`${plural(results.all.length, 'message', 'messages')}: ` +
      results.all.map((m) => answerText(m, results).short).join('; ') + '.');
  }
  if (message && results.messages && (file.size > 0 || state !== 'done')) {
    if (results.cutRecords) parts.push(`${plural(results.cutRecords, 'serial was', 'serials were')} cut short.`);
  }
  return parts.join(' ');
}

// What a file turned out to be, in a word or two, one and many, for the one
// announcement said when several files were read at once ("2 encrypted, 1
// picture"). |state| is how its reading ended, |kind| the section's
// data-kind (a certificate file is told by certs.js).
const VERDICT_WORDS = { encrypted: 'encrypted', signed: 'signed, not encrypted', plain: 'not encrypted', damaged: 'damaged' };
const OTHER_WORDS = {
  unknown: ['not a message', 'not messages'], pgp: ['PGP message', 'PGP messages'], zip: ['ZIP archive', 'ZIP archives'],
  image: ['picture', 'pictures'], pdf: ['PDF', 'PDFs'], text: ['text file', 'text files'], empty: ['empty', 'empty'],
  word: ['Word document', 'Word documents'], excel: ['Excel workbook', 'Excel workbooks'],
  powerpoint: ['PowerPoint presentation', 'PowerPoint presentations'],
};
function fileWord(results, state, kind) {
  const same = (word) => [word, word];
  if (state === 'cancelled') return same('cancelled');
  if (state === 'failed') return same('could not be read');
  if (kind === 'certificate') return ['certificate file', 'certificate files'];
  if (kind === 'pkcs12') {
    return state === 'locked' ? ['certificate backup, locked', 'certificate backups, locked'] : ['certificate backup', 'certificate backups'];
  }
  if (results.kind === 'other') return OTHER_WORDS[results.what] || OTHER_WORDS.unknown;
  if (results.kind === 'mbox') return ['mailbox', 'mailboxes'];
  if (results.all.length === 1) return same(VERDICT_WORDS[results.all[0].verdict(results)]);
  if (results.all.length === 0) return same('no message found');
  return same('several messages');
}

// The key a mailbox's summary counts a recipient under: one row per
// certificate (or password, or shared key).
const recipientKey = (record) => (record.other
  ? `${record.id}\0${record.issuer || ''}\0${record.serial || ''}\0${record.keyId || ''}\0${record.oid || ''}`
  : `${record.name}\0${record.serial}`);

// A summary row's names: the issuer, and the serial or key identifier the
// certificate is looked up by (said once, in its own column).
function rowNames(e) {
  if (!e.other) return { name: `“${e.name}”`, value: e.serial, serial: true, what: `serial from ${e.name}` };
  const o = e.other;
  switch (o.id) {
    case 'issuer-serial': return { name: otherName(o), value: o.serial, serial: true, what: `serial from ${o.issuerLead || o.issuer}` };
    case 'key-id': return { name: 'Named by its key identifier', value: o.keyId, serial: false, what: 'key identifier' };
    case 'password': return { name: 'A password', value: null };
    case 'shared-key': return { name: 'A key shared beforehand', value: o.keyId, serial: false, what: 'identifier of the shared key' };
    default: return { name: otherName(o), value: null };
  }
}

// The distinct recipients of a mailbox, with how many messages each opens.
// |onFilter(key, words)| shows only the messages that need the row's
// certificate; |key| null shows them all again.
class Distinct {
  constructor(onFilter) {
    this.counts = new Map();  // recipientKey -> {key, name, serial, other, count}
    this.changed = false;
    this.onFilter = onFilter;
    this.filter = null;       // the key shown alone, or null
    this.element = el('div.distinct', { hidden: true });
  }

  add(message) {
    const seen = new Set();
    for (const record of message.recipientList()) {
      if (record.cut) continue;
      const key = recipientKey(record);
      if (seen.has(key)) continue;
      seen.add(key);
      const entry = this.counts.get(key);
      if (entry) entry.count += 1;
      else this.counts.set(key, { key, name: record.name, serial: record.serial, other: record.other ? record : null, count: 1 });
      this.changed = true;
    }
    // What the filter by row asks of the message.
    message.keys = seen;
  }

  // Shows only the messages of |key| (null: all); the row's button again
  // shows them all.
  choose(key, words) {
    this.filter = this.filter === key ? null : key;
    for (const button of this.element.querySelectorAll('button.filter')) {
      button.setAttribute('aria-pressed', String(button.recipscanKey === this.filter));
    }
    this.onFilter(this.filter, words);
  }

  draw() {
    if (!this.changed) return;
    this.changed = false;
    const entries = [...this.counts.values()].sort((a, b) => b.count - a.count);
    const rows = entries.map((e) => {
      const names = rowNames(e);
      const o = e.other;
      const attrs = o
        ? {
          'data-distinct': true, 'data-other': true, 'data-id': o.id, 'data-count': e.count,
          'data-issuer': o.id === 'issuer-serial' ? o.issuer : null,
          'data-serial': o.id === 'issuer-serial' ? o.serial : null,
          'data-string': o.id === 'issuer-serial' ? o.string : null,
          'data-key-id': o.id === 'key-id' || o.id === 'shared-key' ? o.keyId : null,
        }
        : { 'data-distinct': true, 'data-name': e.name, 'data-serial': e.serial, 'data-count': e.count };
      const value = el('td.value');
      if (names.value !== null) {
        // A serial follows "Show serial numbers" (serial.js redraws it).
        const shown = names.serial ? el('code.serial', { 'data-serial-shown': names.value }) : el('code');
        code(names.serial ? serialShown(names.value) : names.value, null, shown);
        value.append(shown, ' ', copyButton(() => (names.serial ? serialShown(names.value) : names.value), 'Copy',
          `${names.what} in the summary`, (v) => v));
      }
      const words = `${names.name}${names.value !== null ? ` ${names.value}` : ''}`;
      const filter = el('button.filter', { type: 'button', 'aria-pressed': String(this.filter === e.key) },
        el('span.shown', { text: plural(e.count, 'message', 'messages') }),
        el('span.visually-hidden', { text: `: show only those that need ${words}` }));
      filter.recipscanKey = e.key;
      filter.addEventListener('click', () => this.choose(e.key, words));
      const row = el('tr', attrs, el('td.name', { text: names.name }), value, el('td.count', {}, filter));
      // A click anywhere on the row but its buttons filters, as its button
      // does (the button is the way in for a keyboard).
      row.addEventListener('click', (event) => {
        if (event.target.closest('button') || String(window.getSelection())) return;
        this.choose(e.key, words);
      });
      if (o) row.recipscanOther = o;
      return row;
    });
    this.element.replaceChildren(
      el('h3', { text: `Certificates that open these messages: ${entries.length}` }),
      el('table.distinct-table', {},
        el('thead', {}, el('tr', {},
          el('th', { scope: 'col', text: 'Issuer' }),
          el('th', { scope: 'col', text: 'Serial or key identifier' }),
          el('th', { scope: 'col', text: 'Messages' }))),
        el('tbody', {}, ...rows)));
    this.element.hidden = entries.length === 0;
  }
}

export { fileLine, fileWord, summaryText, Distinct };
