// The page: picks what to send or takes a code, runs the transfer and shows it.
import { servedBySender } from './connection.js';
import { Transfer } from './runner.js';
import { Receiver } from './receive.js';
import { Sender, makeItems } from './send.js';
import { canPickFolder, chooseStorage, clearEarlierReceipts, memoryLimit, pathParts } from './storage.js';
import { textItemId } from './wire.js';
import { zipBlob } from './zip.js';

const $ = (id) => document.getElementById(id);

const failureTexts = {
  wrongKey: 'Invalid code.',
  connectServer: 'A network error occurred.',
  disconnected: 'Disconnected from peer',
  peer: 'Disconnected from peer',
  unproven: 'The other device did not prove it holds this code.',
  codeInUse: 'Another device is already receiving with this code.',
  dataRead: 'Failed to read file.',
  dataWrite: 'Failed to write file.',
  dataInvalid: 'The other device sent something unusable.',
  cancelled: 'Cancelled',
  cancelledByPeer: 'Cancelled by the other device',
};

export function formatSize(bytes) {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    ++unit;
  }
  return unit === 0 ? `${bytes} B` : `${value.toFixed(value < 10 ? 1 : 0)} ${units[unit]}`;
}

function formatDuration(seconds) {
  if (!Number.isFinite(seconds)) return '';
  if (seconds < 60) return `${Math.ceil(seconds)} s`;
  const minutes = Math.floor(seconds / 60);
  return minutes < 60 ? `${minutes} min ${Math.round(seconds % 60)} s` : `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

const codeOf = (text) => text.replace(/\s/g, '');
const isCode = (text) => /^[0-9]{6}$/.test(text);

// What is about to be sent.
let files = [];

function showSendList() {
  const list = $('send-list');
  list.replaceChildren(
    ...files.map((file) => {
      const row = document.createElement('li');
      const name = document.createElement('span');
      name.textContent = file.webkitRelativePath || file.name;
      const size = document.createElement('span');
      size.className = 'size';
      size.textContent = formatSize(file.size);
      row.append(name, size);
      return row;
    }),
  );
  const anything = files.length > 0 || $('text-input').value !== '';
  $('send-button').disabled = !anything;
  $('clear-button').hidden = !anything;
}

function addFiles(input) {
  files = files.concat(Array.from(input.files));
  input.value = '';
  showSendList();
}

// The transfer screen: one row per item, the whole progress, the outcome.
class TransferView {
  constructor(title) {
    this.rows = new Map();
    this.started = performance.now();
    this.total = 0;
    this.frame = 0;
    $('home').hidden = true;
    $('transfer').hidden = false;
    $('transfer-title').textContent = title;
    $('code-box').hidden = true;
    $('check').hidden = true;
    $('text-box').hidden = true;
    $('save-all').hidden = true;
    $('new-button').hidden = true;
    $('cancel-button').hidden = false;
    $('item-list').replaceChildren();
    $('progress').value = 0;
    $('rate').textContent = '';
    this.status('Connecting…');
    document.body.dataset.state = 'running';
    $('transfer-title').focus();
  }

  status(text, failed = false) {
    $('status').textContent = text;
    $('status').classList.toggle('failed', failed);
  }

  showCode(code) {
    $('code-box').hidden = false;
    $('code-output').textContent = code;
    const link = `${location.origin}${location.pathname}#${code}`;
    $('code-link').href = link;
    $('code-link').textContent = link;
    this.status('Waiting for the other device…');
  }

  showItems(items) {
    this.total = items.reduce((sum, item) => sum + item.size, 0);
    $('item-list').replaceChildren(
      ...items.map((item) => {
        const row = document.createElement('li');
        row.dataset.id = item.id;
        const name = document.createElement('span');
        name.textContent = item.id === textItemId ? 'Text' : item.id;
        const size = document.createElement('span');
        size.className = 'size';
        size.textContent = formatSize(item.size);
        row.append(name, size);
        this.rows.set(item.id, row);
        return row;
      }),
    );
  }

  // At most once a frame, whatever the number of parts.
  progress(done) {
    this.done = done;
    if (this.frame) return;
    this.frame = requestAnimationFrame(() => {
      this.frame = 0;
      const elapsed = (performance.now() - this.connectedAt) / 1000;
      const rate = elapsed > 0 ? (this.done - this.doneAtConnect) / elapsed : 0;
      $('progress').value = this.total > 0 ? this.done / this.total : 1;
      const left = rate > 0 ? (this.total - this.done) / rate : Infinity;
      $('rate').textContent = `${formatSize(this.done)} of ${formatSize(this.total)}` +
        (rate > 0 ? ` · ${formatSize(rate)}/s · ${formatDuration(left)} left` : '');
    });
  }

  connected(done) {
    $('code-box').hidden = true;
    this.connectedAt = performance.now();
    this.doneAtConnect = done;
    this.status('Connected');
  }

  async itemDone(item) {
    const row = this.rows.get(item.id);
    if (item.id === textItemId) {
      $('text-box').hidden = false;
      $('text-output').value = await item.sink.text();
      return;
    }
    const saved = await item.sink.saved();
    if (saved && row) {
      const link = document.createElement('a');
      link.href = saved.url;
      link.download = saved.name;
      link.textContent = 'Save';
      link.setAttribute('aria-label', `Save ${item.id}`);
      row.append(link);
    }
  }

  // Item by item a folder would lose its paths: one zip of everything keeps them.
  async offerZip(items) {
    const entries = [];
    for (const item of items) {
      if (item.id === textItemId) continue;
      const seconds = item.attributes.modifiedTime;
      const modified = Number.isSafeInteger(seconds) ? new Date(seconds * 1000) : new Date();
      const path = pathParts(item.id).join('/') || 'item';
      entries.push({ path, blob: await item.sink.file(), size: item.size, crc: item.crc, modified });
    }
    const link = document.createElement('a');
    link.href = URL.createObjectURL(zipBlob(entries));
    link.download = `${pathParts(items.find((item) => item.id.includes('/')).id)[0] ?? 'items'}.zip`;
    link.textContent = 'Save all as a zip';
    $('save-all').replaceChildren(link);
    $('save-all').hidden = false;
  }

  finish(outcome, success) {
    $('code-box').hidden = true;
    $('cancel-button').hidden = true;
    $('new-button').hidden = false;
    this.status(outcome, !success);
    document.body.dataset.state = success ? 'success' : 'failed';
    $('new-button').focus();
  }
}

