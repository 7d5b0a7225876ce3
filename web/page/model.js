// SPDX-License-Identifier: MIT
// The model of a file's results: the handler the scan session reports to
// (exports.cpp), which keeps, for each message, its headers, parts, records
// and other recipients, and for the file its counts. It draws nothing: it
// tells its view (file.js) what changed.
//
// It keeps nothing of a file but what was found, so a mailbox of any size is
// read in fixed memory.

// What the scanner says a file is (its InputKind, in order).
const KINDS = ['binary', 'pem', 'base64', 'mail', 'mbox', 'msg', 'certificate', 'pkcs12', 'other'];
// The kinds of CMS structure a part can be (ContentType, in order).
const CONTENT_ENVELOPED = 0, CONTENT_AUTH_ENVELOPED = 1, CONTENT_SIGNED = 2;
const ROLE_SIGNER = 1;
const SUBJECT = 2;

const utf8 = new TextDecoder('utf-8');

// Bytes as the report writes them: two upper-case hex digits each, spaces
// between.
const hexText = (bytes) => Array.from(bytes, (b) => b.toString(16).toUpperCase().padStart(2, '0')).join(' ');

// One message of a file: its mail headers (and those of the mail its
// encrypted part came from, when that one was attached), what to know
// about its parts, and its records.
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
    // What render.js drew of it: the message's element, its answer
    // ([data-answer]), a mailbox's one line for it, and its lists.
    this.element = null;
    this.answer = null;
    this.line = null;
    this.list = null;
    this.more = null;
    this.otherList = null;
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

  // encrypted, signed, plain or damaged.
  verdict(results) {
    if (this.recipients || this.others.length || this.enveloped) return 'encrypted';
    if (this.signers || this.signedParts) return 'signed';
    if (this.encrypted || this.cut || this.damaged || results.stopped === 'failed') return 'damaged';
    return 'plain';
  }
}

// The files listed, each by its results, for what spans them all.
const files = [];

// The number of messages listed with a recipient for which |match(r)| holds.
function messagesOpened(match) {
  let n = 0;
  for (const results of files) {
    for (const m of results.all) if (m.recipientList().some((r) => match(r))) n += 1;
  }
  return n;
}

// A file's results, and the handler the scanner reports to, in order. The
// view is told: kindKnown(), partBegun(message), recordAdded(message,
// record), otherAdded(message, other) and messageEnded(message).
class FileResults {
  constructor(view, fileName) {
    this.view = view;
    this.fileName = fileName;
    this.kind = 'binary';
    this.what = 0;
    this.stopped = null;      // 'cancelled' or 'failed', once reading stops early
    this.messages = 0;        // every message, counted
    this.plain = 0;           // messages without an encrypted part
    this.recipients = 0;
    this.signers = 0;
    this.others = 0;          // recipients the records leave out
    this.cutRecords = 0;      // records whose serial was cut short
    this.encryptedMessages = 0;
    this.signedMessages = 0;  // messages signed, not encrypted
    this.all = [];            // the messages listed
    this.message = null;      // the message being read
  }

  onKind(kind, what = 0) {
    this.kind = KINDS[kind] || 'other';
    this.what = what;
    this.view.kindKnown();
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
    this.view.partBegun(message);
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
    this.view.recordAdded(message, record);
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
    this.view.otherAdded(message, other);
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
    // Messages with nothing encrypted are only counted in a mailbox, and a
    // file that is no message says so once, for the file.
    if (message.parts === 0 && this.kind !== 'mail' && this.kind !== 'msg') {
      this.plain += 1;
      return;
    }
    this.all.push(message);
    this.view.messageEnded(message);
  }
}

export { Message, FileResults, files, messagesOpened };
