// SPDX-License-Identifier: MIT
// The page: reads each chosen or dropped file in blocks, copies each block
// into the scanner's input block in the WebAssembly memory, and draws what
// the scanner reports. The unwrapping and the scan are the project's C++
// (exports.cpp); this script only moves bytes and draws. It keeps nothing of
// a file but the records found, so a mailbox of any size is read in fixed
// memory.
//
// Each message leads with its answer: a verdict (data-verdict: encrypted,
// signed, plain or damaged) and one sentence (data-answer) saying for how
// many certificates it is encrypted and whether one of the user's opens it.
// The page's news goes to one polite live region (#status), and focus is
// moved to a file's heading when what the user acted on goes away.
'use strict';

// el('tag.class', {attr: value}, child...) makes an element: an attribute that
// is false, null or undefined is left out, true gives it empty, and "text"
// sets the text; a child that is null, undefined or false is left out. It is
// shared with certs.js, which comes after this script in the page.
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

// What certs.js asks of the page: announce(text) says |text| in the page's
// live region; focusFile(section) moves focus to a file's heading;
// messagesOpened(match) counts the messages with a recipient for which
// |match(recipient)| holds (a record, or an other recipient, with other
// true). Filled in below.
const RecipscanPage = {};

(() => {
  // What the scanner says a file is (its InputKind, in order), as the
  // section's data-kind and in words.
  const KINDS = ['binary', 'pem', 'base64', 'mail', 'mbox', 'msg', 'certificate', 'pkcs12', 'other'];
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
  // What a file that is no message is (its FileType, in order): a label,
  // and why it is not an encrypted e-mail, in one line.
  const NOT_MAIL = 'This file isn’t an encrypted e-mail';
  const FILE_TYPES = [
    ['Unknown', `${NOT_MAIL}: it holds no encrypted message, e-mail or mailbox this page can read.`],
    ['PGP message', `${NOT_MAIL} of the kind this page reads: it is a PGP message, opened with a PGP key rather than a certificate.`],
    ['ZIP archive', `${NOT_MAIL}: it is a ZIP archive. If a message is inside, unpack it and choose that.`],
    ['Picture', `${NOT_MAIL}: it is a picture.`],
    ['PDF', `${NOT_MAIL}: it is a PDF document.`],
    ['Text', `${NOT_MAIL}: it is text with no encrypted message in it.`],
    ['Empty', 'This file is empty.'],
  ];
  const FILE_ZIP = 2;
  // Office documents are ZIP archives: told apart by the folders inside.
  const OFFICE = [
    ['word/', 'Word document', 'a Word document'],
    ['xl/', 'Excel workbook', 'an Excel workbook'],
    ['ppt/', 'PowerPoint presentation', 'a PowerPoint presentation'],
  ];
  // The kinds of CMS structure a part can be (ContentType, in order).
  const CONTENT_ENVELOPED = 0, CONTENT_AUTH_ENVELOPED = 1, CONTENT_SIGNED = 2;
  const ROLE_SIGNER = 1;
  const HEADERS = ['From', 'To', 'Subject', 'Date'];
  const SUBJECT = 2;
  // Beyond this many records in one message, the page shows a count rather
  // than more cards; the copied report still holds them all.
  const MAX_SHOWN = 500;
  // A mailbox with at most this many encrypted messages shows them all
  // open; a larger one lists them closed, each drawn when it is opened, so a
  // mailbox of any size stays a page of a few nodes per message.
  const OPEN_MESSAGES = 20;
  const GROUP_SIZE = 100;
  // Files at least this large show their progress from the start; smaller
  // ones only once reading has taken a moment.
  const PROGRESS_SIZE = 16 << 20;
  const PROGRESS_DELAY_MS = 250;
  // The longest the page goes without drawing while it reads.
  const FRAME_MS = 50;
  // How often a mailbox's summary is drawn again while it is read.
  const SUMMARY_MS = 1000;
  // A block the browser has not delivered after this long is asked for again,
  // at most STALL_RETRIES times; then the file fails. (A test may shorten the
  // wait through window.recipscanStallMs.)
  const STALL_MS = 15_000;
  const STALL_RETRIES = 2;
  // A file chosen again is told by its name, size and content: the content
  // whole up to this size, else its first and last FINGERPRINT_EDGE bytes.
  const FINGERPRINT_WHOLE = 8 << 20;
  const FINGERPRINT_EDGE = 1 << 20;

  const $ = (id) => document.getElementById(id);
  const input = $('files');
  const drop = $('drop');
  const results = $('results');
  const status = $('status');
  const alert = $('alert');
  const toolbar = $('toolbar');
  const formatChoice = $('serial-format');
  const clearAll = $('clear-all');
  const utf8 = new TextDecoder('utf-8');
  const platform = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || '';
  const windows = /^win/i.test(platform);

  // The one live region. The same news twice is said twice: the region is
  // emptied first.
  let announced = 0;
  function announce(text) {
    const turn = ++announced;
    status.textContent = '';
    setTimeout(() => {
      if (turn === announced) status.textContent = text;
    }, 30);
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

  // The forms of a serial, from the report's ("00 C8"), each named by where
  // the user will paste or look it up: id, the setting's words, the name of
  // the row, and where a long value may wrap (see code()).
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
  const wrapOf = (form) => FORMATS.find((f) => f[0] === form)[3];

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

  // Why no recipient may have been found in an encrypted part, and what to
  // run to see every recipient: technical, so folded.
  function nothingFound(kind, fileName) {
    const box = disclosure('technical', 'Technical details',
      el('p', { text: 'No recipient was found in the encrypted part. This may be because:' }),
      el('ul', {},
        el('li', { text: 'the recipient is named by its key identifier rather than by issuer and serial,' }),
        el('li', { text: 'the issuer’s name ends in a UTF-8 string (UTF8String, OpenSSL’s default), which the report leaves out, or' }),
        el('li', { text: 'the message is not encrypted after all (a signed message or something else).' })));
    const commands = opensslCommands(kind, fileName);
    if (commands === null) return box;
    let lead = 'To list every recipient, whatever its form, run:';
    if (kind === 'mbox') lead = 'Save the message as an .eml file, then list every recipient, whatever its form, with:';
    if (kind === 'msg') lead = 'Save its attachment smime.p7m from Outlook, then list every recipient, whatever its form, with:';
    const text = commands.join('\n');
    box.append(el('p', { text: lead }),
      el('pre', { 'data-shell': windows ? 'windows' : 'posix' }, el('code', { text })),
      copyButton(text, 'Copy command', 'openssl', 'the command'));
    return box;
  }

  // The serial shown in the page-wide form, with its one Copy button and the
  // other forms folded; a cut serial shows only the bytes that are there.
  function serialBlock(serial, what) {
    const value = el('code.serial', { 'data-serial-shown': serial });
    code(serialIn(format, serial), wrapOf(format), value);
    const rows = FORMATS.map(([, , name, wrap], i) => el('tr', {},
      el('th', { scope: 'row', text: name }), el('td', {}, code(serialIn(FORMATS[i][0], serial), wrap))));
    return [
      el('p.serial-line', {}, el('span.label', { text: 'Serial ' }), value, ' ',
        copyButton(() => serialIn(format, serial), 'Copy', `serial of ${what}`, (v) => v)),
      disclosure('formats', 'Other formats', el('table.forms', {}, el('tbody', {}, ...rows))),
    ];
  }

  function recordCard(message, index, record) {
    const who = record.signer ? `the signer of message ${message.number}` : `recipient ${record.index} of message ${message.number}`;
    const label = record.signer ? 'Signed with the certificate from ' : `Recipient ${record.index}: the certificate from `;
    return el(`li.record${record.signer ? '.signer' : ''}`, {
      'data-record': true,
      'data-name': record.name,
      'data-serial': record.serial,
      'data-role': record.signer ? 'signer' : 'recipient',
      'data-cut': record.cut,
    },
    el('p.issuer', {}, el('span.label', { text: label }), `“${record.name}”`),
    ...(record.cut
      ? [el('p.serial-line', {}, el('span.label', { text: 'Serial ' }), el('code', { text: record.serial ? `${record.serial} …` : '(none)' })),
        el('p.cut', { text: 'Serial cut short: the data ends inside it, so it is not the whole serial and is not offered to copy.' })]
      : serialBlock(record.serial, who)));
  }

  function headerList(headers, label) {
    const dl = el('dl.mail-headers', label ? { 'aria-label': label } : {});
    HEADERS.forEach((name, field) => {
      const value = headers[field];
      if (value !== undefined) dl.append(el('dt', { text: name }), el('dd', { text: value }));
    });
    return dl.childElementCount ? dl : null;
  }

  // Bytes as the report writes them: two upper-case hex digits each, spaces
  // between.
  const hexText = (bytes) => Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');

  // An RFC 4514 name's first value (its most specific, the common name as a
  // rule) and the rest of it, as text to show.
  function nameParts(text) {
    const rdns = text.match(/(?:\\.|[^,\\])+/g) || [text];
    const value = (rdn) => rdn.slice(rdn.search(/=|$/) + 1).replace(/\\(.)/g, '$1');
    return { first: value(rdns[0]), rest: rdns.slice(1).join(', ') };
  }

  // Why the report leaves out a recipient named by issuer and serial: by the
  // type of its issuer name's last value.
  const LEFT_OUT = {
    UTF8String: 'that issuer’s name is written in UTF-8',
    BMPString: 'that issuer’s name is written in UTF-16',
    UniversalString: 'that issuer’s name is written in UTF-32',
    TeletexString: 'that issuer’s name is written in an old 8-bit form (Teletex)',
    IA5String: 'that issuer’s name ends in an e-mail address',
    VisibleString: 'that issuer’s name ends in a form it does not search for',
    PrintableString: 'that issuer’s name is too long for it',
    other: 'that issuer’s name ends in a value that is not text',
  };

  // What an other recipient is, in words: "the certificate with serial 01
  // from “Utf8 Org CA” (O=Utf8 Org, C=NL)".
  function otherWords(other) {
    switch (other.id) {
      case 'issuer-serial': {
        const { first, rest } = nameParts(other.issuer);
        return `the certificate with serial ${other.serial} from “${first}”${rest ? ` (${rest})` : ''}`;
      }
      case 'key-id': return `the certificate whose key identifier is ${other.keyId}`;
      case 'password': return 'anyone who knows a password';
      case 'shared-key': return `a key shared beforehand (${other.keyId})`;
      default: return `a recipient of another kind (${other.oid})`;
    }
  }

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
      card.append(el('p.left-out', { text: `The short report leaves it out because ${LEFT_OUT[other.string] || LEFT_OUT.other}.` }));
      if (!other.cut) card.append(...serialBlock(other.serial, who));
    } else if (other.id === 'key-id' && !other.cut) {
      card.append(el('p.serial-line', {}, el('span.label', { text: 'Key identifier ' }), code(other.keyId),
        ' ', copyButton(other.keyId, 'Copy', `key identifier of ${who}`, (v) => v)));
    }
    if (other.cut) card.append(el('p.cut', { text: 'Cut short: the data ends inside this recipient, so what is shown may be incomplete.' }));
    // certs.js matches the recipient itself, not its text.
    card.recipscanOther = other;
    return card;
  }

  // The user's certificate (from certs.js) that is this recipient, or null.
  function mineOf(entry) {
    if (typeof RecipscanCerts === 'undefined') return null;
    if (entry.other) return RecipscanCerts.lookupOther(entry);
    return RecipscanCerts.lookup(entry.name, entry.serial);
  }
  const ownCount = () => (typeof RecipscanCerts === 'undefined' ? 0 : RecipscanCerts.ownCount());
  const whereOf = (cert) => (cert.source.kind === 'pkcs12' ? `in backup ${cert.source.file}` : `in ${cert.source.file}`);

  // One message of a file: its mail headers (and those of the mail its
  // encrypted part came from, when that one was attached), what to know
  // about its parts, its records, and the copy of its report.
  class Message {
    constructor(number) {
      this.number = number;
      this.headers = [];
      this.enclosed = null;     // headers of the enclosed mail announced last
      this.source = null;       // headers of the mail the first part came from
      this.parts = 0;
      this.encrypted = 0;       // parts that are not signed data
      this.enveloped = 0;       // parts that are enveloped data
      this.signedParts = 0;
      this.records = [];
      this.recipients = 0;
      this.others = [];         // recipients the records leave out
      this.otherSigners = [];   // signers the records leave out
      this.note = null;         // why the list of recipients stops early
      this.signers = 0;
      this.ended = false;
      this.cut = false;         // a part ended before its CMS structure did
      this.damaged = false;     // a part's transfer encoding was damaged
      this.element = null;
      this.answer = null;       // the [data-answer] element, once drawn
      this.line = null;         // a mailbox's one line for the message
      this.list = null;
      this.more = null;
    }

    subject() {
      const source = this.source || this.headers;
      return source[SUBJECT];
    }

    // The recipients: the records ({name, serial, cut}), then the others
    // ({other: true, id, issuer, serial, keyId, …}).
    recipientList() {
      return [...this.records.filter((r) => !r.signer), ...this.others];
    }

    // encrypted, signed, plain or damaged: see the top of this file.
    verdict(job) {
      if (this.recipients || this.others.length || this.enveloped) return 'encrypted';
      if (this.signers || this.signedParts) return 'signed';
      if (this.encrypted || this.cut || this.damaged || job.stopped === 'failed') return 'damaged';
      return 'plain';
    }

    // The answer in one sentence, and in a few words for a summary line.
    answerText(job) {
      const verdict = this.verdict(job);
      if (verdict === 'encrypted') {
        const recipients = this.recipientList();
        const n = recipients.length;
        if (n === 0) {
          return { long: 'Encrypted, but no recipient could be read: see the technical details below.', short: 'encrypted, no recipient found' };
        }
        const head = `Encrypted for ${plural(n, 'certificate', 'certificates')}`;
        const own = ownCount();
        const mine = [];
        for (const r of recipients) {
          const cert = mineOf(r);
          if (cert && !mine.includes(cert)) mine.push(cert);
        }
        const cut = this.cut ? ' It is cut short, so recipients may be missing.' : '';
        if (mine.length) {
          const whose = mine.map((c) => `${c.subject} (${whereOf(c)})`).join(', ');
          const count = mine.length === 1 ? 'One is yours' : `${spelled(mine.length)} are yours`;
          return { long: `${head}. ${count}: ${whose}.${cut}`, short: `${head}; ${mine.length === 1 ? 'one is' : `${mine.length} are`} yours`, mine: true };
        }
        if (own) {
          return { long: `${head}; none of your ${plural(own, 'certificate', 'certificates')} opens it.${cut}`, short: `${head}; none yours` };
        }
        return { long: `${head}.${cut} Add your certificate or backup to see whether one is yours.`, short: head };
      }
      if (verdict === 'signed') {
        const signer = this.records.find((r) => r.signer);
        const other = this.otherSigners[0];
        // One of the user's certificates (a signed mail the user sent, say)
        // is named as the user knows it.
        const mine = signer ? mineOf(signer) : other ? mineOf(other) : null;
        const by = mine ? ` with your certificate ${mine.subject} (${whereOf(mine)})`
          : signer ? ` by the certificate from “${signer.name}” (serial ${signer.serial})`
            : other ? ` by ${otherWords(other)}` : '';
        return { long: `Signed${by}, not encrypted: anyone can read it.`, short: 'Signed, not encrypted' };
      }
      if (verdict === 'damaged') {
        return { long: 'Could not be read far enough to tell whether it is encrypted.', short: 'Damaged' };
      }
      return { long: 'Not encrypted: anyone can read it.', short: 'Not encrypted' };
    }

    // Draws the answer again (as records come, or certificates are added).
    drawAnswer(job) {
      const verdict = this.verdict(job);
      const answer = this.answerText(job);
      if (this.element) this.element.dataset.verdict = verdict;
      if (this.answer) {
        this.answer.textContent = answer.long;
        this.answer.classList.toggle('mine', !!answer.mine);
      }
      if (this.line) this.line.textContent = answer.short;
      return answer;
    }

    // Draws the message's head into |article|: the answer, the headers, then
    // the list the records go to.
    drawHead(article, job) {
      this.answer = el('p.answer', { 'data-answer': true });
      article.append(this.answer);
      this.drawAnswer(job);
      if (job.kind === 'mail' || job.kind === 'mbox' || job.kind === 'msg') {
        // append() would write a missing list as the text "null": a mail as
        // OpenSSL writes it has none of the headers shown.
        const own = headerList(this.headers);
        if (own) article.append(own);
        const attached = this.source && this.source !== this.headers
          ? headerList(this.source, `Attached mail of message ${this.number}`) : null;
        if (attached) {
          article.append(el('p.forwarded', { text: 'The encrypted part came from this attached mail:' }), attached);
        }
      }
      this.list = el('ol.records', { 'aria-label': `Recipients of message ${this.number}` });
      this.more = el('p.more');
      this.otherList = el('ul.records.others', { 'aria-label': `Other recipients of message ${this.number}`, hidden: true });
      article.append(this.list, this.more, this.otherList);
    }

    // Draws the records found so far, and those to come.
    drawRecords() {
      this.records.slice(0, MAX_SHOWN).forEach((record, i) => this.list.append(recordCard(this, i + 1, record)));
      this.others.slice(0, MAX_SHOWN).forEach((other) => this.otherList.append(otherCard(this, other)));
      this.otherList.hidden = this.others.length === 0;
      this.drawMore();
    }

    drawMore() {
      const count = this.records.length;
      if (count > MAX_SHOWN) {
        this.more.textContent = `${plural(count - MAX_SHOWN, 'more record', 'more records')} not shown; the copied report holds them all.`;
      }
    }

    // Draws what is known once the message has ended: notes on its parts,
    // why nothing was found, and the copy of its report.
    drawEnd(article, job) {
      const note = (text) => article.append(el('p.warning', { text }));
      if (this.cut) {
        note('This message ends before its encrypted part does: the file or mail was cut short, so recipients may be missing and the last one may be wrong.');
      }
      if (this.damaged) {
        note('Part of its text is damaged and could not be decoded: recipients may be missing or wrong.');
      }
      if (this.note) {
        note(this.note === 'too-long'
          ? 'The list of recipients stops here: the next one is longer than this page reads.'
          : 'The list of recipients stops here: the next one could not be read.');
      }
      for (const other of this.others) if (other.lead) other.lead.textContent = otherLead(this, other);
      // Guesses only where no recipient at all could be read.
      if (this.recipients === 0 && this.others.length === 0 && this.encrypted > 0 && !job.stopped) {
        article.append(nothingFound(job.kind, job.file.name));
      } else if (this.parts === 0 && !job.stopped && job.kind === 'mail') {
        article.append(disclosure('technical', 'Technical details',
          el('p', { text: 'This mail has no part of type application/pkcs7-mime (S/MIME enveloped data), so it names no recipient.' })));
      }
      if (this.records.length) {
        // Exactly the console tool's report: its empty first line, then each
        // record as the scanner wrote it.
        const report = () => '\n' + this.records.map((r) => r.text).join('');
        article.append(el('div.actions', {},
          copyButton(report, 'Copy report', `of message ${this.number}, as recipscan prints it`, `the report of message ${this.number}`)));
      }
      this.drawAnswer(job);
    }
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
        el('td.name', { text: o.id === 'issuer-serial' ? `“${nameParts(o.issuer).first}”` : otherWords(o) }),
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

  // A ZIP archive's kind, from the names of the files in its first bytes:
  // an Office document's folders, or null.
  function officeKind(bytes) {
    const text = new TextDecoder('latin1').decode(bytes);
    let best = null, at = Infinity;
    for (const entry of OFFICE) {
      const i = text.indexOf(entry[0]);
      if (i >= 0 && i < at) {
        best = entry;
        at = i;
      }
    }
    return best;
  }

  // The files in the list, in order.
  const jobs = [];
  let fileNumber = 0;

  // The state of one file, and the handler the scanner reports to.
  //
  // Its section carries the hooks that tests (and anyone automating the
  // page) rely on: data-file, the file's name; data-state: waiting, reading,
  // then done, cancelled or failed; data-kind, what the file is; data-empty
  // when no record was found; data-message on each listed message, its
  // number in the file from 1, data-subject, the Subject of the mail its
  // encrypted part came from, and data-verdict (encrypted, signed, plain or
  // damaged), its first line the answer, data-answer; on each record
  // data-record, data-name and data-serial (as the report prints it, without
  // the trailing space), data-role (recipient or signer) and data-cut when
  // its serial was cut short; and in a mailbox's summary, data-distinct on
  // each recipient, with data-name, data-serial and data-count, the messages
  // it opens.
  class Job {
    constructor(file, key) {
      this.file = file;
      this.key = key;           // its fingerprint(), once needed
      this.kind = 'binary';
      this.what = 0;
      this.office = null;       // for a ZIP archive, the Office document it is
      this.cancelled = false;
      this.removed = false;
      this.stopped = null;      // 'cancelled' or 'failed', once reading stops early
      this.wake = null;         // ends the wait for a browser read at once
      this.messages = 0;        // every message, counted
      this.plain = 0;           // messages without an encrypted part
      this.listed = 0;          // messages shown
      this.recipients = 0;
      this.signers = 0;
      this.others = 0;          // recipients the records leave out
      this.cutRecords = 0;      // records whose serial was cut short
      this.encryptedMessages = 0;
      this.signedMessages = 0;  // messages signed, not encrypted
      this.all = [];            // the messages listed
      this.message = null;      // the message being read
      this.distinct = null;     // a mailbox's summary
      fileNumber += 1;
      this.id = `file-${fileNumber}`;
      this.section = el('section.file', { 'data-file': file.name, 'data-state': 'waiting', 'aria-labelledby': `${this.id}-name` });
      this.heading = el('h2', { id: `${this.id}-name`, tabindex: '-1', text: file.name });
      this.meta = el('p.meta', { text: formatSize(file.size) });
      this.summary = el('p.summary', { text: 'Waiting…' });
      this.bar = el('progress', { max: 1000, value: 0, 'aria-label': `Reading ${file.name}` });
      this.barText = el('span.progress-text');
      this.cancelButton = labelled(el('button.cancel', { type: 'button' }), 'Cancel', `reading ${file.name}`);
      this.cancelButton.addEventListener('click', () => this.cancel(true));
      this.removeButton = labelled(el('button.remove', { type: 'button' }), 'Remove', file.name);
      this.removeButton.addEventListener('click', () => remove(this));
      this.progress = el('div.progress', { hidden: true }, this.bar, this.barText, this.cancelButton);
      this.list = el('div.messages');
      this.section.append(
        el('div.file-head', {}, this.heading, this.meta, this.removeButton),
        this.summary, this.progress, this.list);
    }

    cancel(byUser) {
      if (this.cancelled) return;
      this.cancelled = true;
      this.cancelledByUser = byUser;
      this.cancelButton.disabled = true;
      this.cancelButton.querySelector('.shown').textContent = 'Cancelling…';
      if (this.wake) this.wake();
      if (this.section.dataset.state === 'waiting') this.end('cancelled');
    }

    showProgress(done) {
      this.progress.hidden = false;
      this.bar.hidden = false;
      this.barText.hidden = false;
      const size = this.file.size;
      this.bar.value = size ? Math.floor((done / size) * 1000) : 1000;
      this.barText.textContent = `${formatSize(done)} of ${formatSize(size)} (${Math.floor(this.bar.value / 10)} %)`;
    }

    // Called between blocks, when the page may draw.
    tick(now) {
      if (this.distinct && (!this.summaryDrawn || now - this.summaryDrawn >= SUMMARY_MS)) {
        this.distinct.draw();
        this.summaryDrawn = now;
      }
      if (this.message && this.message.answer) this.message.drawAnswer(this);
    }

    // What the scanner reports, in order.
    onKind(kind, what = 0) {
      this.kind = KINDS[kind] || 'other';
      this.what = what;
      this.section.dataset.kind = this.kind;
      const label = this.kind === 'other' ? (FILE_TYPES[what] || FILE_TYPES[0])[0] : KIND_LABELS[this.kind];
      this.meta.textContent = `${formatSize(this.file.size)} · ${label}`;
      if (this.kind === 'mbox') {
        this.distinct = new Distinct();
        this.list.before(this.distinct.element);
      }
    }

    onMessageBegin(number) {
      this.messages += 1;
      this.message = new Message(number >>> 0);
    }

    onHeader(field, bytes) {
      if (this.message) this.message.headers[field] = utf8.decode(bytes);
    }

    onEnclosedBegin() {
      if (this.message) this.message.enclosed = [];
    }

    onEnclosedHeader(field, bytes) {
      if (this.message && this.message.enclosed) this.message.enclosed[field] = utf8.decode(bytes);
    }

    // |depth| (0 for a part the unwrapper found, 1 and more inside signed
    // data) changes nothing shown: a part is told by its type.
    onPartBegin(type = 0) {
      const message = this.message;
      if (!message) return;
      message.parts += 1;
      if (!message.source) message.source = message.enclosed || message.headers;
      if (type !== CONTENT_SIGNED) message.encrypted += 1;
      if (type === CONTENT_ENVELOPED || type === CONTENT_AUTH_ENVELOPED) message.enveloped += 1;
      if (type === CONTENT_SIGNED) message.signedParts += 1;
      if (this.kind !== 'mbox' && !message.element) this.drawMessage(message);
    }

    onRecord(text, name, serial, role = 0, cut = 0) {
      const message = this.message;
      if (!message) return;
      const signer = role === ROLE_SIGNER;
      const record = {
        text: utf8.decode(text), name: utf8.decode(name), serial: utf8.decode(serial), signer, cut: !!cut,
        index: signer ? 0 : message.recipients + 1,
      };
      message.records.push(record);
      if (record.cut) this.cutRecords += 1;
      if (signer) {
        message.signers += 1;
        this.signers += 1;
      } else {
        message.recipients += 1;
        this.recipients += 1;
      }
      // A single message shows its records as they come; a mailbox's are
      // drawn when their message is.
      if (this.kind === 'mbox') return;
      if (!message.element) this.drawMessage(message);
      const count = message.records.length;
      if (count <= MAX_SHOWN) message.list.append(recordCard(message, count, record));
      else message.drawMore();
    }

    // A recipient the records leave out (exports.cpp, js_other).
    onOther(o) {
      const message = this.message;
      if (!message) return;
      const other = {
        other: true, id: o.id, issuer: utf8.decode(o.issuer), issuerDer: hexText(o.issuerDer), string: o.string,
        serial: hexText(o.serial), keyId: hexText(o.keyId), oid: utf8.decode(o.oid), cut: o.cut,
        number: message.others.length + 1,
      };
      // A signer names who signed, in the message's answer; no key of it
      // opens anything.
      if (o.signer) {
        message.otherSigners.push(other);
        message.signers += 1;
        this.signers += 1;
        return;
      }
      message.others.push(other);
      this.others += 1;
      if (this.kind === 'mbox') return;
      if (!message.element) this.drawMessage(message);
      if (message.others.length <= MAX_SHOWN) message.otherList.append(otherCard(message, other));
      message.otherList.hidden = false;
    }

    onRecipientsNote(note) {
      if (this.message) this.message.note = note;
    }

    onRecipientsDone() {}

    onPartEnd(cut = 0, damaged = 0) {
      const message = this.message;
      if (!message) return;
      if (cut) message.cut = true;
      if (damaged) message.damaged = true;
    }

    onMessageEnd() {
      const message = this.message;
      this.message = null;
      if (!message) return;
      message.ended = true;
      if (message.recipients || message.others.length || message.encrypted) this.encryptedMessages += 1;
      else if (message.signers) this.signedMessages += 1;
      if (message.parts === 0) {
        // Messages with nothing encrypted are only counted in a mailbox, and
        // a file that is no message says so once, for the file.
        if (this.kind !== 'mail' && this.kind !== 'msg') {
          this.plain += 1;
          return;
        }
      }
      this.all.push(message);
      if (this.kind === 'mbox') {
        this.distinct.add(message);
        this.listMessage(message);
        return;
      }
      if (!message.element) this.drawMessage(message);
      message.drawEnd(message.element, this);
    }

    // A single message, drawn as soon as it has a part.
    drawMessage(message) {
      this.listed += 1;
      const article = el('article.message.alone', { 'data-message': message.number, 'data-subject': message.subject() });
      message.element = article;
      message.drawHead(article, this);
      this.list.append(article);
    }

    // A mailbox's message: one line, opened to draw the rest.
    listMessage(message) {
      this.listed += 1;
      if (this.listed === 1) this.drawSkip();
      const subject = message.subject();
      const details = el('details.message', { 'data-message': message.number, 'data-subject': subject });
      message.element = details;
      message.line = el('span.verdict');
      // Few nodes per line: a mailbox may list many thousands.
      details.append(el('summary', {}, el('b', { text: `Message ${message.number}` }),
        ` · ${subject !== undefined ? `${subject} · ` : ''}`, message.line));
      message.drawAnswer(this);
      let drawn = false;
      const draw = () => {
        if (drawn) return;
        drawn = true;
        const body = el('div.message-body');
        message.drawHead(body, this);
        message.drawRecords();
        message.drawEnd(body, this);
        details.append(body);
      };
      details.addEventListener('toggle', () => { if (details.open) draw(); });
      if (this.listed <= OPEN_MESSAGES) {
        draw();
        details.open = true;
      }
      // In groups, so that the browser lays out only those in view.
      if (!this.group || this.group.childElementCount >= GROUP_SIZE) {
        this.group = el('div.group');
        this.list.append(this.group);
      }
      this.group.append(details);
    }

    // A mailbox's way past its list: a link before it to the point after it.
    drawSkip() {
      this.after = el('p.after-list.visually-hidden-focusable', { tabindex: '-1', text: `End of the messages of ${this.file.name}.` });
      this.skip = el('a.skip', { href: `#${this.id}-after` }, `Skip the list of messages of ${this.file.name}`);
      this.after.id = `${this.id}-after`;
      this.skip.addEventListener('click', (event) => {
        event.preventDefault();
        this.after.focus();
      });
      this.list.before(this.skip);
      this.list.after(this.after);
    }

    // Draws every answer again: certificates were added or removed.
    redrawAnswers() {
      for (const message of this.all) message.drawAnswer(this);
      if (this.message && this.message.answer) this.message.drawAnswer(this);
      if (this.section.dataset.state !== 'waiting' && this.section.dataset.state !== 'reading' && this.ended) {
        this.summary.textContent = this.summaryText(this.ended.state, this.ended.error);
      }
    }

    // The file's summary: the answer in short, and what else to know.
    summaryText(state, error) {
      const parts = [];
      if (state === 'cancelled') {
        parts.push(this.messages ? 'Cancelled: only the start of the file was read.' : 'Cancelled before it was read.');
      } else if (state === 'failed') {
        parts.push(`${error || 'The file could not be read.'}${this.messages ? ' What was found before it is listed.' : ''}`);
      } else if (this.kind === 'certificate') {
        parts.push('This is a certificate, not a message: it names no recipient.');
      } else if (this.kind === 'pkcs12') {
        parts.push('This is a certificate backup, not a message: it names no recipient.');
      } else if (this.kind === 'other') {
        if (this.what === FILE_ZIP && this.office) parts.push(`${NOT_MAIL}: it is ${this.office[2]}.`);
        else parts.push((FILE_TYPES[this.what] || FILE_TYPES[0])[1]);
      } else if (this.file.size === 0) {
        parts.push('This file is empty.');
      }
      const message = this.kind !== 'certificate' && this.kind !== 'pkcs12' && this.kind !== 'other';
      if (this.kind === 'mbox') {
        const counts = { encrypted: 0, signed: 0, mine: 0 };
        for (const m of this.all) {
          const verdict = m.verdict(this);
          if (verdict === 'encrypted') counts.encrypted += 1;
          if (verdict === 'signed') counts.signed += 1;
          if (verdict === 'encrypted' && m.recipientList().some((r) => mineOf(r))) counts.mine += 1;
        }
        parts.push(`${plural(this.messages, 'message', 'messages')}: ${counts.encrypted} encrypted` +
          (counts.signed ? `, ${counts.signed} signed, not encrypted` : '') +
          (this.plain ? `, ${this.plain} without an encrypted or signed part (not listed)` : '') + '.');
        if (counts.encrypted && ownCount()) {
          parts.push(counts.mine ? `You can open ${counts.mine} of them.`
            : `None of your ${plural(ownCount(), 'certificate', 'certificates')} opens any of them.`);
        }
        if (state === 'done' && this.listed === 0) {
          parts.push('None of the messages in this mailbox is encrypted or signed.');
        }
      } else if (message && this.all.length === 1) {
        parts.push(this.all[0].answerText(this).short + '.');
      } else if (message && this.all.length > 1) {
        parts.push(`${plural(this.all.length, 'message', 'messages')}: ` +
          this.all.map((m) => m.answerText(this).short).join('; ') + '.');
      }
      if (message && this.messages && (this.file.size > 0 || state !== 'done')) {
        if (this.cutRecords) parts.push(`${plural(this.cutRecords, 'serial was', 'serials were')} cut short.`);
      }
      return parts.join(' ');
    }

    end(state, error) {
      this.progress.hidden = true;
      this.cancelButton.disabled = true;
      this.section.dataset.state = state;
      this.ended = { state, error };
      if (this.recipients + this.signers + this.others === 0) this.section.dataset.empty = '';
      if (this.distinct) {
        this.distinct.draw();
        // Messages beyond the first few are closed: the summary says so.
        if (this.listed > OPEN_MESSAGES) {
          this.distinct.element.append(el('p.more', { text: 'Open a message to see its recipients.' }));
        }
      }
      this.summary.textContent = this.summaryText(state, error);
      this.summary.classList.toggle('error', state === 'failed');
      if (this.cancelledByUser && !this.removed) {
        this.cancelledByUser = false;
        announce(`Cancelled ${this.file.name}. ${this.summary.textContent}`);
        focusFile(this.section);
      }
    }
  }

  // Moves focus to |section|'s heading, or where nothing is left, to the
  // file chooser: never to the page's body.
  function focusFile(section) {
    const heading = section && section.isConnected && section.querySelector('h2');
    if (heading) heading.focus();
    else input.focus();
  }

  // The toolbar shows with the first file; on a phone, the page's
  // introduction folds away then, so a file's answer is on the first screen.
  function listChanged() {
    toolbar.hidden = jobs.length === 0;
    document.body.classList.toggle('has-files', jobs.length > 0);
  }

  function remove(job) {
    const at = jobs.indexOf(job);
    if (at < 0) return;
    jobs.splice(at, 1);
    job.removed = true;
    job.cancel(false);
    const next = jobs[at] || jobs[at - 1] || null;
    job.section.remove();
    if (typeof RecipscanCerts !== 'undefined') RecipscanCerts.forget(job.section);
    listChanged();
    announce(`Removed ${job.file.name}.${jobs.length ? '' : ' The list is empty.'}`);
    focusFile(next && next.section);
  }

  function removeAll() {
    for (const job of jobs) {
      job.removed = true;
      job.cancel(false);
      job.section.remove();
      if (typeof RecipscanCerts !== 'undefined') RecipscanCerts.forget(job.section);
    }
    jobs.length = 0;
    listChanged();
    announce('Cleared: the list is empty.');
    input.focus();
  }
  clearAll.addEventListener('click', removeAll);

  // The serial form chosen for the whole page.
  formatChoice.replaceChildren(...FORMATS.map(([id, words]) => el('option', { value: id, text: words })));
  formatChoice.addEventListener('change', () => {
    format = formatChoice.value;
    for (const node of results.querySelectorAll('[data-serial-shown]')) {
      code(serialIn(format, node.dataset.serialShown), wrapOf(format), node);
    }
  });

  document.addEventListener('recipscan-certificates', () => {
    for (const job of jobs) job.redrawAnswers();
  });

  Object.assign(RecipscanPage, {
    announce,
    focusFile,
    messagesOpened(match) {
      let n = 0;
      for (const job of jobs) {
        for (const m of job.all) if (m.recipientList().some((r) => match(r))) n += 1;
      }
      return n;
    },
  });

  let scanner = null;
  const ready = createRecipscan({ handler: null }).then((module) => {
    scanner = module;
    return module;
  }, (error) => {
    alert.hidden = false;
    alert.textContent = `This browser could not start the scanner (${error}). A current Chrome, Edge, Firefox or Safari can.`;
    throw error;
  });

  const nextTask = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });

  const CANCELLED = 'cancelled';
  const STALLED = 'stalled';

  class ReadError extends Error {}

  // Why reading failed, in words for the user.
  function readFailure(e, offset) {
    const why = e && e.name === 'NotReadableError'
      ? 'it may be a folder, or it was changed or removed while it was read'
      : String((e && e.message) || e);
    return new ReadError(`The file could not be read at ${formatSize(offset)} (${why}).`);
  }

  function stallFailure(offset, wait) {
    return new ReadError(`Reading stopped at ${formatSize(offset)}: the browser gave no data for ` +
      `${wait >= 10_000 ? Math.round(wait / 1000) : (wait / 1000).toFixed(1)} seconds, ${STALL_RETRIES + 1} times. Try again, or copy the file to a local disk first.`);
  }

  const stallWait = () => (Number(window.recipscanStallMs) > 0 ? Number(window.recipscanStallMs) : STALL_MS);

  // Waits for |pending|, a browser read, unless |job| is cancelled first
  // (rejects with CANCELLED) or the read stalls (resolves to STALLED). Each
  // wait is its own promise, so nothing piles up on a promise that lives as
  // long as the file.
  function race(job, pending, wait) {
    if (job.cancelled) return Promise.reject(CANCELLED);
    return new Promise((resolve, reject) => {
      let settled = false;
      const settle = (then, value) => {
        if (settled) return;
        settled = true;
        clearTimeout(timer);
        job.wake = null;
        then(value);
      };
      const timer = setTimeout(() => settle(resolve, STALLED), wait);
      job.wake = () => settle(reject, CANCELLED);
      pending.then((value) => settle(resolve, value), (error) => settle(reject, error));
    });
  }

  // Reads a file in order, in chunks of at most |size| bytes, through two
  // buffers where the browser reads into a buffer it is given: while the page
  // scans one chunk, the browser reads the next. A browser read may never
  // finish (seen with multi-GiB files): each one is raced against the file's
  // cancel and a stall timer; a stalled read is dropped and the file read
  // again from where it stopped, at most STALL_RETRIES times in a row, and
  // then the file fails.
  class BlockReader {
    constructor(job, size) {
      this.job = job;
      this.size = size;
      this.offset = 0;          // bytes handed on so far
      this.free = [];           // buffers the browser may read into
      this.lent = null;         // the buffer of the chunk handed on last
      this.pending = null;      // the read under way
      this.byob = true;
      this.reader = null;
      this.open();
    }

    open() {
      const file = this.job.file;
      const stream = (this.offset ? file.slice(this.offset) : file).stream();
      this.pending = null;
      this.lent = null;
      try {
        this.reader = stream.getReader({ mode: 'byob' });
        this.free = [new ArrayBuffer(this.size), new ArrayBuffer(this.size)];
      } catch (e) {
        this.reader = stream.getReader();
        this.byob = false;
      }
    }

    request() {
      const pending = this.byob ? this.reader.read(new Uint8Array(this.free.pop())) : this.reader.read();
      pending.catch(() => {});  // a read given up on may still fail later
      return pending;
    }

    // Lets go of the reader, without waiting for a read that may never end.
    drop() {
      try {
        this.reader.cancel().catch(() => {});
      } catch (e) {
        // Already released.
      }
    }

    // The next bytes of the file, or null at its end; the bytes handed on
    // before are given up. Rejects with CANCELLED or a ReadError.
    async next() {
      const wait = stallWait();
      if (this.lent) this.free.push(this.lent);
      this.lent = null;
      for (let attempt = 0; ; attempt += 1) {
        if (!this.pending) this.pending = this.request();
        let chunk;
        try {
          chunk = await race(this.job, this.pending, wait);
        } catch (e) {
          this.drop();
          throw e === CANCELLED ? e : readFailure(e, this.offset);
        }
        this.pending = null;
        if (chunk !== STALLED) {
          if (chunk.done) {
            if (this.offset !== this.job.file.size) {
              throw new ReadError(`The file changed while it was read: it ended at ${formatSize(this.offset)}.`);
            }
            return null;
          }
          if (this.byob) this.lent = chunk.value.buffer;
          this.offset += chunk.value.length;
          if (this.offset < this.job.file.size) this.pending = this.request();
          return chunk.value;
        }
        this.drop();
        if (attempt >= STALL_RETRIES) throw stallFailure(this.offset, wait);
        this.open();
      }
    }
  }

  // Reads |size| bytes of |job|'s file from |offset|, with the same guards
  // as BlockReader. Resolves to the bytes, or rejects with CANCELLED or a
  // ReadError.
  async function readAt(job, offset, size) {
    const wait = stallWait();
    for (let attempt = 0; ; attempt += 1) {
      const pending = job.file.slice(offset, offset + size).arrayBuffer();
      pending.catch(() => {});
      let result;
      try {
        result = await race(job, pending, wait);
      } catch (e) {
        throw e === CANCELLED ? e : readFailure(e, offset);
      }
      if (result !== STALLED) {
        if (result.byteLength !== size) {
          throw new ReadError(`The file changed while it was read: it ends before ${formatSize(offset + size)}.`);
        }
        return result;
      }
      if (attempt >= STALL_RETRIES) throw stallFailure(offset, wait);
    }
  }

  async function read(job) {
    const file = job.file;
    const block = scanner._rs_block();
    const blockSize = scanner._rs_block_size();
    const heap = scanner.HEAPU8;
    const size = file.size;
    job.section.dataset.state = 'reading';
    job.summary.textContent = 'Reading…';
    job.progress.hidden = true;
    // --- certificates (certs.js): a certificate file or a PKCS #12 backup is
    // listed there, not scanned as a message.
    try {
      if (await RecipscanCerts.claim(file, { section: job.section, summary: job.summary, list: job.list, heading: job.heading }, scanner)) {
        job.progress.hidden = true;
        job.meta.textContent = `${formatSize(file.size)} · ${job.section.dataset.kind === 'pkcs12' ? 'Certificate backup (.p12, .pfx)' : 'Certificates'}`;
        return;
      }
    } catch (e) {
      // Unreadable here too: the scan below says so.
    }
    // --- end of certificates
    const started = performance.now();
    if (size >= PROGRESS_SIZE) job.showProgress(0);
    scanner.handler = job;
    scanner._rs_begin();
    let fill = 0, done = 0, lastDraw = started;
    let msg = false;
    let leftover = null;  // for a .msg file, the bytes read past its first block
    let state = 'done', error = null;
    const frame = async (position) => {
      const now = performance.now();
      if (now - lastDraw < FRAME_MS) return;
      if (size >= PROGRESS_SIZE || now - started >= PROGRESS_DELAY_MS) job.showProgress(position);
      job.tick(now);
      await nextTask();
      lastDraw = performance.now();
    };
    try {
      const reader = new BlockReader(job, blockSize);
      for (let bytes; !msg && (bytes = await reader.next()) !== null;) {
        for (let at = 0; at < bytes.length;) {
          const n = Math.min(bytes.length - at, blockSize - fill);
          heap.set(bytes.subarray(at, at + n), block + fill);
          fill += n;
          at += n;
          if (fill === blockSize) {
            scanner._rs_feed(fill);
            done += fill;
            fill = 0;
            // A compound file is read where its reader asks, not in order.
            msg = job.kind === 'msg' && typeof scanner._rs_msg_begin === 'function';
            if (msg) {
              leftover = bytes.subarray(at);
              break;
            }
          }
        }
        if (job.cancelled) {
          reader.drop();
          throw CANCELLED;
        }
        await frame(done + fill);
      }
      if (!msg && fill > 0) {
        scanner._rs_feed(fill);
        done += fill;
        fill = 0;
        msg = job.kind === 'msg' && typeof scanner._rs_msg_begin === 'function';
      }
      if (msg) await readMsg(job, frame, reader, done, leftover);
    } catch (e) {
      if (e === CANCELLED) {
        state = 'cancelled';
      } else {
        state = 'failed';
        error = e instanceof ReadError ? e.message : `The file could not be read (${String((e && e.message) || e)}).`;
      }
      job.stopped = state;
    }
    try {
      // What was read before reading stopped is scanned too.
      if (!msg && fill > 0) scanner._rs_feed(fill);
      scanner._rs_finish();
    } catch (e) {
      // The scanner stopped (it has no memory to spare, say): the records
      // found so far stand, and the file is marked as not read.
      state = 'failed';
      job.stopped = state;
      error = error || `The scanner stopped (${String((e && e.message) || e)}).`;
    }
    scanner.handler = null;
    if (job.kind === 'other' && job.what === FILE_ZIP && state === 'done') {
      try {
        job.office = officeKind(new Uint8Array(await file.slice(0, 64 << 10).arrayBuffer()));
      } catch (e) {
        job.office = null;  // a ZIP archive, as the scanner said
      }
      if (job.office) job.meta.textContent = `${formatSize(file.size)} · ${job.office[1]}`;
    }
    job.end(state, error);
  }

  // An Outlook .msg file is read where its reader asks, in ranges of up to
  // 64 KiB anywhere in the file (its sectors may come in any order). Each
  // browser read of a slice costs far more than its bytes, and each range
  // handed over from here a call into the scanner, so a file that fits the
  // scanner's .msg area (64 MiB) is read whole, in order, as fast as any
  // file, into that area, where the reader runs through it without coming
  // back here. A larger one is read in windows of MSG_WINDOW bytes, each read
  // whole when first needed, at most MSG_WINDOWS kept (the one used longest
  // ago dropped first), and each range handed over: memory stays within
  // 64 MiB, whatever the file's size.
  const MSG_WINDOW = 1 << 20;
  const MSG_WINDOWS = 64;

  // Reads an Outlook .msg file where its reader asks: rs_msg_need says
  // whether it wants more, rs_msg_offset_lo/hi and rs_msg_size what.
  // |reader| has handed on the file's first |head| bytes, now in the input
  // block, and |leftover|, the bytes after them it read.
  async function readMsg(job, frame, reader, head, leftover) {
    const block = scanner._rs_block();
    const heap = scanner.HEAPU8;
    const size = job.file.size;
    if (size <= scanner._rs_msg_area_size() >>> 0) {
      const area = scanner._rs_msg_area();
      heap.copyWithin(area, block, block + head);
      let at = head;
      // Never past the file's size, and so never past the area, whatever
      // the browser hands over.
      const put = (bytes) => {
        const n = Math.min(bytes.length, size - at);
        heap.set(bytes.subarray(0, n), area + at);
        at += n;
      };
      if (leftover && leftover.length) put(leftover);
      for (let bytes; at < size && (bytes = await reader.next()) !== null;) {
        put(bytes);
        if (job.cancelled) {
          reader.drop();
          throw CANCELLED;
        }
        await frame(at);
      }
      scanner._rs_msg_begin(size % 2 ** 32, Math.floor(size / 2 ** 32));
      while (scanner._rs_msg_serve(at)) {
        if (job.cancelled) throw CANCELLED;
        await frame(size);
      }
    } else {
      reader.drop();
      await readMsgWindows(job, frame, size);
    }
    if (job.cancelled) throw CANCELLED;
    const failed = scanner._rs_msg_error_size();
    if (failed) {
      const at = scanner._rs_msg_error();
      throw new ReadError(utf8.decode(scanner.HEAPU8.subarray(at, at + failed)));
    }
  }

  // Serves the .msg reader range by range from windows of the file.
  async function readMsgWindows(job, frame, size) {
    const block = scanner._rs_block();
    const heap = scanner.HEAPU8;
    const cache = new Map();  // window number -> its bytes, oldest use first
    const span = MSG_WINDOW;
    const load = async (index) => {
      const start = index * span;
      const bytes = new Uint8Array(await readAt(job, start, Math.min(span, size - start)));
      if (cache.size >= MSG_WINDOWS) cache.delete(cache.keys().next().value);
      cache.set(index, bytes);
      return bytes;
    };
    scanner._rs_msg_begin(size % 2 ** 32, Math.floor(size / 2 ** 32));
    // A crafted or scattered file may ask for many thousands of sectors: the
    // clock is looked at only every so many requests.
    for (let served = 0; scanner._rs_msg_need(); served += 1) {
      const offset = (scanner._rs_msg_offset_lo() >>> 0) + (scanner._rs_msg_offset_hi() >>> 0) * 2 ** 32;
      const want = scanner._rs_msg_size() >>> 0;
      let put = 0;
      while (put < want) {
        const at = offset + put;
        const index = Math.floor(at / span);
        let bytes = cache.get(index);
        if (bytes) {
          cache.delete(index);
          cache.set(index, bytes);
        } else {
          bytes = await load(index);
        }
        const from = at - index * span;
        const n = Math.min(want - put, bytes.length - from);
        if (n <= 0) break;  // the file ends here: the reader says so
        heap.set(bytes.subarray(from, from + n), block + put);
        put += n;
      }
      scanner._rs_msg_give(put);
      if ((served & 255) === 0) {
        if (job.cancelled) throw CANCELLED;
        await frame(offset + want);
      }
    }
  }

  const queue = [];
  let running = false;

  async function run() {
    if (running) return;
    running = true;
    try {
      await ready;
    } catch (e) {
      running = false;
      return;  // the page says why already
    }
    while (queue.length) {
      const job = queue.shift();
      if (job.cancelled) continue;
      const left = queue.filter((j) => !j.cancelled).length;
      announce(`Reading ${job.file.name}${left ? `; ${left} more waiting` : ''}…`);
      try {
        await read(job);
      } catch (e) {
        // Whatever went wrong with this file, the next ones are still read.
        job.stopped = 'failed';
        job.end('failed', `The file could not be read (${String((e && e.message) || e)}).`);
      }
      // A file cancelled said so already, as it ended.
      if (!job.removed && job.stopped !== 'cancelled') announce(`Read ${job.file.name}: ${job.summary.textContent}`);
    }
    running = false;
  }

  // What tells a file chosen again from another: its name, size and content.
  async function fingerprint(file) {
    const bytes = file.size <= FINGERPRINT_WHOLE
      ? await file.arrayBuffer()
      : await new Blob([file.slice(0, FINGERPRINT_EDGE), file.slice(file.size - FINGERPRINT_EDGE)]).arrayBuffer();
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    return `${file.name}\0${file.size}\0${Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')}`;
  }

  // Files are added in the order given, each once: a file already in the
  // list (a backup already opened, say) is not added again, and the live
  // region says so.
  let adding = Promise.resolve();
  function add(files) {
    adding = adding.then(() => addInOrder(files), () => addInOrder(files));
    return adding;
  }

  async function addInOrder(files) {
    const again = [];
    for (const file of files) {
      // The content is compared only with files of the same name and size.
      let same = false;
      try {
        for (const job of jobs) {
          if (job.file.name !== file.name || job.file.size !== file.size) continue;
          if (job.key === null) job.key = await fingerprint(job.file);
          if (job.key === await fingerprint(file)) same = true;
          if (same) break;
        }
      } catch (e) {
        same = false;  // unreadable: read, and say so, as any other file
      }
      if (same) {
        again.push(file.name);
        continue;
      }
      const job = new Job(file, null);
      if (running || queue.length) {
        // Waiting its turn: only the way to drop it.
        job.progress.hidden = false;
        job.bar.hidden = true;
        job.barText.hidden = true;
        job.summary.textContent = 'Waiting for the files before it…';
      }
      results.append(job.section);
      jobs.push(job);
      listChanged();
      queue.push(job);
      run();
    }
    if (again.length) {
      announce(`${again.join(', ')} ${again.length === 1 ? 'is' : 'are'} already in the list, so ${again.length === 1 ? 'it was' : 'they were'} not added again.`);
    }
  }

  input.addEventListener('change', () => {
    add(Array.from(input.files));
    input.value = '';
  });

  // Files dropped anywhere on the page are read; the browser must not open
  // them in its place.
  let dragDepth = 0;
  const carriesFiles = (event) => event.dataTransfer && Array.from(event.dataTransfer.types || []).includes('Files');
  document.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    dragDepth += 1;
    drop.classList.add('over');
  });
  document.addEventListener('dragover', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = 'copy';
  });
  document.addEventListener('dragleave', () => {
    dragDepth = Math.max(0, dragDepth - 1);
    if (dragDepth === 0) drop.classList.remove('over');
  });
  document.addEventListener('drop', (event) => {
    if (!event.dataTransfer) return;
    event.preventDefault();
    dragDepth = 0;
    drop.classList.remove('over');
    add(Array.from(event.dataTransfer.files || []));
  });
})();