let current = null;
// Before this visit receives anything.
const cleared = clearEarlierReceipts();

async function run(engine, code, view, successText) {
  const transfer = new Transfer(engine, code, {
    onCode: (issued) => {
      if (!code) view.showCode(issued);
    },
    onCheck: (check) => {
      $('check').hidden = false;
      $('check-words').textContent = check;
    },
    onConnected: () => view.connected(engine.received()),
    onNotice: (text) => view.status(text),
  });
  current = transfer;
  const outcome = await transfer.done;
  current = null;
  if (outcome === 'success') view.finish(successText, true);
  else view.finish(failureTexts[outcome.kind] ?? 'An error occurred.', false);
  return outcome;
}

async function send() {
  const items = makeItems(files, $('text-input').value);
  const view = new TransferView('Sending');
  view.showItems(items);
  if (await servedBySender()) {
    view.finish('This page comes from a sending device: here it can only receive. ' +
      'To send, open the page of a Tessaport server.', false);
    return;
  }
  const sender = new Sender(items, { onProgress: () => view.progress(sender.received()) });
  await run(sender, '', view, 'Sent');
}

async function receive(code) {
  const view = new TransferView('Receiving');
  let picked = null;
  if ($('pick-folder').checked && canPickFolder()) {
    try {
      picked = await window.showDirectoryPicker({ mode: 'readwrite' });
    } catch {
      view.finish('Cancelled', false);
      return;
    }
  }
  await cleared;
  const storage = await chooseStorage(picked);
  const receiver = new Receiver(storage, {
    onList: (items) => view.showItems(items),
    onProgress: () => view.progress(receiver.received()),
    onItem: (item) => view.itemDone(item),
  });
  const outcome = await run(receiver, code, view, storage.describe() || 'Received');
  if (outcome === 'success' && storage.wantsZip && receiver.items.some((item) => item.id.includes('/'))) {
    await view.offerZip(receiver.items);
  }
}

// A list too large for memory ends the transfer with this, before anything arrives.
failureTexts.tooLarge =
  `Too large for this browser: it keeps what it receives in memory, up to ${formatSize(memoryLimit)}. ` +
  'Open this page in a browser that can save to disk (Chromium), or receive with the Tessaport program.';

function startReceive(text) {
  const code = codeOf(text);
  if (!isCode(code)) {
    $('code-input').setCustomValidity('Not a six-digit code.');
    $('code-input').reportValidity();
    return;
  }
  receive(code);
}

$('add-files').onclick = () => $('file-input').click();
$('add-folder').onclick = () => $('folder-input').click();
$('file-input').onchange = () => addFiles($('file-input'));
$('folder-input').onchange = () => addFiles($('folder-input'));
$('text-input').oninput = showSendList;
$('clear-button').onclick = () => {
  files = [];
  $('text-input').value = '';
  showSendList();
};
$('send-button').onclick = () => send();
$('code-input').oninput = () => $('code-input').setCustomValidity('');
$('receive-form').onsubmit = (event) => {
  event.preventDefault();
  startReceive($('code-input').value);
};
$('cancel-button').onclick = () => current?.cancel();
$('new-button').onclick = () => {
  history.replaceState(null, '', location.pathname);
  $('transfer').hidden = true;
  $('home').hidden = false;
  delete document.body.dataset.state;
};
$('copy-button').onclick = () => {
  // The clipboard API needs a secure context, which a sender's address is not.
  if (navigator.clipboard) navigator.clipboard.writeText($('text-output').value);
  else {
    $('text-output').select();
    document.execCommand('copy');
  }
};
$('folder-choice').hidden = !canPickFolder();
window.addEventListener('beforeunload', (event) => {
  if (current) event.preventDefault();
});

// A link or QR code with the code in its fragment receives at once; the
// fragment never reaches a server.
const fragmentCode = codeOf(decodeURIComponent(location.hash.slice(1)));
if (isCode(fragmentCode)) {
  $('code-input').value = fragmentCode;
  receive(fragmentCode);
}
document.documentElement.dataset.ready = 'yes';
