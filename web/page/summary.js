// SPDX-License-Identifier: MIT
// The summary of a file: what it is, in words (the line under its name), the
// answer in short with what else to know, and for a mailbox the distinct
// certificates its messages need, each with how many messages it opens.
import { ownCount } from './certs.js';
import { code, el, formatSize, plural } from './dom.js';
import { answerText, mineOf, otherName } from './render.js';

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
  if (state === 'cancelled') {
    parts.push(results.messages ? 'Cancelled: only the start of the file was read.' : 'Cancelled before it was read.');
  } else if (state === 'failed') {
    // Only where something was found: a message with nothing in it is not.
    const found = results.recipients + results.signers + results.others > 0;
    parts.push(`${error || 'The file could not be read.'}${found ? ' What was found before it is listed.' : ''}`);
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
      parts.push(counts.mine ? `You can open ${counts.mine} of them.`
        : `None of your ${plural(ownCount(), 'certificate', 'certificates')} opens any of them.`);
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

// The distinct recipients of a mailbox, with how many messages each opens.
class Distinct {
  constructor() {
    this.counts = new Map();  // "name\0serial" -> {name, serial, count}
    this.changed = false;
    this.element = el('div.distinct', { hidden: true });
  }

  add(message) {
    const seen = new Set();
    for (const record of message.recipientList()) {
      if (record.cut) continue;
      const key = record.other
        ? `${record.id}\0${record.issuer || ''}\0${record.serial || ''}\0${record.keyId || ''}\0${record.oid || ''}`
        : `${record.name}\0${record.serial}`;
      if (seen.has(key)) continue;
      seen.add(key);
      const entry = this.counts.get(key);
      if (entry) entry.count += 1;
      else this.counts.set(key, { name: record.name, serial: record.serial, other: record.other ? record : null, count: 1 });
      this.changed = true;
    }
  }

  draw() {
    if (!this.changed) return;
    this.changed = false;
    const entries = [...this.counts.values()].sort((a, b) => b.count - a.count);
    const rows = entries.map((e) => {
      if (!e.other) {
        return el('tr', { 'data-distinct': true, 'data-name': e.name, 'data-serial': e.serial, 'data-count': e.count },
          el('td.name', { text: `“${e.name}”` }),
          el('td.value', {}, code(e.serial)),
          el('td.count', { text: plural(e.count, 'message', 'messages') }));
      }
      const o = e.other;
      const row = el('tr', {
        'data-distinct': true, 'data-other': true, 'data-id': o.id, 'data-count': e.count,
        'data-issuer': o.id === 'issuer-serial' ? o.issuer : null,
        'data-serial': o.id === 'issuer-serial' ? o.serial : null,
        'data-string': o.id === 'issuer-serial' ? o.string : null,
        'data-key-id': o.id === 'key-id' || o.id === 'shared-key' ? o.keyId : null,
      },
      el('td.name', { text: otherName(o) }),
      el('td.value', {}, o.id === 'issuer-serial' ? code(o.serial) : (o.keyId ? code(o.keyId) : '')),
      el('td.count', { text: plural(e.count, 'message', 'messages') }));
      row.recipscanOther = o;
      return row;
    });
    this.element.replaceChildren(
      el('h3', { text: `Certificates that open these messages: ${entries.length}` }),
      el('table.distinct-table', {},
        el('thead', {}, el('tr', {},
          el('th', { scope: 'col', text: 'Issuer' }),
          el('th', { scope: 'col', text: 'Serial' }),
          el('th', { scope: 'col', text: 'Messages' }))),
        el('tbody', {}, ...rows)));
    this.element.hidden = entries.length === 0;
  }
}

export { fileLine, summaryText, Distinct };
