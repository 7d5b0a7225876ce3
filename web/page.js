// SPDX-License-Identifier: MIT
// The page: reads each chosen or dropped file in blocks, copies each block
// into the scanner's input block in the WebAssembly memory, and draws what
// the scanner reports. The unwrapping and the scan are the project's C++
// (exports.cpp); this script only moves bytes and draws. It keeps nothing of
// a file but the records found, so a mailbox of any size is read in fixed
// memory.
'use strict';

(() => {
  const KINDS = ['Binary message (DER or BER)', 'PEM text', 'Base64 text', 'E-mail', 'Mailbox'];
  const KIND_BINARY = 0, KIND_PEM = 1, KIND_BASE64 = 2, KIND_MAIL = 3, KIND_MBOX = 4;
  const HEADERS = ['From', 'To', 'Subject', 'Date'];
  // Beyond this many records in one message, the page shows a count rather
  // than more cards; the copied report still holds them all.
  const MAX_SHOWN = 500;
  // Files at least this large show their progress from the start; smaller
  // ones only once reading has taken a moment.
  const PROGRESS_SIZE = 16 << 20;
  const PROGRESS_DELAY_MS = 250;
  // The longest the page goes without drawing while it reads.
  const FRAME_MS = 50;

  const $ = (id) => document.getElementById(id);
  const input = $('files');
  const drop = $('drop');
  const results = $('results');
  const status = $('status');
  const alert = $('alert');
  const utf8 = new TextDecoder('utf-8');

  // el('tag.class', {attr: value}, child...) makes an element.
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
      if (child !== null && child !== undefined) node.append(child);
    }
    return node;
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

  // The serial as other tools print it, from the report's form ("00 C8"):
  // [label, what, value, where a long value may wrap (see code())].
  function serialForms(serial) {
    const bytes = serial.split(' ').filter(Boolean);
    if (bytes.length === 0) return [];
    let first = 0;
    while (first < bytes.length - 1 && bytes[first] === '00') first += 1;
    return [
      ['OpenSSL', 'as OpenSSL prints it', bytes.slice(first).join(''), 2],
      ['Windows', 'as Windows shows it', bytes.join(' ').toLowerCase(), null],
      ['Thunderbird, NSS', 'as Thunderbird and NSS show it', bytes.join(':'), ':'],
      ['Decimal', 'in decimal', BigInt('0x' + bytes.join('')).toString(), 3],
    ];
  }

  // A code element showing |value|, which may wrap at its spaces, and after
  // each |wrap| characters (a number) or each |wrap| (a string), but nowhere
  // else: a serial broken inside a byte misleads.
  function code(value, wrap) {
    const node = el('code');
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
    const area = el('textarea.visually-hidden', { 'aria-hidden': 'true' });
    area.value = text;
    document.body.append(area);
    area.select();
    let copied = false;
    try {
      copied = document.execCommand('copy');
    } catch (e) {
      copied = false;
    }
    area.remove();
    return copied;
  }

  async function copy(text, button) {
    let copied = false;
    try {
      await navigator.clipboard.writeText(text);
      copied = true;
    } catch (e) {
      copied = copyFallback(text);
    }
    const label = button.dataset.label || button.textContent;
    button.dataset.label = label;
    button.textContent = copied ? 'Copied' : 'Copy failed';
    clearTimeout(button.restore);
    button.restore = setTimeout(() => { button.textContent = label; }, 1500);
  }

  function copyButton(text, label, what) {
    const button = el('button', { type: 'button', text: label, 'aria-label': what });
    button.addEventListener('click', () => copy(typeof text === 'function' ? text() : text, button));
    return button;
  }

  // What to run to see every recipient, whatever form it takes.
  function opensslCommand(kind, name) {
    const file = /^[\w.+-]+$/.test(name) ? name : `'${name.replace(/'/g, "'\\''")}'`;
    switch (kind) {
      case KIND_PEM: return `openssl cms -cmsout -print -inform PEM -in ${file}`;
      case KIND_BASE64: return `base64 -d ${file} | openssl cms -cmsout -print -inform DER`;
      case KIND_MAIL: return `openssl cms -cmsout -print -inform SMIME -in ${file}`;
      case KIND_MBOX: return 'openssl cms -cmsout -print -inform SMIME -in message.eml';
      default: return `openssl cms -cmsout -print -inform DER -in ${file}`;
    }
  }

  // Why nothing may have been found, and what to run to see every recipient.
  // |why| is 'empty' (an empty file), 'mail' (a mail with no encrypted
  // part), 'mbox' (a mailbox none of whose messages has one), 'cancelled' or
  // 'records' (encrypted, but no record).
  function nothingFound(job, why) {
    const box = el('div.nothing');
    const say = (text) => box.append(el('p', { text }));
    switch (why) {
      case 'empty': say('This file is empty.'); return box;
      case 'cancelled': say('Reading was cancelled before any recipient was found.'); return box;
      case 'mail': say('This mail has no encrypted part (application/pkcs7-mime), so it names no recipient.'); return box;
      case 'mbox': say('None of the messages in this mailbox has an encrypted part (application/pkcs7-mime).'); return box;
      default: break;
    }
    const kind = job.kind;
    box.append(
      el('p', { text: 'Nothing was found. This may be because:' }),
      el('ul', {},
        el('li', { text: 'the file is not an encrypted message (a signed message or something else),' }),
        el('li', { text: 'the recipient is named by its key identifier rather than by issuer and serial, or' }),
        el('li', { text: 'the issuer’s name ends in a UTF-8 string (UTF8String, OpenSSL’s default), which is not searched for.' })),
      el('p', {
        text: kind === KIND_MBOX
          ? 'Save the message as an .eml file, then list every recipient, whatever its form, with:'
          : 'To list every recipient, whatever its form, run:',
      }));
    const command = opensslCommand(kind, job.file.name);
    box.append(el('pre', {}, el('code', { text: command })),
      copyButton(command, 'Copy command', 'Copy command: openssl'));
    return box;
  }

  function recordCard(message, index, record) {
    const forms = serialForms(record.serial);
    const table = el('table.forms');
    const row = (label, what, value, copyable, wrap) => {
      table.append(el('tr', {},
        el('th', { scope: 'row', text: label }),
        el('td.value', {}, code(value, wrap)),
        el('td', {}, copyable
          ? copyButton(value, 'Copy', `Copy serial ${what}, record ${index} of message ${message.number}`)
          : null)));
    };
    row('recipscan', 'as recipscan prints it', record.serial || '(none: the file ends here)', !!record.serial);
    for (const [label, what, value, wrap] of forms) row(label, what, value, true, wrap);
    return el('li.record', {
      'data-record': true,
      'data-name': record.name,
      'data-serial': record.serial,
    },
    el('p.issuer', {}, el('span.label', { text: `Recipient ${index} · issuer ` }), `“${record.name}”`),
    table);
  }

  // The state of one file, and the handler the scanner reports to.
  //
  // Its section carries the hooks that tests (and anyone automating the
  // page) rely on: data-file, the file's name; data-state: waiting, reading,
  // then done, cancelled or failed; data-empty when no record was found;
  // data-message on each listed message, its number in the file from 1; and
  // on each record data-record, data-name and data-serial (as the report
  // prints it, without the trailing space).
  class Job {
    constructor(file) {
      this.file = file;
      this.kind = KIND_BINARY;
      this.cancelled = false;
      this.messages = 0;        // every message, counted
      this.plain = 0;           // messages without an encrypted part
      this.records = 0;
      this.message = null;      // the message being read
      this.section = el('section.file', { 'data-file': file.name, 'data-state': 'waiting' });
      this.meta = el('p.meta', { text: formatSize(file.size) });
      this.summary = el('p.summary', { text: 'Waiting…' });
      this.bar = el('progress', { max: 1000, value: 0, 'aria-label': `Reading ${file.name}` });
      this.barText = el('span.progress-text');
      this.cancelButton = el('button.cancel', { type: 'button', text: 'Cancel', 'aria-label': `Cancel reading ${file.name}` });
      this.cancelButton.addEventListener('click', () => this.cancel());
      this.progress = el('div.progress', { hidden: true }, this.bar, this.barText, this.cancelButton);
      this.list = el('div.messages');
      this.section.append(
        el('div.file-head', {}, el('h2', { text: file.name }), this.meta),
        this.summary, this.progress, this.list);
    }

    cancel() {
      this.cancelled = true;
      this.cancelButton.disabled = true;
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

    // What the scanner reports, in order.
    onKind(kind) {
      this.kind = kind;
      this.meta.textContent = `${formatSize(this.file.size)} · ${KINDS[kind] || 'Unknown'}`;
    }

    onMessageBegin(number) {
      this.messages += 1;
      this.message = { number, headers: [], parts: 0, records: [], element: null, list: null };
    }

    onHeader(field, bytes) {
      if (this.message) this.message.headers[field] = utf8.decode(bytes);
    }

    onPartBegin() {
      const message = this.message;
      message.parts += 1;
      if (!message.element) this.drawMessage(message);
    }

    onRecord(text, name, serial) {
      const message = this.message;
      const record = { text: utf8.decode(text), name: utf8.decode(name), serial: utf8.decode(serial) };
      message.records.push(record);
      this.records += 1;
      if (!message.element) this.drawMessage(message);
      const count = message.records.length;
      if (count <= MAX_SHOWN) {
        message.list.append(recordCard(message, count, record));
      } else {
        message.more.textContent = `${plural(count - MAX_SHOWN, 'more record', 'more records')} not shown; the copied report holds them all.`;
      }
    }

    onPartEnd() {}

    onMessageEnd() {
      const message = this.message;
      this.message = null;
      if (message.parts === 0) {
        // In a mailbox, messages with nothing encrypted are only counted.
        if (this.kind === KIND_MBOX) {
          this.plain += 1;
          return;
        }
        this.drawMessage(message);
      }
      this.finishMessage(message);
    }

    drawMessage(message) {
      const alone = this.kind !== KIND_MBOX;
      const article = el(`article.message${alone ? '.alone' : ''}`, { 'data-message': message.number });
      if (!alone) article.append(el('h3', { text: `Message ${message.number}` }));
      if (this.kind === KIND_MAIL || this.kind === KIND_MBOX) {
        const dl = el('dl.mail-headers');
        HEADERS.forEach((label, field) => {
          const value = message.headers[field];
          if (value !== undefined) dl.append(el('dt', { text: label }), el('dd', { text: value }));
        });
        if (dl.childElementCount) article.append(dl);
      }
      message.list = el('ol.records', { 'aria-label': `Recipients of message ${message.number}` });
      message.more = el('p.more');
      article.append(message.list, message.more);
      message.element = article;
      this.list.append(article);
    }

    finishMessage(message) {
      const article = message.element;
      if (message.records.length === 0) {
        let why = 'records';
        if (this.cancelled) why = 'cancelled';
        else if (message.parts === 0) why = this.kind === KIND_MAIL ? 'mail' : 'empty';
        article.append(nothingFound(this, why));
      }
      // Exactly the console tool's report: its empty first line, then each
      // record as the scanner wrote it.
      const report = () => '\n' + message.records.map((r) => r.text).join('');
      article.append(el('div.actions', {},
        copyButton(report, 'Copy report', `Copy report of message ${message.number}, as recipscan prints it`)));
    }

    end(state, error) {
      this.progress.hidden = true;
      this.section.dataset.state = state;
      if (this.records === 0) this.section.dataset.empty = '';
      const parts = [];
      if (state === 'cancelled') {
        parts.push(this.messages ? 'Cancelled: only the start of the file was read.' : 'Cancelled before it was read.');
      } else if (state === 'failed') {
        parts.push(`The file could not be read${error ? ` (${error})` : ''}.`);
      }
      if (this.kind === KIND_MBOX) {
        const encrypted = this.messages - this.plain;
        parts.push(`${plural(this.messages, 'message', 'messages')}: ${encrypted} with an encrypted part` +
          (this.plain ? `, ${this.plain} without (not listed)` : '') + '.');
        if (state === 'done' && encrypted === 0) this.list.append(nothingFound(this, 'mbox'));
      }
      if (this.messages) {
        parts.push(this.records ? `${plural(this.records, 'recipient', 'recipients')} found.` : 'No recipient found.');
      }
      this.summary.textContent = parts.join(' ');
    }
  }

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

  async function read(job) {
    const file = job.file;
    const block = scanner._rs_block();
    const blockSize = scanner._rs_block_size();
    const heap = scanner.HEAPU8;
    job.section.dataset.state = 'reading';
    job.summary.textContent = 'Reading…';
    job.progress.hidden = true;
    // --- certificates (certs.js): a certificate file or a PKCS #12 backup is
    // listed there, not scanned as a message.
    try {
      if (await RecipscanCerts.claim(file, { section: job.section, summary: job.summary, list: job.list }, scanner)) {
        job.progress.hidden = true;
        job.meta.textContent = `${formatSize(file.size)} · ${job.section.dataset.kind === 'pkcs12' ? 'PKCS #12 backup' : 'Certificates'}`;
        return;
      }
    } catch (e) {
      // Unreadable here too: the scan below says so.
    }
    // --- end of certificates
    const started = performance.now();
    if (file.size >= PROGRESS_SIZE) job.showProgress(0);
    scanner.handler = job;
    scanner._rs_begin();
    let fill = 0, done = 0, lastDraw = started;
    let state = 'done', error = null;
    try {
      const stream = file.stream();
      // Where the browser can read into a buffer it is given, one buffer
      // serves the whole file; elsewhere each chunk is a new buffer, which
      // the garbage collector takes back.
      let reader = null;
      let spare = null;
      try {
        reader = stream.getReader({ mode: 'byob' });
        spare = new ArrayBuffer(blockSize);
      } catch (e) {
        reader = stream.getReader();
      }
      for (;;) {
        if (job.cancelled) {
          state = 'cancelled';
          await reader.cancel();
          break;
        }
        const chunk = spare ? await reader.read(new Uint8Array(spare)) : await reader.read();
        if (chunk.done) break;
        const bytes = chunk.value;
        if (spare) spare = bytes.buffer;
        for (let at = 0; at < bytes.length;) {
          const n = Math.min(bytes.length - at, blockSize - fill);
          heap.set(bytes.subarray(at, at + n), block + fill);
          fill += n;
          at += n;
          if (fill === blockSize) {
            scanner._rs_feed(fill);
            done += fill;
            fill = 0;
          }
        }
        const now = performance.now();
        if (now - lastDraw >= FRAME_MS) {
          if (file.size >= PROGRESS_SIZE || now - started >= PROGRESS_DELAY_MS) job.showProgress(done + fill);
          await nextTask();
          lastDraw = performance.now();
        }
      }
      if (fill > 0) scanner._rs_feed(fill);
    } catch (e) {
      state = 'failed';
      error = e && e.name === 'NotReadableError' ? 'it may be a folder, or was changed or removed' : String(e && e.message || e);
    }
    try {
      scanner._rs_finish();
    } catch (e) {
      // The scanner stopped (it has no memory to spare, say): the records
      // found so far stand, and the file is marked as not read.
      state = 'failed';
      error = error || String(e && e.message || e);
    }
    scanner.handler = null;
    job.end(state, error);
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
      status.textContent = `Reading ${job.file.name}${left ? `; ${left} more waiting` : ''}…`;
      await read(job);
      status.textContent = `Read ${job.file.name}: ${job.summary.textContent}`;
    }
    running = false;
  }

  function add(files) {
    for (const file of files) {
      const job = new Job(file);
      if (running || queue.length) {
        // Waiting its turn: only the way to drop it.
        job.progress.hidden = false;
        job.bar.hidden = true;
        job.barText.hidden = true;
        job.summary.textContent = 'Waiting for the files before it…';
      }
      results.append(job.section);
      queue.push(job);
    }
    run();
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
