// SPDX-License-Identifier: MIT
// Rendering a message: its answer first (data-verdict, and one sentence,
// data-answer, saying for how many certificates it is encrypted and whether
// one of the user's opens it), its headers, a card for each record and other
// recipient, what to know once it has ended, and the copy of its report.
import { drawNextStep, drawNextStepInto } from './advice.js';
import { ownCount, whose } from './certs.js';
import { code, copyButton, disclosure, el, plural, spelled } from './dom.js';
import { serialBlock } from './serial.js';

// Beyond this many records in one message, the page shows a count rather
// than more cards; the copied report still holds them all.
const MAX_SHOWN = 500;
const HEADERS = [['from', 'From'], ['to', 'To'], ['subject', 'Subject'], ['date', 'Date']];

const platform = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || '';
const windows = /^win/i.test(platform);

// The file's name as an argument of a command for this system's shell:
// POSIX shells, or PowerShell and cmd alike on Windows; null where no
// quoting would survive both (the command is then left out).
function shellWord(name) {
  if (/[\x00-\x1f\x7f]/.test(name)) return null;
  const plain = /^[\w.+-]+$/.test(name) && !name.startsWith('-');
  if (windows) {
    if (/["%`$]/.test(name)) return null;
    return plain ? name : `"${name}"`;
  }
  if (plain) return name;
  return `'${name.replace(/'/g, "'\\''")}'`;
}

// What to run to see every recipient, whatever form it takes: lines of
// commands, or null where OpenSSL cannot read the file as it is.
function opensslCommands(kind, name) {
  const print = (form, file) => `openssl cms -cmsout -print -inform ${form} -in ${file}`;
  if (kind === 'mbox') return [print('SMIME', 'message.eml')];
  if (kind === 'msg') return [print('DER', 'smime.p7m')];
  const file = shellWord(name);
  if (file === null) return null;
  switch (kind) {
    case 'binary': return [print('DER', file)];
    case 'pem': return [print('PEM', file)];
    // Two steps: PowerShell would mangle binary bytes in a pipe.
    case 'base64': return [`openssl base64 -d -in ${file} -out message.der`, print('DER', 'message.der')];
    case 'mail': return [print('SMIME', file)];
    default: return null;
  }
}

// What to run to see every recipient of an encrypted part none of whose
// recipients could be read (the notes above say why): technical, so folded.
function nothingFound(kind, fileName) {
  const commands = opensslCommands(kind, fileName);
  if (commands === null) return null;
  let lead = 'To list every recipient, whatever its form, run:';
  if (kind === 'mbox') lead = 'Save the message as an .eml file, then list every recipient, whatever its form, with:';
  if (kind === 'msg') lead = 'Save its attachment smime.p7m from Outlook, then list every recipient, whatever its form, with:';
  const text = commands.join('\n');
  return disclosure('technical', 'Technical details',
    el('p', { text: 'No recipient could be read from the encrypted part.' }),
    el('p', { text: lead }),
    el('pre', { 'data-shell': windows ? 'windows' : 'posix' }, el('code', { text })),
    copyButton(text, 'Copy command', 'openssl', 'the command'));
}

// A signer's person as the certificate the message carries names it:
// "Alice Example <alice@example.org>", or either alone.
function personWords(person) {
  if (!person) return '';
  if (person.name && person.email) return `${person.name} <${person.email}>`;
  return person.name || person.email;
}

function recordCard(message, record) {
  const who = record.signer ? `the signer of message ${message.number}` : `recipient ${record.index} of message ${message.number}`;
  let label = record.signer ? 'Signed with the certificate from ' : `Recipient ${record.index}: the certificate from `;
  const person = record.signer ? personWords(record.person) : '';
  if (person) label = 'With the certificate from ';
  const card = el(`li.record${record.signer ? '.signer' : ''}`, {
    'data-record': true,
    'data-name': record.name,
    'data-serial': record.serial,
    'data-role': record.signer ? 'signer' : 'recipient',
    'data-cut': record.cut,
    ...(person ? { 'data-signed-by': person } : {}),
  },
  ...(person ? [el('p.person', {}, el('span.label', { text: 'Signed by ' }), person)] : []),
  el('p.issuer', {}, el('span.label', { text: label }), `“${record.name}”`),
  ...(record.cut
    ? [el('p.serial-line', {}, el('span.label', { text: 'Serial ' }), el('code', { text: record.serial ? `${record.serial} …` : '(none)' })),
      el('p.cut', { text: 'Serial cut short: the data ends inside it, so it is not the whole serial and is not offered to copy.' })]
    : serialBlock(record.serial, who)));
  if (record.signer) record.card = card;
  return card;
}

function headerList(headers, label) {
  const dl = el('dl.mail-headers', label ? { 'aria-label': label } : {});
  HEADERS.forEach(([field, name]) => {
    const value = headers[field];
    if (value !== undefined) dl.append(el('dt', { text: name }), el('dd', { text: value }));
  });
  return dl.childElementCount ? dl : null;
}

// What an other recipient is, in words: "the certificate with serial 01
// from “Utf8 Org CA” (O=Utf8 Org, C=NL)".
function otherWords(other) {
  switch (other.id) {
    case 'issuer-serial': {
      // The issuer as the session writes it for reading (der::name_lead),
      // or its RFC 4514 text where the name came cut.
      const from = other.issuerLead || other.issuer;
      return `the certificate with serial ${other.serial} from “${from}”${other.issuerRest ? ` (${other.issuerRest})` : ''}`;
    }
    case 'key-id': return `the certificate whose key identifier is ${other.keyId}`;
    case 'password': return 'anyone who knows a password';
    case 'shared-key': return `a key shared beforehand (${other.keyId})`;
    default: return `a recipient of another kind (${other.oid})`;
  }
}

// The type of an issuer name's last value, in plain words.
const WRITTEN = {
  UTF8String: 'written in UTF-8',
  BMPString: 'written in UTF-16',
  UniversalString: 'written in UTF-32',
  TeletexString: 'written in an old 8-bit form (Teletex)',
  IA5String: 'an e-mail address',
};

// Why the console tool's short report leaves a certificate out, folded:
// nothing is wrong with it, and this page lists it all the same. The reason
// is the one record rule's (der/record_rule.h), as the session gives it.
function leftOut(other) {
  const written = WRITTEN[other.string] ? ` (its last part is ${WRITTEN[other.string]})` : '';
  const why = other.notRecord ? `, because ${other.notRecord}${written}` : '';
  return disclosure('technical.left-out', 'Why the short report leaves it out',
    el('p', {
      text: `Nothing is wrong with this certificate. The console tool’s one-line report (recipscan) leaves it out${why}. `
        + 'This page and recipscan-mail list every recipient.',
    }));
}

// A summary line's short name of an other recipient.
const otherName = (other) => (other.id === 'issuer-serial' ? `“${other.issuerLead || other.issuer}”` : otherWords(other));

// "Encrypted" for a message's only kind of recipient, else "Also
// encrypted" (records may still come: drawEnd says it again).
const otherLead = (message, other) =>
  (message.recipients === 0 && message.others[0] === other ? 'Encrypted' : 'Also encrypted');

function otherCard(message, other) {
  const attrs = { 'data-other': true, 'data-id': other.id, 'data-cut': other.cut };
  if (other.id === 'issuer-serial') {
    Object.assign(attrs, { 'data-issuer': other.issuer, 'data-serial': other.serial, 'data-string': other.string });
  }
  if (other.id === 'key-id' || other.id === 'shared-key') attrs['data-key-id'] = other.keyId;
  const who = `other recipient ${other.number} of message ${message.number}`;
  other.lead = el('span', { text: otherLead(message, other) });
  const card = el('li.record.other', attrs, el('p.issuer', {}, other.lead, ` for ${otherWords(other)}.`));
  if (other.id === 'issuer-serial') {
    if (!other.cut) card.append(...serialBlock(other.serial, who));
    card.append(leftOut(other));
  } else if (other.id === 'key-id' && !other.cut) {
    card.append(el('p.serial-line', {}, el('span.label', { text: 'Key identifier ' }), code(other.keyId),
      ' ', copyButton(other.keyId, 'Copy', `key identifier of ${who}`, (v) => v)));
  }
  if (other.cut) card.append(el('p.cut', { text: 'Cut short: the data ends inside this recipient, so what is shown may be incomplete.' }));
  // certs.js matches the recipient itself, not its text.
  card.recipscanOther = other;
  return card;
}

// The user's certificate (certs.js) that is this recipient, or null; a
// certificate it may be (the message was cut inside it) counts, and says so.
const mineOf = (entry) => {
  const found = whose(entry);
  return found ? found.cert : null;
};
const whereOf = (cert) => (cert.source.kind === 'pkcs12' ? `in backup ${cert.source.file}` : `in ${cert.source.file}`);

// The answer in one sentence, and in a few words for a summary line.
function answerText(message, results) {
  const verdict = message.verdict(results);
  if (verdict === 'encrypted') {
    const recipients = message.recipientList();
    const n = recipients.length;
    if (n === 0) {
      return { long: 'Encrypted, but no recipient could be read: see the technical details below.', short: 'encrypted, no recipient found' };
    }
    const head = `Encrypted for ${plural(n, 'certificate', 'certificates')}`;
    const own = ownCount();
    const mine = [];
    const maybe = new Set();
    for (const r of recipients) {
      const found = whose(r);
      if (!found) continue;
      if (!mine.includes(found.cert)) mine.push(found.cert);
      if (!found.sure) maybe.add(found.cert);
    }
    // The session says whether recipients may be missing (its notes say why).
    const cut = message.unsure ? ' Recipients may be missing: see the notes below.' : '';
    if (mine.length) {
      const names = mine.map((c) => `${c.subject} (${whereOf(c)}${maybe.has(c) ? '; may be yours: cut' : ''})`).join(', ');
      const count = mine.length === 1 ? 'One is yours' : `${spelled(mine.length)} are yours`;
      return {
        long: `${head}. ${count}: ${names}.${cut}`,
        short: `${head}; ${mine.length === 1 ? 'one is' : `${mine.length} are`} yours`,
        mine: true,
        certs: mine,
      };
    }
    if (own && message.unsure) {
      const none = own === 1 ? 'your certificate is not' : `none of your ${own} certificates is`;
      return { long: `${head}; ${none} among those read.${cut}`, short: `${head}; none yours read` };
    }
    if (own) {
      const none = own === 1 ? 'your certificate does not open it' : `none of your ${own} certificates opens it`;
      return { long: `${head}; ${none}.`, short: `${head}; none yours` };
    }
    return { long: `${head}.${cut} Add your certificate or backup to see whether one is yours.`, short: head };
  }
  if (verdict === 'signed') {
    const signer = message.records.find((r) => r.signer);
    const other = message.otherSigners[0];
    // One of the user's certificates (a signed mail the user sent, say)
    // is named as the user knows it.
    const mine = signer ? mineOf(signer) : other ? mineOf(other) : null;
    const person = personWords((signer || other || {}).person);
    const by = mine ? ` with your certificate ${mine.subject} (${whereOf(mine)})`
      : person ? ` by ${person}`
      : signer ? ` by the certificate from “${signer.name}” (serial ${signer.serial})`
        : other ? ` by ${otherWords(other)}` : '';
    // A signer the records leave out has no card: its certificate is
    // said here, after the person it names.
    const which = !mine && person && !signer && other ? ` The signer's certificate is ${otherWords(other)}.` : '';
    return { long: `Signed${by}, not encrypted: anyone can read it.${which}`, short: 'Signed, not encrypted' };
  }
  if (verdict === 'damaged') {
    return { long: 'Could not be read far enough to tell whether it is encrypted.', short: 'Damaged' };
  }
  return { long: 'Not encrypted: anyone can read it.', short: 'Not encrypted' };
}

// Draws the answer again (as records come, or certificates are added).
function drawAnswer(message, results) {
  const answer = answerText(message, results);
  const verdict = message.verdict(results);
  if (message.element) message.element.dataset.verdict = verdict;
  if (message.answer) {
    message.answer.textContent = answer.long;
    message.answer.classList.toggle('mine', !!answer.mine);
  }
  drawNextStep(message, verdict, answer.certs || []);
  if (message.line) message.line.textContent = answer.short;
  return answer;
}

// Draws the message's head into |container|: the answer, the headers, then
// the list the records go to.
function drawHead(message, container, results) {
  message.answer = el('p.answer', { 'data-answer': true });
  container.append(message.answer);
  drawNextStepInto(message, container, results);
  drawAnswer(message, results);
  if (results.kind === 'mail' || results.kind === 'mbox' || results.kind === 'msg') {
    // append() would write a missing list as the text "null": a mail as
    // OpenSSL writes it has none of the headers shown.
    const own = headerList(message.headers);
    if (own) container.append(own);
    const attached = message.source && message.source !== message.headers
      ? headerList(message.source, `Attached mail of message ${message.number}`) : null;
    if (attached) {
      container.append(el('p.forwarded', { text: 'The encrypted part came from this attached mail:' }), attached);
    }
  }
  message.list = el('ol.records', { 'aria-label': `Recipients of message ${message.number}` });
  message.more = el('p.more');
  message.otherList = el('ul.records.others', { 'aria-label': `Other recipients of message ${message.number}`, hidden: true });
  message.prefersList = el('ul.records.prefers', { 'aria-label': `Replies to message ${message.number}`, hidden: true });
  container.append(message.list, message.more, message.otherList, message.prefersList);
}

function drawMore(message) {
  const count = message.records.length;
  if (count > MAX_SHOWN) {
    message.more.textContent = `${plural(count - MAX_SHOWN, 'more record', 'more records')} not shown; the copied report holds them all.`;
  }
}

// Draws a record that has just come, below those before it.
function drawRecord(message, record) {
  const count = message.records.length;
  if (count <= MAX_SHOWN) message.list.append(recordCard(message, record));
  else drawMore(message);
}

// Draws an other recipient that has just come.
function drawOther(message, other) {
  if (message.others.length <= MAX_SHOWN) message.otherList.append(otherCard(message, other));
  message.otherList.hidden = false;
}

// Draws the records found so far (a mailbox's message, opened).
function drawRecords(message) {
  message.records.slice(0, MAX_SHOWN).forEach((record) => message.list.append(recordCard(message, record)));
  message.others.slice(0, MAX_SHOWN).forEach((other) => message.otherList.append(otherCard(message, other)));
  message.otherList.hidden = message.others.length === 0;
  drawMore(message);
}

// A certificate the signer prefers replies encrypted for: neither a signer
// nor a recipient.
function prefersCard(other) {
  const attrs = { 'data-prefers': true, 'data-id': other.id, 'data-cut': other.cut };
  if (other.id === 'issuer-serial') Object.assign(attrs, { 'data-issuer': other.issuer, 'data-serial': other.serial });
  if (other.id === 'key-id') attrs['data-key-id'] = other.keyId;
  const card = el('li.record.prefers', attrs, el('p.issuer', { text: `The signer prefers replies encrypted for ${otherWords(other)}.` }));
  card.recipscanOther = other;
  return card;
}

// Why a recipient passed over was, in words.
const SKIPPED = {
  'too-long': 'A recipient here is longer than this page reads and was passed over; the list goes on.',
  unreadable: 'A recipient here could not be read and was passed over; the list goes on.',
};

// Draws what is known once the message has ended: the session's notes (what
// a reader gave up on), the recipients passed over, the certificates the
// signer prefers replies encrypted for, what to run where no recipient could
// be read, and the copy of its report.
function drawEnd(message, container, results) {
  for (const text of message.notes) {
    container.append(el('p.warning', { 'data-note': true, text: `${text.charAt(0).toUpperCase()}${text.slice(1)}.` }));
  }
  for (const why of message.skipped) {
    message.otherList.append(el('li.record.skipped', { 'data-skipped': why }, el('p', { text: SKIPPED[why] || SKIPPED.unreadable })));
    message.otherList.hidden = false;
  }
  if (message.prefers.length) {
    message.prefersList.replaceChildren(...message.prefers.map(prefersCard));
    message.prefersList.hidden = false;
  }
  for (const other of message.others) if (other.lead) other.lead.textContent = otherLead(message, other);
  const verdict = message.verdict(results);
  // A signature inside the encryption cannot be seen from outside it.
  if (verdict === 'encrypted' && message.signers === 0) {
    container.append(el('p.inside', {
      'data-inside': true,
      text: 'If the sender also signed it, the signature is inside the encryption: it can be seen only once the message is opened.',
    }));
  }
  if (verdict === 'encrypted' && message.recipientList().length === 0 && !results.stopped) {
    const box = nothingFound(results.kind, results.fileName);
    if (box) container.append(box);
  } else if (message.parts === 0 && !results.stopped && results.kind === 'mail') {
    container.append(disclosure('technical', 'Technical details',
      el('p', { text: 'This mail has no part of type application/pkcs7-mime (S/MIME enveloped data), so it names no recipient.' })));
  }
  if (message.records.length) {
    // Exactly the console tool's report: its empty first line, then each
    // record as the scanner wrote it.
    const report = () => '\n' + message.records.map((r) => r.text).join('');
    container.append(el('div.actions', {},
      copyButton(report, 'Copy report', `of message ${message.number}, as recipscan prints it`, `the report of message ${message.number}`)));
  }
  drawAnswer(message, results);
}

export {
  answerText, drawAnswer, drawHead, drawRecord, drawOther, drawRecords, drawMore, drawEnd, recordCard,
  mineOf, otherName,
};
