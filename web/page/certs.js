// SPDX-License-Identifier: MIT
// The page's certificates: certificate files and PKCS #12 backups, chosen or
// dropped like messages, each listed in its own section, and every record
// that one of them stands for marked as the user's.
//
// The C++ certificate reader tells the files apart and reads them
// (certs_exports.cpp). A backup's certificates are encrypted: the page asks
// for its password, checks it against the backup's MAC, and decrypts the
// certificate sections here, with WebCrypto (PBKDF2, AES-CBC, HMAC) and, for
// the legacy ciphers and the PKCS #12 key derivation, node-forge, inlined at
// build time. The password is never kept or sent anywhere, and the private
// key is never decrypted.
//
// Hooks, besides the page's: a certificate file's section has data-kind
// "certificate", a backup's "pkcs12" with data-state "locked" until it is
// opened; each certificate an element with data-certificate, data-subject,
// data-name, data-serial and, when no report can name it, data-unreportable;
// each record and mailbox summary line (data-distinct) that one of them
// stands for has data-mine, that certificate's data-subject. A backup's
// password field is marked aria-invalid, and described by a hint, after a
// wrong password.
//
// The page asks whose(recipient) for the user's certificate that is a
// recipient, as the one matcher in C++ (certs/cert_matcher.h, the page's
// rs_mine_* calls) answers: yours, or may be yours where the message was cut
// inside the recipient; ownCount() for how many certificates are the user's own (not
// the CA certificates that came with them), and forget(section) when a file
// is removed; it hears of each change through the document event
// "recipscan-certificates". node-forge is the classic script forge.js
// defines, RecipscanForge, inlined before the page's modules.
import { announce, focusFile } from './announce.js';
import { disclosure, el } from './dom.js';
import { messagesOpened } from './model.js';

// Certificate files are read whole up to this size; larger files are
// messages or mailboxes.
const MAX_CERTIFICATE_FILE = 1 << 20;
// Pkcs12Status values the page acts on (certs/pkcs12.h); the words for
// each status and reader error come from C++ (rc_*_words).
const PKCS12_OK = 0, PKCS12_TOO_LARGE = 2, PKCS12_UNSUPPORTED = 4;
// Digest, Pkcs12Cipher and Pbes2Cipher values.
const DIGESTS = [
  { web: 'SHA-1', forge: 'sha1', size: 20 }, { web: null, forge: null, size: 28 },
  { web: 'SHA-256', forge: 'sha256', size: 32 }, { web: 'SHA-384', forge: 'sha384', size: 48 },
  { web: 'SHA-512', forge: 'sha512', size: 64 }];
const CIPHER_PBES2 = 0, CIPHER_SHA1_3DES = 1, CIPHER_SHA1_RC2_128 = 2, CIPHER_SHA1_RC2_40 = 3;
const PBES2_CIPHERS = [{ aes: 16 }, { aes: 24 }, { aes: 32 }, { des3: 24 }];

const utf8 = new TextDecoder('utf-8');
const forge = RecipscanForge;

// The certificates given, and which record each stands for.
let certificates = [];
const own = new Set();  // one key per distinct certificate of the user's own
let backupNumber = 0;

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

function date(seconds) {
  const d = new Date(seconds * 1000);
  return Number.isNaN(d.getTime()) ? '?' : d.toISOString().slice(0, 10);
}

// What the reader reports, as the page keeps it.
function certificateOf(c, source) {
  const subject = utf8.decode(c.subject);
  const cn = utf8.decode(c.cn);
  return {
    subject: cn || subject,
    fullSubject: subject,
    email: utf8.decode(c.email),
    // The issuer's most specific value, as the C++ reader writes it.
    name: utf8.decode(c.name),
    reportable: c.reportable,
    serial: utf8.decode(c.serial),
    notAfter: c.notAfter,
    expired: c.notAfter * 1000 < Date.now(),
    encryption: c.encryptionAllowed,
    reason: utf8.decode(c.reason),
    // What the matcher is given: the issuer's whole name (DER), the serial's
    // bytes and the subject key identifier (empty without one).
    issuerDer: c.issuerDer,
    serialDer: c.serialDer,
    keyId: c.subjectKeyId,
    source,
  };
}

