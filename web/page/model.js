// SPDX-License-Identifier: MIT
// The model of a file's results: the handler the scan session reports to
// (exports.cpp), which keeps, for each message, its headers, parts, records
// and other recipients, and for the file its counts. It draws nothing: it
// tells its view (file.js) what changed.
//
// It keeps nothing of a file but what was found, so a mailbox of any size is
// read in fixed memory.

const utf8 = new TextDecoder('utf-8');

// An other recipient, signer or preferred certificate as the session gives
// it (exports.cpp, js_other): its texts, and its bytes for the matcher.
function otherOf(o, number) {
  return {
    other: true, id: o.id, issuer: o.issuer, issuerLead: o.issuerLead, issuerRest: o.issuerRest,
    issuerDer: o.issuerDer, string: o.string, serial: o.serialText, serialBytes: o.serial,
    keyId: o.keyIdText, keyIdBytes: o.keyId, oid: o.oid, cut: o.cut, notRecord: o.notRecord, number,
  };
}

// An other recipient as recipscan-mail --json writes it.
function otherJson(o) {
  const json = { id: o.id };
  if (o.id === 'issuer-serial') {
    Object.assign(json, { issuer: o.issuer, serial: o.serial, string: o.string });
    if (o.notRecord) json.not_record = o.notRecord;
  } else if (o.id === 'key-id' || o.id === 'shared-key') {
    json.key_id = o.keyId;
  } else if (o.id === 'other') {
    json.oid = o.oid;
  }
  if (o.id === 'issuer-serial' || o.id === 'key-id' || o.cut) json.cut = o.cut;
  return json;
}

// A signer named by its certificate as recipscan-mail --json writes it.
function signedByJson(s) {
  const json = { name: s.name || null, email: s.email || null, id: s.id };
  if (s.id === 'key-id') {
    json.key_id = s.keyId;
  } else {
    Object.assign(json, { issuer: s.issuer, serial: s.serial });
  }
  return json;
}

// One message of a file: its mail headers (and those of the mail its
// encrypted part came from, when that one was attached), what to know
// about its parts, and its records.
class Message {
  constructor(number) {
    this.number = number;
    this.headers = {};
    this.enclosed = null;     // headers of the enclosed mail announced last
    this.source = null;       // headers of the mail the first part came from
    this.parts = 0;
    this.records = [];
    this.recipients = 0;
    this.others = [];         // recipients the records leave out
    this.otherSigners = [];   // signers the records leave out
    this.prefers = [];        // certificates a signer prefers replies encrypted for
    // Signers named as people by the certificates the message carries:
    // { name, email, id, issuer, serial, keyId }, texts, '' where none.
    this.signedBy = [];
    this.skipped = [];        // why each recipient passed over was ('too-long', 'unreadable')
    this.signers = 0;
    this.ended = false;
    // The session's answer (session/verdict.h), once the message has ended:
    // its verdict, its notes (sentences) and whether recipients may be
    // missing. Before, the verdict so far is asked of the session.
    this.finalVerdict = null;
    this.notes = [];
    this.unsure = false;
    this.recipientsNote = '';  // the note on why its list of recipients stopped
    this.keys = null;          // a mailbox's: the keys of its summary's rows (summary.js)
    // What render.js drew of it: the message's element, its answer
    // ([data-answer]), a mailbox's one line for it, and its lists.
    this.element = null;
    this.answer = null;
    this.line = null;
    this.list = null;
    this.more = null;
    this.otherList = null;
    this.prefersList = null;
  }

  subject() {
    const source = this.source || this.headers;
    return source.subject;
  }

  // The recipients: the records ({name, serial, cut}), then the others
  // ({other: true, id, issuer, serial, keyId, …}).
  recipientList() {
    return [...this.records.filter((r) => !r.signer), ...this.others];
  }

  // encrypted, signed, plain or damaged, as the session decides it.
  verdict(results) {
    if (this.finalVerdict) return this.finalVerdict;
    return results.verdictNow ? results.verdictNow() : 'plain';
  }

