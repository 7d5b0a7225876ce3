// SPDX-License-Identifier: MIT
// The results taken away, offline: as JSON Lines in recipscan-mail --json's
// fields and form (src/mail/output.cpp), one object a message, so that one
// script reads the page's and the command's output alike; and as CSV for a
// spreadsheet, a row a recipient. The file is made here (a Blob) and saved
// through a download link: nothing leaves the page.
//
// Hooks: each button has data-export ("jsonl" or "csv"); and
// window.recipscanExport(format, fileName) returns the text a download
// holds, of the file named |fileName| or, without it, of every file.
import { el, labelled } from './dom.js';
import { files, signedByJson } from './model.js';
import { mineOf } from './render.js';

// recipscan-mail's header fields, and the page's names for them.
const HEADER_FIELDS = [['from', 'from'], ['to', 'to'], ['subject', 'subject'], ['date', 'date'], ['message_id', 'message-id']];
const MESSAGE_KINDS = new Set(['binary', 'pem', 'base64', 'mail', 'mbox', 'msg']);

// A JSON string as recipscan-mail writes it: UTF-8 as it is, only quotes,
// backslashes and control characters escaped.
function jsonString(text) {
  return `"${String(text).replace(/["\\\u0000-\u001f]/g, (c) => {
    if (c === '"' || c === '\\') return `\\${c}`;
    if (c === '\n') return '\\n';
    if (c === '\t') return '\\t';
    if (c === '\r') return '\\r';
    return `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`;
  })}"`;
}

// An object in recipscan-mail's form: fields in order, ", " and ": "
// between. Values are strings, numbers, booleans, null, raw JSON ({ raw })
// or arrays of these.
function object(fields) {
  const value = (v) => {
    if (v === null) return 'null';
    if (typeof v === 'string') return jsonString(v);
    if (Array.isArray(v)) return `[${v.map(value).join(', ')}]`;
    if (typeof v === 'object') return v.raw;
    return String(v);
  };
  return `{${fields.map(([name, v]) => `"${name}": ${value(v)}`).join(', ')}}`;
}

// An other recipient, signer or preferred certificate (model.js otherOf).
function otherJson(o) {
  const fields = [['id', o.id]];
  if (o.id === 'issuer-serial') {
    fields.push(['issuer', o.issuer], ['serial', o.serial], ['string', o.string]);
    if (o.notRecord) fields.push(['not_record', o.notRecord]);
  } else if (o.id === 'key-id' || o.id === 'shared-key') {
    fields.push(['key_id', o.keyId]);
  } else if (o.id === 'other') {
    fields.push(['oid', o.oid]);
  }
  // The two kinds that name a certificate always say whether they were
  // cut; the others only when they were.
  if (o.id === 'issuer-serial' || o.id === 'key-id') fields.push(['cut', !!o.cut]);
  else if (o.cut) fields.push(['cut', true]);
  return { raw: object(fields) };
}

function messageJson(message, results) {
  const fields = [['path', results.fileName], ['message', message.number], ['kind', results.kind],
    ['verdict', message.verdict(results)]];
  for (const [name, field] of HEADER_FIELDS) fields.push([name, message.headers[field] ?? null]);
  fields.push(['records', message.records.map((r) => ({
    raw: object([['name', r.name], ['serial', r.serial], ['role', r.signer ? 'signer' : 'recipient'], ['cut', r.cut]]),
  }))]);
  fields.push(['others', message.others.map(otherJson)]);
  fields.push(['notes', message.notes]);
  if (message.recipientsNote) fields.push(['recipients_note', message.recipientsNote]);
  if (message.otherSigners.length) fields.push(['signers', message.otherSigners.map(otherJson)]);
  if (message.signedBy.length) {
    fields.push(['signed_by', message.signedBy.map((s) => ({ raw: object(Object.entries(signedByJson(s))) }))]);
  }
  if (message.prefers.length) fields.push(['prefers', message.prefers.map(otherJson)]);
  return object(fields);
}