// Collects what one call into the reader reports.
class Collector {
  constructor(source) {
    this.source = source;
    this.found = [];
    this.bad = 0;
    this.plain = [];
    this.encrypted = [];
    this.mac = null;
  }
  onCertificate(c) { this.found.push(certificateOf(c, this.source)); }
  onBadCertificate() { this.bad += 1; }
  onPlainSection(bytes) { this.plain.push(bytes); }
  onEncryptedSection(section) { this.encrypted.push(section); }
  onMac(mac) { this.mac = mac; }
}

// Runs |fn| with |collector| as the reader's handler.
function withHandler(module, collector, fn) {
  module.certsHandler = collector;
  try {
    return fn();
  } finally {
    module.certsHandler = null;
  }
}

function put(module, bytes) {
  module.HEAPU8.set(bytes, module._rc_buffer());
  return bytes.length;
}

// A certificate is a CA's, not the user's own, when another one given
// names it as its issuer, or it issued itself and came with others (as a
// backup holds the user's certificate and its CA's).
function isAuthority(cert) {
  return certificates.some((other) => other !== cert &&
    (other.name === cert.subject && other.name !== other.subject ||
     (cert.name === cert.subject && other.source === cert.source)));
}

// The scanner's module, whose matcher knows the certificates given, in the
// order of |matched| (its numbers).
let matcherModule = null;
let matched = [];
const encoder = new TextEncoder();

// Writes |pieces| one after another into the matcher's buffer; false where
// they do not fit.
function putMine(module, pieces) {
  const size = pieces.reduce((n, p) => n + p.length, 0);
  if (size > module._rs_mine_buffer_size() >>> 0) return false;
  let at = module._rs_mine_buffer();
  for (const piece of pieces) {
    module.HEAPU8.set(piece, at);
    at += piece.length;
  }
  return true;
}

// Indexes the certificates given: the matcher is told each, and which are
// the user's own is counted.
function index() {
  own.clear();
  for (const cert of certificates) {
    if (!isAuthority(cert)) own.add(`${cert.fullSubject}\u0000${cert.name}\u0000${cert.serial}\u0000${cert.reportable}`);
  }
  matched = [];
  const module = matcherModule;
  if (!module) return;
  module._rs_mine_clear();
  for (const cert of certificates) {
    if (!putMine(module, [cert.issuerDer, cert.serialDer, cert.keyId])) continue;
    const number = module._rs_mine_add(cert.issuerDer.length, cert.serialDer.length, cert.keyId.length);
    if (number >= 0) matched[number] = cert;
  }
}

// The NUL-terminated words at |at| in the module's memory.
function cWords(module, at) {
  const heap = module.HEAPU8;
  let end = at;
  while (heap[end]) end += 1;
  return utf8.decode(heap.subarray(at, end));
}

// The matcher's words for its answer |mine| (1 yours, 2 may be yours).
const mineWords = (module, mine) => cWords(module, module._rs_mine_words(mine));

const changed = () => document.dispatchEvent(new Event('recipscan-certificates'));

// Adds certificates to those given, draws them into |list|, and marks the
// records they stand for.
function give(found, list) {
  for (const cert of found) {
    certificates.push(cert);
    list.append(certificateItem(cert));
  }
  index();
  markAll();
  changed();
}

// Forgets the certificates of the file whose section is |section|, and
// takes their marks away.
function forget(section) {
  const before = certificates.length;
  certificates = certificates.filter((cert) => cert.source.section !== section);
  if (certificates.length === before) return;
  index();
  const results = document.getElementById('results') || document.body;
  for (const node of results.querySelectorAll('[data-mine]')) {
    delete node.dataset.mine;
    node.removeAttribute('title');
  }
  for (const node of results.querySelectorAll('.mine[data-certs-own]')) node.remove();
  markAll();
  changed();
}

// The user's certificate that is |entry| (model.js: a record, or an other
// recipient, with other true), as the matcher answers: { cert, sure, words }
// (sure false where the message was cut inside it: "may be yours"), or null.
function whose(entry) {
  const module = matcherModule;
  if (!module || !matched.length) return null;
  const cut = entry.cut ? 1 : 0;
  let mine = 0;
  if (!entry.other) {
    const name = encoder.encode(entry.name);
    const serial = encoder.encode(entry.serial);
    if (putMine(module, [name, serial])) mine = module._rs_mine_record(name.length, serial.length, cut);
  } else if (entry.id === 'issuer-serial') {
    if (putMine(module, [entry.issuerDer, entry.serialBytes])) {
      mine = module._rs_mine_issuer_serial(entry.issuerDer.length, entry.serialBytes.length, cut);
    }
  } else if (entry.id === 'key-id') {
    if (putMine(module, [entry.keyIdBytes])) mine = module._rs_mine_key_id(entry.keyIdBytes.length, cut);
  }
  const cert = mine ? matched[module._rs_mine_which()] : null;
  return cert ? { cert, sure: mine === 1, words: mineWords(module, mine) } : null;
}

