// SPDX-License-Identifier: MIT
// What to do next about a message, in plain words, under its answer: whom to
// ask for which key, and a "Copy for IT" text that holds what the help desk
// needs to find that key. It decides nothing about the message: it words the
// verdict (the session's), the recipients and the user's certificates the
// matcher found (certs.js).
//
// Hook: the paragraph has data-next-step; its text is the next step.
import { ownCertificates } from './certs.js';
import { copyButton, el, plural } from './dom.js';
import { serialShown } from './serial.js';

const FIELDS = [['from', 'From'], ['to', 'To'], ['subject', 'Subject'], ['date', 'Date']];
// Beyond this many certificates, the next step names the first few; the
// text for IT lists them all.
const NAMED = 3;

// A recipient as IT looks it up: "the certificate with serial 01 from
// “Example Mail CA”", in the serial form the user chose.
function recipientWords(r) {
  if (!r.other) return `the certificate with serial ${serialShown(r.serial)} from “${r.name}”`;
  switch (r.id) {
    case 'issuer-serial': return `the certificate with serial ${serialShown(r.serial)} from “${r.issuerLead || r.issuer}”`;
    case 'key-id': return `the certificate whose subject key identifier is ${r.keyId}`;
    case 'password': return 'a password';
    case 'shared-key': return `a key shared beforehand, identifier ${r.keyId}`;
    default: return `a key of a kind this page does not know (${r.oid})`;
  }
}

const isCertificate = (r) => !r.other || r.id === 'issuer-serial' || r.id === 'key-id';
const sameBytes = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

// Whether one of the user's own certificates comes from the issuer of |r|
// but is another certificate: then |r| may be the user's old one (asked
// only where one recipient alone is such, see nextStep).
function sameIssuer(r, own) {
  if (!r.other) return own.some((c) => c.reportable && c.name === r.name && c.serial !== r.serial);
  if (r.id === 'issuer-serial') {
    return own.some((c) => sameBytes(c.issuerDer, r.issuerDer) && !sameBytes(c.serialDer, r.serialBytes));
  }
  return false;
}

// A message's next step: { text, it } with |it| the ask for IT, or null
// where nobody needs to be asked. |verdict| is the message's, |mine| the
// user's certificates the matcher found among its recipients.
function nextStep(message, verdict, mine) {
  if (verdict === 'plain') return { text: 'Nothing to unlock: it is not encrypted.', it: null };
  if (verdict === 'signed') {
    return { text: 'Nothing to unlock: it is signed, not encrypted. The signature shows who sent it.', it: null };
  }
  if (verdict === 'damaged') {
    return {
      text: 'Ask the sender to send it again: this copy is damaged, so it cannot be told whether it is encrypted, or for whom.',
      it: 'Please help: this copy of a message is damaged, so the key it needs cannot be told. Ask the sender to send it again.',
    };
  }
  const recipients = message.recipientList().filter((r) => !r.cut);
  if (recipients.length === 0) {
    return {
      text: 'Its recipients could not be read here. Send the file to IT: the technical details below show how they can list them with OpenSSL.',
      it: 'Please find out which key opens this encrypted message: its recipients could not be read here. '
        + '"openssl cms -cmsout -print" lists them all.',
    };
  }
  if (mine.length) {
    const cert = mine[0];
    const where = cert.source.kind === 'pkcs12' ? ` (its backup ${cert.source.file} holds the key)` : '';
    return {
      text: `Open it in the mail program where the private key of your certificate ${cert.subject} is installed${where}. `
        + 'If it will not open, ask IT to install that key for you.',
      it: `Please install the private key of my certificate ${cert.subject} (serial ${serialShown(cert.serial)} from “${cert.name}”) `
        + 'in my mail program: this message is encrypted for it.',
    };
  }
  const own = ownCertificates();
  const certificates = recipients.filter(isCertificate);
  const passwords = recipients.filter((r) => r.other && r.id === 'password');
  const shared = recipients.filter((r) => r.other && r.id === 'shared-key');
  const unknown = recipients.filter((r) => r.other && r.id === 'other');
  const asks = [];
  const itAsks = [];
  if (certificates.length) {
    // Of several certificates from the issuer of one of the user's, none is
    // more likely the user's old one than the others.
    const old = certificates.filter((r) => sameIssuer(r, own));
    const named = certificates.slice(0, NAMED)
      .map((r) => recipientWords(r) + (old.length === 1 && old[0] === r ? ' (your old certificate?)' : ''));
    const which = certificates.length === 1 ? named[0]
      : `one of the ${plural(certificates.length, 'certificate', 'certificates')} it is encrypted for (${named.join('; ')}${certificates.length > NAMED ? '; …' : ''})`;
    asks.push(`ask IT for the private key of ${which}, or ask the sender to encrypt it again for your current certificate`);
    itAsks.push(`the private key of ${which}`);
  }
  if (passwords.length) {
    asks.push('ask the sender for the password it was encrypted with, by phone or in person rather than by e-mail');
  }
  if (shared.length) {
    const words = shared.map(recipientWords).join('; ');
    asks.push(`ask IT or the sender for ${words}`);
    itAsks.push(words);
  }
  if (unknown.length) {
    const words = unknown.map(recipientWords).join('; ');
    asks.push(`ask IT about ${words}`);
    itAsks.push(words);
  }
  let text = `${asks.join('; or ').replace(/^./, (c) => c.toUpperCase())}.`;
  if (certificates.length && !own.length) {
    text += ` First add your certificate or its backup here: it may be ${certificates.length === 1 ? 'that one' : 'one of them'}.`;
  }
  const it = itAsks.length
    ? `Please help me open an encrypted message. I need ${itAsks.join(', or ')}.`
    : 'Please help me open an encrypted message: it was encrypted with a password, which I am asking the sender for.';
  return { text, it };
}

