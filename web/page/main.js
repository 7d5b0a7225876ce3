// SPDX-License-Identifier: MIT
// The page: the list of files the user chose or dropped, read one after
// another. Each file is checked first for certificates (certs.js), else fed
// to the scanner (bridge.js), whose C++ does the unwrapping, the scan and
// every decision about a message; the page only moves bytes and draws.
import { announce, focusFile } from './announce.js';
import { scan, scannerModule, startScanner } from './bridge.js';
import { certificatesAlongside, claim, forget } from './certs.js';
import { formatSize } from './dom.js';
import { exportButtons } from './export.js';
import { Job } from './file.js';
import { files } from './model.js';
import { fingerprint } from './read.js';
import { chooseSerialsIn } from './serial.js';
import { fileWord } from './summary.js';

const $ = (id) => document.getElementById(id);
const input = $('files');
const drop = $('drop');
const results = $('results');
const alert = $('alert');
const toolbar = $('toolbar');
const clearAll = $('clear-all');
// Every file's results, downloaded: after the list, not in the way to it.
const exportAll = $('export-all');

// The files in the list, in order.
const jobs = [];

// For tests and automation: what the session decided and found in each
// file, message by message, in the shape recipscan-mail --json gives it.
window.recipscanResults = () => jobs.map((job) => ({
  file: job.file.name,
  state: job.section.dataset.state,
  kind: job.results.kind,
  messages: job.results.all.map((m) => m.toJSON()),
}));

// The toolbar shows with the first file; on a phone, the page's
// introduction folds away then, so a file's answer is on the first screen.
function listChanged() {
  toolbar.hidden = jobs.length === 0;
  exportAll.hidden = jobs.length === 0;
  document.body.classList.toggle('has-files', jobs.length > 0);
}

// Takes |job| out of the lists the page keeps.
function takeOut(job) {
  job.removed = true;
  job.cancel(false);
  job.section.remove();
  const at = files.indexOf(job.results);
  if (at >= 0) files.splice(at, 1);
  forget(job.section);
}

function remove(job) {
  const at = jobs.indexOf(job);
  if (at < 0) return;
  jobs.splice(at, 1);
  const next = jobs[at] || jobs[at - 1] || null;
  takeOut(job);
  listChanged();
  announce(`Removed ${job.file.name}.${jobs.length ? '' : ' The list is empty.'}`);
  focusFile(next && next.section);
}

// Reads |job|'s file again from its start, in its place in the list: its
// reading was cancelled, or failed.
function readAgain(job) {
  const at = jobs.indexOf(job);
  if (at < 0) return;
  const fresh = new Job(job.file, remove, readAgain);
  fresh.key = job.key;
  job.section.replaceWith(fresh.section);
  const place = files.indexOf(job.results);
  takeOut(job);
  files.splice(place < 0 ? files.length : place, 0, fresh.results);
  jobs[at] = fresh;
  if (running || queue.length) fresh.waiting();
  queue.push(fresh);
  fresh.heading.focus();
  run();
}

function removeAll() {
  for (const job of jobs) takeOut(job);
  jobs.length = 0;
  listChanged();
  announce('Cleared: the list is empty.');
  input.focus();
}
clearAll.addEventListener('click', removeAll);

chooseSerialsIn($('serial-format'), results);
exportAll.append(...exportButtons('of all files'));

document.addEventListener('recipscan-certificates', () => {
  for (const job of jobs) job.redrawAnswers();
});
// The next steps name serials in the form chosen.
$('serial-format').addEventListener('change', () => {
  for (const job of jobs) job.redrawAnswers();
});

const ready = startScanner(alert);