  // The message as recipscan-mail --json writes it: what the session
  // decided and found, for a test to compare.
  toJSON() {
    const json = {
      message: this.number,
      verdict: this.finalVerdict,
      records: this.records.map((r) => ({ name: r.name, serial: r.serial, role: r.signer ? 'signer' : 'recipient', cut: r.cut })),
      others: this.others.map(otherJson),
      notes: this.notes,
    };
    if (this.otherSigners.length) json.signers = this.otherSigners.map(otherJson);
    if (this.signedBy.length) json.signed_by = this.signedBy.map(signedByJson);
    if (this.prefers.length) json.prefers = this.prefers.map(otherJson);
    return json;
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
// record), otherAdded(message, other), signerNamed(message, signer) and
// messageEnded(message).
class FileResults {
  constructor(view, fileName) {
    this.view = view;
    this.fileName = fileName;
    this.kind = 'binary';
    this.what = 0;
    this.stopped = null;      // 'cancelled' or 'failed', once reading stops early
    this.bytesRead = 0;       // how far reading got (bridge.js)
    this.messages = 0;        // every message, counted
    this.plain = 0;           // messages without an encrypted part
    this.recipients = 0;
    this.signers = 0;
    this.others = 0;          // recipients the records leave out
    this.cutRecords = 0;      // records whose serial was cut short
    this.verdictNow = null;   // the verdict of the message being read (bridge.js)
    this.all = [];            // the messages listed
    this.message = null;      // the message being read
  }

  // |kind| and |what| are the classifier's words (unwrap/sniff.h): 'binary',
  // 'pem', ..., 'other', and for 'other' what the file is ('zip', 'pdf', ...).
  onKind(kind, what) {
    this.kind = kind;
    this.what = what;
    this.view.kindKnown();
  }

  onMessageBegin(number) {
    this.messages += 1;
    this.message = new Message(number >>> 0);
  }

  // |field|: 'from', 'to', 'subject', 'date' or 'message-id'.
  onHeader(field, bytes) {
    if (this.message) this.message.headers[field] = utf8.decode(bytes);
  }

  onEnclosedBegin() {
    if (this.message) this.message.enclosed = {};
  }

  onEnclosedHeader(field, bytes) {
    if (this.message && this.message.enclosed) this.message.enclosed[field] = utf8.decode(bytes);
  }

  // Nothing shown depends on a part's type or depth: the session decides
  // what the message is (onMessageVerdict).
  onPartBegin() {
    const message = this.message;
    if (!message) return;
    message.parts += 1;
    if (!message.source) message.source = message.enclosed || message.headers;
    this.view.partBegun(message);
  }

  onRecord(text, name, serial, role, cut) {
    const message = this.message;
    if (!message) return;
    const signer = role === 'signer';
    const record = {
      text: utf8.decode(text), name: utf8.decode(name), serial: utf8.decode(serial), signer, cut: !!cut,
      index: signer ? 0 : message.recipients + 1,
    };
    message.records.push(record);
    if (record.cut) this.cutRecords += 1;
    if (signer) {
      message.lastSigner = record;
      message.signers += 1;
      this.signers += 1;
    } else {
      message.recipients += 1;
      this.recipients += 1;
    }
    this.view.recordAdded(message, record);
  }

  // A recipient the records leave out (exports.cpp, js_other), or a signer.
  onOther(o) {
    const message = this.message;
    if (!message) return;
    // A signer names who signed, in the message's answer; no key of it
    // opens anything.
    if (o.signer) {
      message.otherSigners.push(otherOf(o, message.otherSigners.length + 1));
      message.lastSigner = message.otherSigners[message.otherSigners.length - 1];
      message.signers += 1;
      this.signers += 1;
      return;
    }
    const other = otherOf(o, message.others.length + 1);
    message.others.push(other);
    this.others += 1;
    this.view.otherAdded(message, other);
  }

  // A signer named as a person by the certificate the message carries
  // (exports.cpp, js_signed_by), after the signer itself.
  onSignedBy(s) {
    const message = this.message;
    if (!message) return;
    message.signedBy.push({
      name: s.name, email: s.email, id: s.id, issuer: s.issuer, serial: s.serial, keyId: s.keyId,
    });
    // It names the signer reported just before it: that one's card and
    // the answer name the person.
    const signer = message.lastSigner;
    if (!signer || (!s.name && !s.email)) return;
    signer.person = { name: s.name, email: s.email };
    this.view.signerNamed(message, signer);
  }

  // A certificate a signer prefers replies encrypted for: neither a signer
  // nor a recipient.
  onPrefers(o) {
    const message = this.message;
    if (!message) return;
    message.prefers.push(otherOf(o, message.prefers.length + 1));
  }

  // A recipient passed over: the list goes on.
  onRecipientSkipped(why) {
    if (this.message) this.message.skipped.push(why);
  }

  onRecipientsNote() {}

  onRecipientsDone() {}

  onPartEnd() {}

  onMessageVerdict(verdict, notes, unsure, recipientsNote) {
    const message = this.message;
    if (!message) return;
    message.finalVerdict = verdict;
    message.notes = notes;
    message.unsure = unsure;
    message.recipientsNote = recipientsNote || '';
  }

  onMessageEnd() {
    const message = this.message;
    this.message = null;
    if (!message) return;
    message.ended = true;
    // Messages the session calls plain are only counted in a mailbox, and a
    // file that is no message says so once, for the file.
    if (message.verdict(this) === 'plain' && this.kind !== 'mail' && this.kind !== 'msg') {
      this.plain += 1;
      return;
    }
    this.all.push(message);
    this.view.messageEnded(message);
  }
}

export { Message, FileResults, files, messagesOpened, signedByJson };