// The whole text for IT: the ask, what the message is, every recipient, and
// the user's own certificates the page was given.
function itText(message, results, step) {
  const lines = [step.it, ''];
  const headers = message.source || message.headers;
  for (const [field, name] of FIELDS) if (headers[field] !== undefined) lines.push(`${name}: ${headers[field]}`);
  lines.push(`File: ${results.fileName}${results.kind === 'mbox' ? `, message ${message.number}` : ''}`);
  const recipients = message.recipientList();
  if (recipients.length) {
    lines.push(`Encrypted for (${recipients.length}):`);
    recipients.forEach((r, i) => {
      let line = `  ${i + 1}. ${recipientWords(r)}`;
      if (r.other && r.id === 'issuer-serial') line += `; issuer ${r.issuer}`;
      if (r.cut) line += ' (cut short: may be incomplete)';
      lines.push(line);
    });
  }
  const own = ownCertificates();
  if (own.length) {
    lines.push('My certificates:');
    for (const c of own) {
      lines.push(`  - ${c.subject}${c.email && c.email !== c.subject ? ` <${c.email}>` : ''}: serial ${serialShown(c.serial)} from “${c.name}”`);
    }
  }
  return `${lines.join('\n')}\n`;
}

// Draws the place of |message|'s next step into |container|, once;
// drawNextStep words it.
function drawNextStepInto(message, container, results) {
  message.nextStep = el('p.next-step', { 'data-next-step': true });
  message.nextStepIt = el('div.actions.for-it', { hidden: true },
    copyButton(() => itText(message, results, message.step), 'Copy for IT',
      `what IT needs to open message ${message.number}`, `what IT needs for message ${message.number}`));
  container.append(message.nextStep, message.nextStepIt);
}

// Words the next step again (as records come, or certificates are added).
function drawNextStep(message, verdict, mine) {
  if (!message.nextStep) return;
  const step = nextStep(message, verdict, mine);
  message.step = step;
  message.nextStepIt.hidden = !step.it;
  // Drawn again only where it changed: this runs as each record comes.
  if (message.nextStep.lastChild && message.nextStep.lastChild.textContent === step.text) return;
  message.nextStep.replaceChildren(el('strong', { text: 'Next step: ' }), step.text);
}

export { drawNextStep, drawNextStepInto, recipientWords };