// Reads |job|'s file: the scanner's classifier (unwrap/sniff.h) says what it
// is as the session reads it; a certificate file or a PKCS #12 backup is
// then listed by certs.js, and a PEM file's certificates are listed after
// its messages.
async function read(job) {
  const file = job.file;
  const scanner = scannerModule();
  job.section.dataset.state = 'reading';
  job.summary.textContent = 'Reading…';
  job.progress.hidden = true;
  const { state, error } = await scan(job, job.results);
  const kind = job.results.kind;
  const parts = { section: job.section, summary: job.summary, list: job.list, heading: job.heading };
  if (state === 'done' && (kind === 'certificate' || kind === 'pkcs12')) {
    job.progress.hidden = true;
    await claim(file, parts, scanner, kind);
    job.meta.textContent = `${formatSize(file.size)} · ${kind === 'pkcs12' ? 'Certificate backup (.p12, .pfx)' : 'Certificates'}`;
    return;
  }
  if (state === 'done' && kind === 'pem') job.certificates = await certificatesAlongside(file, parts, scanner);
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
  // The files read in this run: those chosen at once, and any added while
  // they were read.
  const batch = [];
  while (queue.length) {
    const job = queue.shift();
    if (job.cancelled) continue;
    batch.push(job);
    const left = queue.filter((j) => !j.cancelled).length;
    announce(`Reading ${job.file.name}${left ? `; ${left} more waiting` : ''}…`);
    try {
      await read(job);
    } catch (e) {
      // Whatever went wrong with this file, the next ones are still read.
      job.results.stopped = 'failed';
      job.end('failed', `The file could not be read (${String((e && e.message) || e)}).`);
    }
    // A file cancelled said so already, as it ended; of several, the last
    // says what they all were.
    if (!job.removed && job.results.stopped !== 'cancelled' && !queue.length) {
      announce(batchNews(batch.filter((j) => !j.removed)) || `Read ${job.file.name}: ${job.summary.textContent}`);
    }
  }
  running = false;
}

// What several files read at once were, in one sentence ("4 files read: 2
// encrypted, 1 picture, 1 damaged."), with the way to a backup's password
// where one waits for it; null for a single file that needs neither.
function batchNews(batch) {
  const counts = new Map();  // the words for one -> [the words, how many]
  for (const job of batch) {
    const words = fileWord(job.results, job.section.dataset.state, job.section.dataset.kind);
    const seen = counts.get(words[0]);
    if (seen) seen[1] += 1;
    else counts.set(words[0], [words, 1]);
  }
  const locked = batch.find((job) => job.section.dataset.state === 'locked' && job.section.isConnected);
  const field = locked && locked.section.querySelector('.password input');
  // The password field may be many Tab stops away, below a long list:
  // focus goes there, unless the user is typing somewhere else.
  const typing = document.activeElement && document.activeElement.matches('input:not([type=file]), textarea');
  const focusField = field && !typing;
  if (focusField) field.focus();
  const where = locked
    ? ` ${locked.file.name} needs its password${focusField ? ': focus is in its password field' : ''}.`
    : '';
  if (batch.length < 2) return locked ? `Read ${locked.file.name}: ${locked.summary.textContent}${where}` : null;
  const words = [...counts.values()].map(([[one, many], n]) => `${n} ${n === 1 ? one : many}`).join(', ');
  return `${batch.length} files read: ${words}.${where}`;
}

// Files are added in the order given, each once: a file already in the
// list (a backup already opened, say) is not added again, and the live
// region says so.
let adding = Promise.resolve();
function add(chosen) {
  adding = adding.then(() => addInOrder(chosen), () => addInOrder(chosen));
  return adding;
}

async function addInOrder(chosen) {
  const again = [];
  for (const file of chosen) {
    // The content is compared only with files of the same name and size.
    let same = null;
    try {
      for (const job of jobs) {
        if (job.file.name !== file.name || job.file.size !== file.size) continue;
        if (job.key === null) job.key = await fingerprint(job.file);
        if (job.key === await fingerprint(file)) same = job;
        if (same) break;
      }
    } catch (e) {
      same = null;  // unreadable: read, and say so, as any other file
    }
    // One whose reading stopped is read again, in its place.
    if (same && (same.section.dataset.state === 'cancelled' || same.section.dataset.state === 'failed')) {
      readAgain(same);
      continue;
    }
    if (same) {
      again.push(file.name);
      continue;
    }
    const job = new Job(file, remove, readAgain);
    if (running || queue.length) job.waiting();
    results.append(job.section);
    jobs.push(job);
    files.push(job.results);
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

export {};
