// SPDX-License-Identifier: MIT
// The scan session's bridge to WebAssembly (exports.cpp): the scanner started
// once, and one file fed to it, block by block, through its one input block;
// an Outlook .msg file served where its reader asks. What the session finds
// comes back, synchronously, to the handler the file gives (model.js).
import { formatSize } from './dom.js';
import { BlockReader, CANCELLED, ReadError, nextTask, readAt } from './read.js';

// Files at least this large show their progress from the start; smaller
// ones only once reading has taken a moment.
const PROGRESS_SIZE = 16 << 20;
const PROGRESS_DELAY_MS = 250;
// The longest the page goes without drawing while it reads.
const FRAME_MS = 50;
// An Outlook .msg file larger than the scanner's .msg area is read in
// windows of MSG_WINDOW bytes, at most MSG_WINDOWS kept.
const MSG_WINDOW = 1 << 20;
const MSG_WINDOWS = 64;

const utf8 = new TextDecoder('utf-8');
let scanner = null;

// The NUL-terminated text at |at| in the scanner's memory.
function cText(at) {
  const heap = scanner.HEAPU8;
  let end = at;
  while (heap[end]) end += 1;
  return utf8.decode(heap.subarray(at, end));
}

// startScanner starts the scanner and resolves to its module; where the
// browser cannot, |alert| says so and the promise rejects.
function startScanner(alert) {
  return createRecipscan({ handler: null }).then((module) => {
    scanner = module;
    return module;
  }, (error) => {
    alert.hidden = false;
    alert.textContent = `This browser could not start the scanner (${error}). A current Chrome, Edge, Firefox or Safari can.`;
    throw error;
  });
}

// The started scanner module, or null.
const scannerModule = () => scanner;

// scan feeds |job|'s file to the scanner, with |handler| taking what it
// reports, and resolves to { state: 'done', 'cancelled' or 'failed', error }.
// |job| gives file, cancelled, showProgress(bytes) and tick(now), called
// between blocks; |handler|'s kind is what the scanner said the file is.
async function scan(job, handler) {
  const file = job.file;
  const block = scanner._rs_block();
  const blockSize = scanner._rs_block_size();
  const heap = scanner.HEAPU8;
  const size = file.size;
  const started = performance.now();
  if (size >= PROGRESS_SIZE) job.showProgress(0);
  scanner.handler = handler;
  scanner._rs_begin();
  // The verdict of the message being read, so far, as the session has it.
  handler.verdictNow = () => {
    const verdict = scanner._rs_verdict();
    return verdict < 0 ? 'plain' : cText(scanner._rs_verdict_name(verdict));
  };
  let fill = 0, done = 0, reached = 0, lastDraw = started;
  let msg = false;
  let leftover = null;  // for a .msg file, the bytes read past its first block
  let state = 'done', error = null;
  const frame = async (position) => {
    reached = Math.max(reached, position);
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
          msg = handler.kind === 'msg';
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
      msg = handler.kind === 'msg';
    }
    if (msg) await readMsg(job, frame, reader, done, leftover);
  } catch (e) {
    if (e === CANCELLED) {
      state = 'cancelled';
    } else {
      state = 'failed';
      error = e instanceof ReadError ? e.message : `The file could not be read (${String((e && e.message) || e)}).`;
    }
    handler.stopped = state;
  }
  // How far reading got, for the summary of a file whose reading stopped.
  handler.bytesRead = Math.max(reached, done + fill);
  try {
    // What was read before reading stopped is scanned too.
    if (!msg && fill > 0) scanner._rs_feed(fill);
    scanner._rs_finish();
  } catch (e) {
    // The scanner stopped (it has no memory to spare, say): the records
    // found so far stand, and the file is marked as not read.
    state = 'failed';
    handler.stopped = state;
    error = error || `The scanner stopped (${String((e && e.message) || e)}).`;
  }
  scanner.handler = null;
  handler.verdictNow = null;
  return { state, error };
}

// An Outlook .msg file is read where its reader asks, in ranges of up to
// 64 KiB anywhere in the file (its sectors may come in any order). Each
// browser read of a slice costs far more than its bytes, and each range
// handed over from here a call into the scanner, so a file that fits the
// scanner's .msg area (64 MiB) is read whole, in order, as fast as any
// file, into that area, where the reader runs through it without coming
// back here. A larger one is read in windows, each read whole when first
// needed, the one used longest ago dropped first, and each range handed
// over: memory stays within 64 MiB, whatever the file's size.
//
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

// Serves the .msg reader range by range from windows of the file:
// rs_msg_need says whether it wants more, rs_msg_offset_lo/hi and
// rs_msg_size what.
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

export { startScanner, scannerModule, scan };
