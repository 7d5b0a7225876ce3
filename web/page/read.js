// SPDX-License-Identifier: MIT
// Reading files: in order, in chunks, through two buffers (the browser reads
// the next chunk while the page scans one); at an offset, for what is read
// where a reader asks; every browser read raced against the file's cancel
// and a stall timer. And what tells a file chosen again from another.
import { formatSize } from './dom.js';

// A block the browser has not delivered after this long is asked for again,
// at most STALL_RETRIES times; then the file fails. (A test may shorten the
// wait through window.recipscanStallMs.)
const STALL_MS = 15_000;
const STALL_RETRIES = 2;
// A file chosen again is told by its name, size and content: the content
// whole up to this size, else its first and last FINGERPRINT_EDGE bytes.
const FINGERPRINT_WHOLE = 8 << 20;
const FINGERPRINT_EDGE = 1 << 20;

const CANCELLED = 'cancelled';
const STALLED = 'stalled';

class ReadError extends Error {}

const nextTask = () => new Promise((resolve) => {
  const channel = new MessageChannel();
  channel.port1.onmessage = () => resolve();
  channel.port2.postMessage(null);
});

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

// What tells a file chosen again from another: its name, size and content.
async function fingerprint(file) {
  const bytes = file.size <= FINGERPRINT_WHOLE
    ? await file.arrayBuffer()
    : await new Blob([file.slice(0, FINGERPRINT_EDGE), file.slice(file.size - FINGERPRINT_EDGE)]).arrayBuffer();
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return `${file.name}\0${file.size}\0${Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('')}`;
}

export { CANCELLED, ReadError, nextTask, BlockReader, readAt, fingerprint };