function certificateItem(cert) {
  const unreportable = !cert.reportable;
  const facts = el('dl.certificate-facts', {},
    el('dt', { text: 'Issuer' }), el('dd', { text: `“${cert.name}”` }),
    el('dt', { text: 'Serial' }), el('dd', {}, el('code', { text: cert.serial })),
    el('dt', { text: 'Valid until' }), el('dd', { text: date(cert.notAfter) + (cert.expired ? ' (expired)' : '') }));
  const item = el('li.certificate', {
    'data-certificate': true,
    'data-subject': cert.subject,
    'data-name': cert.name,
    'data-serial': cert.serial,
    'data-unreportable': unreportable,
  },
  el('p.subject', {}, el('strong', { text: cert.subject }),
    cert.email && cert.email !== cert.subject ? ` <${cert.email}>` : null,
    cert.subject !== cert.fullSubject ? el('span.full-subject', { text: ` · ${cert.fullSubject}` }) : null),
  facts);
  if (unreportable) {
    // Nothing is wrong with it: said folded, about the certificate, in the
    // reader's words for why (certs/certificate.h).
    item.append(disclosure('technical.unreportable', 'Why the short report cannot show it',
      el('p', {
        text: 'Nothing is wrong with this certificate. The console tool’s one-line report (recipscan) cannot show it'
          + `${cert.reason ? `, because ${cert.reason}` : ''}. This page lists a message encrypted for it all the same, `
          + 'among the message’s other recipients.',
      })));
  } else if (!cert.encryption) {
    item.append(el('p.note', { text: 'Its key usage does not allow encryption, so no message is encrypted for it.' }));
  }
  return item;
}

// Marks the records and summary lines under |root| that a given
// certificate stands for. (Each message’s answer, render.js, says whether
// one is the user's.)
function mark(root) {
  if (!certificates.length) return;
  const all = (selector) => {
    const found = Array.from(root.querySelectorAll(selector));
    if (root.matches && root.matches(selector)) found.unshift(root);
    return found;
  };
  for (const node of all('[data-record], [data-distinct], [data-other]')) {
    if (node.dataset.mine !== undefined) continue;
    const found = node.recipscanOther ? whose(node.recipscanOther)
      : node.hasAttribute('data-other') ? null
        : whose({ name: node.dataset.name, serial: node.dataset.serial, cut: node.hasAttribute('data-cut') });
    if (!found) continue;
    const { cert } = found;
    // "Yours", or "May be yours: cut": the matcher's words.
    const said = found.words.charAt(0).toUpperCase() + found.words.slice(1);
    node.dataset.mine = cert.subject;
    const where = cert.source.kind === 'pkcs12' ? `in backup ${cert.source.file}` : `in ${cert.source.file}`;
    node.title = `${said}: ${cert.subject}, ${where}`;
    if (node.matches('[data-record], li[data-other]')) {
      const mine = el('p.mine', { 'data-certs-own': true },
        el('strong', { text: `${said}: ` }), `${cert.subject} (${where})`);
      const issuer = node.querySelector(':scope > .issuer');
      if (issuer) issuer.after(mine);
      else node.append(mine);
    } else {
      // A summary line, perhaps a table row: said in its first cell.
      (node.firstElementChild || node).append(el('span.mine', { 'data-certs-own': true, text: ` ${found.words}: ${cert.subject}` }));
    }
  }
}

function markAll() {
  const results = document.getElementById('results') || document.body;
  mark(results);
}

// Records drawn later (as a mailbox is read, or scrolled into view) are
// marked as they appear.
const observer = new MutationObserver((changes) => {
  if (!certificates.length) return;
  const roots = new Set();
  for (const change of changes) {
    for (const node of change.addedNodes) {
      if (node.nodeType !== 1 || node.hasAttribute('data-certs-own')) continue;
      const message = node.closest('[data-message]');
      roots.add(message || node);
    }
  }
  for (const root of roots) if (root.isConnected) mark(root);
});
observer.observe(document.body, { childList: true, subtree: true });

