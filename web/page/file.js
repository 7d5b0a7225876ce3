// SPDX-License-Identifier: MIT
// One file in the list: its section, its progress and its cancel, and the
// view of its results (model.js), drawn as the scanner reports them. A
// single message shows its records as they come; a mailbox lists its
// messages one line each, opened to draw the rest.
//
// Its section carries the hooks that tests (and anyone automating the page)
// rely on: data-file, the file's name; data-state: waiting, reading, then
// done, cancelled or failed; data-kind, what the file is; data-empty when no
// record was found; data-message on each listed message, its number in the
// file from 1, data-subject, the Subject of the mail its encrypted part came
// from, and data-verdict (encrypted, signed, plain or damaged), its first
// line the answer, data-answer; on each record data-record, data-name and
// data-serial (as the report prints it, without the trailing space),
// data-role (recipient or signer) and data-cut when its serial was cut
// short; in a mailbox's summary, data-distinct on each recipient, with
// data-name, data-serial and data-count, the messages it opens; and
// data-filtered on the section while a row of that summary shows only its
// messages.
import { announce, focusFile } from './announce.js';
import { el, formatSize, labelled, plural } from './dom.js';
import { exportButtons } from './export.js';
import { FileResults } from './model.js';
import {
  drawAnswer, drawEnd, drawHead, drawOther, drawRecord, drawRecords, recordCard,
} from './render.js';
import { Distinct, fileLine, summaryText } from './summary.js';

// A mailbox with at most this many encrypted messages shows them all
// open; a larger one lists them closed, each drawn when it is opened, so a
// mailbox of any size stays a page of a few nodes per message.
const OPEN_MESSAGES = 20;
const GROUP_SIZE = 100;
// How often a mailbox's summary is drawn again while it is read.
const SUMMARY_MS = 1000;

let fileNumber = 0;