// Why a file's reading stopped, as an error line's words, or null.
function fileError(results) {
  if (results.stopped === 'cancelled') return 'reading was cancelled: only the start of the file was read';
  if (results.stopped === 'failed') return (results.view.ended && results.view.ended.error) || 'the file could not be read';
  return null;
}

const holdsMessages = (results) => MESSAGE_KINDS.has(results.kind) || results.stopped;

// The JSON Lines of |list| (FileResults): each file's messages in order,
// and a line for a file whose reading stopped.
function jsonLines(list) {
  let out = '';
  for (const results of list) {
    if (!holdsMessages(results)) continue;
    for (const message of results.all) out += `${messageJson(message, results)}\n`;
    const error = fileError(results);
    if (error) out += `${object([['path', results.fileName], ['error', error]])}\n`;
  }
  return out;
}

// A CSV cell: quoted where it must be, and never taken for a formula.
function cell(value) {
  let text = value === null || value === undefined ? '' : String(value);
  if (/^[=+\-@\t\r]/.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

const CSV_COLUMNS = ['file', 'message', 'kind', 'verdict', ...HEADER_FIELDS.map(([name]) => name),
  'role', 'id', 'issuer', 'serial', 'key_id', 'cut', 'yours', 'notes'];

// The CSV of |list|: a row for each recipient, signer and preferred
// certificate of each message, a row for a message without any, and one
// for a file whose reading stopped.
function csv(list) {
  const rows = [CSV_COLUMNS];
  for (const results of list) {
    if (!holdsMessages(results)) continue;
    for (const message of results.all) {
      const head = [results.fileName, message.number, results.kind, message.verdict(results),
        ...HEADER_FIELDS.map(([, field]) => message.headers[field] ?? '')];
      const notes = message.notes.join('; ');
      const entries = [
        ...message.records.map((r) => [r.signer ? 'signer' : 'recipient', r]),
        ...message.others.map((o) => ['recipient', o]),
        ...message.otherSigners.map((o) => ['signer', o]),
        ...message.prefers.map((o) => ['prefers', o]),
      ];
      if (entries.length === 0) rows.push([...head, '', '', '', '', '', '', '', notes]);
      for (const [role, r] of entries) {
        const mine = role === 'recipient' ? mineOf(r) : null;
        rows.push([...head, role, r.other ? r.id : 'record', r.other ? r.issuer : r.name,
          !r.other || r.id === 'issuer-serial' ? r.serial : '',
          r.other && (r.id === 'key-id' || r.id === 'shared-key') ? r.keyId : '',
          r.cut ? 'yes' : 'no', mine ? mine.subject : '', notes]);
      }
    }
    const error = fileError(results);
    if (error) rows.push([results.fileName, '', results.kind, ...Array(CSV_COLUMNS.length - 4).fill(''), error]);
  }
  // With a byte order mark, so that spreadsheets take it for UTF-8.
  return `\ufeff${rows.map((row) => row.map(cell).join(',')).join('\r\n')}\r\n`;
}

const FORMATS = {
  jsonl: { make: jsonLines, type: 'application/jsonl', ext: 'jsonl', words: 'JSON Lines' },
  csv: { make: csv, type: 'text/csv', ext: 'csv', words: 'CSV' },
};

function save(text, type, name) {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = el('a', { href: url, download: name, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 60_000);
}

// Buttons that download the results of |results| (one file's), or without
// it of every file, as |what| says in their names.
function exportButtons(what, results) {
  const base = results ? results.fileName.replace(/\.[^.]*$/, '') || results.fileName : 'recipscan';
  return Object.entries(FORMATS).map(([format, f]) => {
    const button = labelled(el('button.export', { type: 'button', 'data-export': format }), `Download ${f.words}`, what);
    button.addEventListener('click', () => save(f.make(results ? [results] : files), f.type, `${base}-recipients.${f.ext}`));
    return button;
  });
}

window.recipscanExport = (format, fileName) =>
  FORMATS[format].make(fileName === undefined ? files : files.filter((r) => r.fileName === fileName));

export { exportButtons };