// Bytes as forge's binary strings, and back.
function binary(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return text;
}
function fromBinary(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// RFC 7292 appendix B: |size| bytes of key material for purpose |id|
// (1 key, 2 IV, 3 MAC), the password as a BMPString. |password| null is
// no password at all, as some writers use for an empty one.
function pkcs12Key(password, salt, id, iterations, size, digest) {
  const md = forge.md[digest.forge].create();
  return fromBinary(forge.pbe.generatePkcs12Key(password, forge.util.createBuffer(binary(salt)),
    id, iterations, size, md).getBytes());
}

async function macMatches(mac, password) {
  const digest = DIGESTS[mac.digest];
  if (!digest.web) return null;  // no way to check it here
  const key = pkcs12Key(password, mac.salt, 3, mac.iterations, digest.size, digest);
  const hmacKey = await crypto.subtle.importKey('raw', key, { name: 'HMAC', hash: digest.web }, false, ['sign']);
  const value = new Uint8Array(await crypto.subtle.sign('HMAC', hmacKey, mac.covered));
  return value.length === mac.mac.length && value.every((b, i) => b === mac.mac[i]);
}

// A forge block cipher's output, or null where the padding is wrong.
function forgeDecrypt(cipher, ciphertext) {
  cipher.update(forge.util.createBuffer(binary(ciphertext)));
  return cipher.finish() ? fromBinary(cipher.output.getBytes()) : null;
}

// The section's SafeContents, or null where the password cannot be right.
async function decrypt(section, password) {
  if (section.cipher === CIPHER_PBES2) {
    const prf = DIGESTS[section.prf];
    const cipher = PBES2_CIPHERS[section.pbes2Cipher];
    if (!prf.web) throw new Error('its key derivation uses SHA-224, which this browser cannot run');
    const size = cipher.aes || cipher.des3;
    const base = await crypto.subtle.importKey('raw', new TextEncoder().encode(password || ''), 'PBKDF2', false, ['deriveBits']);
    const bits = new Uint8Array(await crypto.subtle.deriveBits(
      { name: 'PBKDF2', salt: section.salt, iterations: section.iterations, hash: prf.web }, base, size * 8));
    if (cipher.des3) {
      return forgeDecrypt(forge.des.startDecrypting(binary(bits), binary(section.iv), null, 'CBC'),
        section.ciphertext);
    }
    if (cipher.aes === 24) {
      // Chromium's WebCrypto has no 192-bit AES.
      return forgeDecrypt(forge.aes.startDecrypting(binary(bits), binary(section.iv), null, 'CBC'),
        section.ciphertext);
    }
    const key = await crypto.subtle.importKey('raw', bits, 'AES-CBC', false, ['decrypt']);
    try {
      return new Uint8Array(await crypto.subtle.decrypt({ name: 'AES-CBC', iv: section.iv }, key, section.ciphertext));
    } catch (e) {
      return null;  // the padding is wrong
    }
  }
  const sha1 = DIGESTS[0];
  const keySize = { [CIPHER_SHA1_3DES]: 24, [CIPHER_SHA1_RC2_128]: 16, [CIPHER_SHA1_RC2_40]: 5 }[section.cipher];
  const key = pkcs12Key(password, section.salt, 1, section.iterations, keySize, sha1);
  const iv = pkcs12Key(password, section.salt, 2, section.iterations, 8, sha1);
  if (section.cipher === CIPHER_SHA1_3DES) {
    return forgeDecrypt(forge.des.startDecrypting(binary(key), binary(iv), null, 'CBC'), section.ciphertext);
  }
  const rc2 = forge.rc2.createDecryptionCipher(binary(key), keySize * 8);
  rc2.start(binary(iv), null);
  return forgeDecrypt(rc2, section.ciphertext);
}

// One PKCS #12 backup: its sections, until the password opens them.
async function openBackup(backup, password) {
  const { module, collector } = backup;
  // OpenSSL and Windows take an empty password as two zero bytes, some
  // writers as nothing at all: with a MAC, both are tried.
  const candidates = password === '' ? ['', null] : [password];
  let chosen;  // the password that fits, as the key derivation takes it
  if (collector.mac) {
    for (const candidate of candidates) {
      const matches = await macMatches(collector.mac, candidate);
      if (matches === null || matches) {
        chosen = candidate;
        break;
      }
    }
    if (chosen === undefined) return { wrong: true };
  } else {
    chosen = candidates[0];
  }
  const contents = [...collector.plain];
  for (const section of collector.encrypted) {
    const plain = await decrypt(section, chosen);
    if (!plain) return { wrong: true };
    contents.push(plain);
  }
  const reading = new Collector(collector.source);
  for (const safe of contents) {
    const status = withHandler(module, reading, () => module._rc_pkcs12_safe(put(module, safe)));
    // Without a MAC, a wrong password shows only as SafeContents that do
    // not parse.
    if (status !== PKCS12_OK) return collector.mac ? { error: `it ${cWords(module, module._rc_pkcs12_status_words(status))}` } : { wrong: true };
  }
  return { found: reading.found, bad: reading.bad };
}

const WRONG_PASSWORD = 'That is not this backup’s password. It is the one set when the backup was exported; check Caps Lock.';

function drawBackup(parts, backup) {
  const { section, summary, list } = parts;
  const file = backup.source.file;
  backupNumber += 1;
  const id = `backup-${backupNumber}`;
  const input = el('input', {
    type: 'password', autocomplete: 'off', spellcheck: 'false', id: `${id}-password`,
  });
  const button = el('button.primary', { type: 'button' },
    el('span.shown', { text: 'Open' }), el('span.visually-hidden', { text: ` ${file}` }));
  const show = el('button.show', { type: 'button', 'aria-pressed': 'false', 'aria-controls': input.id, text: 'Show password' });
  const said = el('p.password-status', { id: `${id}-said` });
  const form = el('div.password', {},
    el('label', { for: input.id }, 'Password of ', el('span.file-name', { text: file })),
    input, show, button, said);
  const items = el('ul.certificates', { 'aria-label': `Certificates in ${file}` });
  list.append(form, items);
  summary.textContent = 'A certificate backup (.p12, .pfx). Its certificates are locked: give its password to list them. '
    + 'The password stays in this page, and the private key in the backup is never unlocked.';
  show.addEventListener('click', () => {
    const shown = input.type === 'password';
    input.type = shown ? 'text' : 'password';
    show.setAttribute('aria-pressed', String(shown));
  });
  const open = async () => {
    if (button.disabled) return;
    button.disabled = true;
    input.disabled = true;
    said.textContent = 'Checking the password…';
    announce(`Checking the password of ${file}…`);
    // The PKCS #12 key derivation runs on this thread: let the page say so
    // first.
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    let result;
    try {
      result = await openBackup(backup, input.value);
    } catch (e) {
      result = { error: String(e && e.message || e) };
    }
    button.disabled = false;
    input.disabled = false;
    if (!section.isConnected) return;
    if (result.wrong) {
      said.textContent = WRONG_PASSWORD;
      section.dataset.wrong = '';
      input.setAttribute('aria-invalid', 'true');
      input.setAttribute('aria-describedby', said.id);
      announce(`Wrong password for ${file}. ${WRONG_PASSWORD}`);
      input.select();
      input.focus();
      return;
    }
    input.value = '';
    if (result.error) {
      said.textContent = `The backup could not be opened: ${result.error}.`;
      section.dataset.state = 'failed';
      form.querySelectorAll('input, button').forEach((n) => { n.disabled = true; });
      announce(`${file} could not be opened: ${result.error}.`);
      focusFile(section);
      return;
    }
    form.remove();
    delete section.dataset.wrong;
    section.dataset.state = 'done';
    const n = result.found.length;
    summary.textContent = n ? `${plural(n, 'certificate', 'certificates')} in this backup.` : 'This backup holds no certificate.';
    if (result.bad) summary.textContent += ` ${plural(result.bad, 'certificate', 'certificates')} in it could not be read.`;
    give(result.found, items);
    const opened = messagesOpened((r) => {
      const found = whose(r);
      return found !== null && result.found.includes(found.cert);
    });
    const mine = result.found.filter((c) => !isAuthority(c)).length;
    announce(`Opened ${file}: ${plural(mine, 'certificate', 'certificates')} of yours` +
      `${n > mine ? ` (and ${plural(n - mine, 'authority’s certificate', 'authorities’ certificates')})` : ''}, ` +
      `and ${opened ? `it opens ${plural(opened, 'message', 'messages')}` : 'it opens none of the messages listed'}.`);
    focusFile(section);
  };
  button.addEventListener('click', open);
  input.addEventListener('keydown', (event) => {
    if (event.key === 'Enter') open();
  });
}

// claim draws |file|, which the scanner's classifier (unwrap/sniff.h) said
// is |kind|, 'certificate' or 'pkcs12', into |parts| (the file's section, a
// summary paragraph and a container). |module| is the page's scanner module.
async function claim(file, parts, module, kind) {
  const { section, summary, list } = parts;
  matcherModule = module;
  const bufferSize = module._rc_buffer_size();
  const source = { file: file.name, kind, section };
  section.dataset.kind = kind;
  if (kind === 'pkcs12') {
    if (file.size > bufferSize) {
      section.dataset.state = 'failed';
      summary.textContent = `This backup is too large: a backup is read here up to ${bufferSize >> 10} KiB.`;
      return;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    const collector = new Collector(source);
    const status = withHandler(module, collector, () => module._rc_pkcs12_open(put(module, bytes)));
    if (status !== PKCS12_OK) {
      section.dataset.state = 'failed';
      summary.textContent = status === PKCS12_TOO_LARGE
        ? `This backup is too large: a backup is read here up to ${bufferSize >> 10} KiB.`
        : `This certificate backup cannot be read: it ${cWords(module, module._rc_pkcs12_status_words(status))}.`;
      if (status === PKCS12_UNSUPPORTED) summary.textContent += ' Export the certificate alone (.cer) and give that.';
      return;
    }
    const backup = { module, collector, source };
    if (!collector.encrypted.length) {
      // Nothing encrypted: its certificates can be read at once.
      const reading = new Collector(source);
      for (const safe of collector.plain) withHandler(module, reading, () => module._rc_pkcs12_safe(put(module, safe)));
      const items = el('ul.certificates', { 'aria-label': `Certificates in ${file.name}` });
      list.append(items);
      section.dataset.state = 'done';
      summary.textContent = `${plural(reading.found.length, 'certificate', 'certificates')} in this backup.`;
      give(reading.found, items);
      return;
    }
    section.dataset.state = 'locked';
    drawBackup(parts, backup);
    return;
  }
  const { found, error } = await readCertificates(file, module, source);
  section.dataset.state = found.length ? 'done' : 'failed';
  const n = found.length;
  summary.textContent = n === 0 ? 'This certificate file could not be read.'
    : n === 1 ? 'This is a certificate, not a message.' : `These are ${n} certificates, not a message.`;
  if (error) summary.textContent += ` ${n ? 'The rest of the file could not be read: it' : 'It'} ${cWords(module, module._rc_cert_error_words(error))}.`;
  const items = el('ul.certificates', { 'aria-label': `Certificates in ${file.name}` });
  list.append(items);
  give(found, items);
}

// The certificates the C++ reader finds in |file| (up to
// MAX_CERTIFICATE_FILE bytes), and its error.
async function readCertificates(file, module, source) {
  if (file.size > MAX_CERTIFICATE_FILE) return { found: [], error: 0 };
  const bufferSize = module._rc_buffer_size();
  const bytes = new Uint8Array(await file.arrayBuffer());
  const collector = new Collector(source);
  const error = withHandler(module, collector, () => {
    module._rc_cert_begin();
    for (let at = 0; at < bytes.length; at += bufferSize) {
      if (!module._rc_cert_feed(put(module, bytes.subarray(at, at + bufferSize)))) break;
    }
    return module._rc_cert_finish();
  });
  return { found: collector.found, error };
}

// certificatesAlongside lists the certificates of a PEM file that holds
// messages too (a certificate, then a message encrypted for it), after its
// messages, in |parts|' container, and returns how many it found.
async function certificatesAlongside(file, parts, module) {
  matcherModule = module;
  const source = { file: file.name, kind: 'certificate', section: parts.section };
  const { found } = await readCertificates(file, module, source);
  if (!found.length) return 0;
  const items = el('ul.certificates', { 'aria-label': `Certificates in ${file.name}` });
  parts.list.append(el('h3', { text: found.length === 1 ? 'The certificate in this file' : 'The certificates in this file' }), items);
  give(found, items);
  return found.length;
}

const ownCount = () => own.size;
// The user's own certificates given (not the authorities' that came with
// them).
const ownCertificates = () => certificates.filter((cert) => !isAuthority(cert));

export { claim, certificatesAlongside, whose, forget, ownCount, ownCertificates };