class Job {
  // |onRemove(job)| is called when the user removes the file,
  // |onReadAgain(job)| when a file whose reading stopped is to be read again.
  constructor(file, onRemove, onReadAgain) {
    this.file = file;
    this.key = null;          // its fingerprint (read.js), once needed
    this.results = new FileResults(this, file.name);
    this.cancelled = false;
    this.removed = false;
    this.wake = null;         // ends the wait for a browser read at once
    this.listed = 0;          // messages shown
    this.certificates = 0;    // certificates listed besides its messages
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
    this.removeButton.addEventListener('click', () => onRemove(this));
    this.againButton = labelled(el('button.again', { type: 'button', hidden: true }), 'Read again', file.name);
    this.againButton.addEventListener('click', () => onReadAgain(this));
    this.progress = el('div.progress', { hidden: true }, this.bar, this.barText, this.cancelButton);
    this.list = el('div.messages');
    this.section.append(
      el('div.file-head', {}, this.heading, this.meta, this.removeButton),
      this.summary, this.againButton, this.progress, this.list);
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

  // Shown while it waits for the files before it: only the way to drop it.
  waiting() {
    this.progress.hidden = false;
    this.bar.hidden = true;
    this.barText.hidden = true;
    this.summary.textContent = 'Waiting for the files before it…';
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
    const message = this.results.message;
    if (message && message.answer) drawAnswer(message, this.results);
  }

  // What the results tell (model.js).
  kindKnown() {
    const results = this.results;
    this.section.dataset.kind = results.kind;
    this.meta.textContent = fileLine(this.file.size, results);
    if (results.kind === 'mbox') {
      this.distinct = new Distinct((key, words) => this.showOnly(key, words));
      this.filterText = el('span');
      const all = labelled(el('button', { type: 'button' }), 'Show all messages', `of ${this.file.name}`);
      all.addEventListener('click', () => this.distinct.choose(null, null));
      this.filterBar = el('p.filter-bar', { hidden: true }, this.filterText, ' ', all);
      this.list.before(this.distinct.element, this.filterBar);
    }
  }

  partBegun(message) {
    if (this.results.kind !== 'mbox' && !message.element) this.drawMessage(message);
  }

  recordAdded(message, record) {
    // A mailbox's records are drawn when their message is.
    if (this.results.kind === 'mbox') return;
    if (!message.element) this.drawMessage(message);
    drawRecord(message, record);
  }

  otherAdded(message, other) {
    if (this.results.kind === 'mbox') return;
    if (!message.element) this.drawMessage(message);
    drawOther(message, other);
  }

  // A signer drawn before the certificate that names its person came.
  signerNamed(message, signer) {
    if (signer.card) signer.card.replaceWith(recordCard(message, signer));
  }

  messageEnded(message) {
    if (this.results.kind === 'mbox') {
      this.distinct.add(message);
      this.listMessage(message);
      return;
    }
    if (!message.element) this.drawMessage(message);
    drawEnd(message, message.element, this.results);
  }

  // A single message, drawn as soon as it has a part.
  drawMessage(message) {
    this.listed += 1;
    const article = el('article.message.alone', { 'data-message': message.number, 'data-subject': message.subject() });
    message.element = article;
    drawHead(message, article, this.results);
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
    drawAnswer(message, this.results);
    let drawn = false;
    const draw = () => {
      if (drawn) return;
      drawn = true;
      const body = el('div.message-body');
      drawHead(message, body, this.results);
      drawRecords(message);
      drawEnd(message, body, this.results);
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
    const filter = this.distinct.filter;
    if (filter !== null && !message.keys.has(filter)) details.hidden = true;
  }

  // Shows only the messages that need the recipient |key| of the mailbox's
  // summary (null: every message again), and says so.
  showOnly(key, words) {
    let shown = 0;
    for (const message of this.results.all) {
      const show = key === null || message.keys.has(key);
      if (message.element) message.element.hidden = !show;
      if (show) shown += 1;
    }
    this.filterBar.hidden = key === null;
    if (key === null) {
      delete this.section.dataset.filtered;
      announce(`Showing all ${plural(shown, 'message', 'messages')} of ${this.file.name}.`);
      return;
    }
    this.section.dataset.filtered = '';
    const text = `Showing the ${plural(shown, 'message', 'messages')} that need ${words}.`;
    this.filterText.textContent = text;
    announce(text);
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
    for (const message of this.results.all) drawAnswer(message, this.results);
    const message = this.results.message;
    if (message && message.answer) drawAnswer(message, this.results);
    if (this.section.dataset.state !== 'waiting' && this.section.dataset.state !== 'reading' && this.ended) {
      this.summary.textContent = this.summaryLine(this.ended.state, this.ended.error);
    }
  }

  // The summary (summary.js), and the certificates a PEM file holds
  // besides its messages.
  summaryLine(state, error) {
    const text = summaryText(this.results, this.file, state, error);
    if (!this.certificates) return text;
    return `${text} It holds ${plural(this.certificates, 'certificate', 'certificates')} too, listed below.`;
  }

  end(state, error) {
    const results = this.results;
    this.progress.hidden = true;
    this.cancelButton.disabled = true;
    this.section.dataset.state = state;
    this.ended = { state, error };
    if (results.recipients + results.signers + results.others === 0) this.section.dataset.empty = '';
    if (this.distinct) {
      this.distinct.draw();
      // Messages beyond the first few are closed: the summary says so.
      if (this.listed > OPEN_MESSAGES) {
        this.distinct.element.append(el('p.more', { text: 'Open a message to see its recipients.' }));
      }
      // A mailbox's results, to take away.
      this.filterBar.before(el('div.actions.export', {}, ...exportButtons(`of ${this.file.name}`, this.results)));
    }
    this.summary.textContent = this.summaryLine(state, error);
    this.summary.classList.toggle('error', state === 'failed');
    // A file whose reading stopped may be read again, from its start.
    this.againButton.hidden = state !== 'cancelled' && state !== 'failed';
    if (this.cancelledByUser && !this.removed) {
      this.cancelledByUser = false;
      announce(`Cancelled ${this.file.name}. ${this.summary.textContent}`);
      focusFile(this.section);
    }
  }
}

export { Job };
