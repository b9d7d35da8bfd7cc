// The receiving side of the transfer protocol: takes the item list, asks for
// each item from what it holds, writes the parts in order and acknowledges
// them, and checks each item against the sender's checksum.
import { sha256 } from '@noble/hashes/sha2.js';
import { TransferFailure } from './connection.js';
import { crc32 } from './zip.js';
import { command, partsPerAck, positionMessage, positionOf, textItemId, textSizeLimit, toHex } from './wire.js';

const sizeLimit = 2 ** 53 - 1;
const entriesLimit = 2000000;

// What one item has received so far; outlives the attempts of a transfer.
class ItemState {
  constructor(entry) {
    this.id = entry.id;
    this.size = entry.size;
    this.attributes = entry.attributes;
    this.held = 0;
    this.pending = [];
    this.pendingBytes = 0;
    this.hash = sha256.create();
    // For a zip of the items; cheap beside the hash.
    this.crc = 0;
    this.sink = null;
    this.done = false;
    this.retried = false;
  }

  // Parts are kept until the next acknowledgement and written together: one
  // write per part costs the browser far more than the bytes.
  write(position, payload) {
    // A part that starts below what is held (asked again for its checksum) adds only its new bytes.
    const fresh = payload.subarray(Math.max(0, this.held + this.pendingBytes - position));
    if (fresh.length === 0) return;
    this.pending.push(fresh);
    this.pendingBytes += fresh.length;
  }

  async flush() {
    if (this.pendingBytes === 0) return;
    for (const chunk of this.pending) {
      this.hash.update(chunk);
      this.crc = crc32(this.crc, chunk);
    }
    await this.sink.write(this.pending.length === 1 ? this.pending[0] : new Blob(this.pending));
    this.held += this.pendingBytes;
    this.dropPending();
  }

  // What a broken attempt left unwritten is asked for again.
  dropPending() {
    this.pending = [];
    this.pendingBytes = 0;
  }

  async restart() {
    this.dropPending();
    await this.sink.reset();
    this.held = 0;
    this.hash = sha256.create();
    this.crc = 0;
  }
}

function readEntries(fields) {
  if (fields.data !== undefined && !Array.isArray(fields.data)) return null;
  const entries = [];
  for (const entry of fields.data ?? []) {
    if (!entry || typeof entry.id !== 'string' || !Number.isSafeInteger(entry.size) || entry.size < 0) return null;
    if (entry.id === textItemId && entry.size > textSizeLimit) return null;
    const { id, size, ...attributes } = entry;
    entries.push({ id, size, attributes });
  }
  return entries;
}

export class Receiver {
  // storage: where items go (storage.js); events: onList(items),
  // onProgress(item), onItem(item) when an item is whole.
  constructor(storage, events) {
    this.storage = storage;
    this.events = events;
    this.items = null;
    // The sum of the items' held bytes, kept as they change: summing the
    // list on every part would cost a large folder's length each time.
    this.held = 0;
  }

  received() {
    return this.held;
  }

  // Runs one attempt over an open link; resolves on success, throws a TransferFailure.
  runOver(link) {
    return new Promise((resolve, reject) => {
      let listParts = [];
      let partCount = 1;
      let checksums = false;
      let current = null; // {item, expected, accepted, waitingForChecksum}
      let work = Promise.resolve();
      const fail = (failure) => {
        reject(failure);
        link.close();
      };
      const queue = (step) => {
        work = work.then(step).catch((error) =>
          fail(error instanceof TransferFailure ? error : new TransferFailure('dataWrite', String(error))),
        );
      };
      link.ended.then(reject);

      const requestNext = async () => {
        const item = this.items.find((candidate) => !candidate.done);
        if (!item) {
          // The sender closes as soon as it reads this: nothing after it counts.
          link.send(command('finished'));
          resolve();
          return;
        }
        item.sink ??= await this.storage.open(item);
        item.dropPending();
        // A whole but unchecked item is asked for its last byte, which brings its checksum.
        const start = item.held === item.size && item.size > 0 ? item.size - 1 : item.held;
        current = { item, expected: start, accepted: 0 };
        link.send(command('request_data', { id: item.id, startpos: start }));
        if (item.size === 0 && !checksums) await finishItem(undefined);
      };

      const finishItem = async (checksum) => {
        const { item } = current;
        if (checksums && checksum !== undefined) {
          const own = toHex(item.hash.clone().digest());
          if (checksum !== own) {
            if (item.retried) throw new TransferFailure('dataInvalid', `${item.id} arrived damaged twice`);
            item.retried = true;
            this.held -= item.held;
            await item.restart();
            current = null;
            await requestNext();
            return;
          }
        }
        await item.sink.finish();
        item.done = true;
        current = null;
        this.events.onItem?.(item);
        await requestNext();
      };

      const takeList = async (fields) => {
        const entries = readEntries(fields);
        const part = fields.part ?? 0;
        const count = fields.part_size ?? 1;
        if (!entries || !Number.isSafeInteger(part) || !Number.isSafeInteger(count) || part < 0 || part >= count) {
          throw new TransferFailure('dataInvalid', 'unusable item list');
        }
        if (part === 0) {
          listParts = [];
          partCount = count;
          checksums = fields.checksums === 'sha256';
        } else if (part !== listParts.length || count !== partCount) {
          throw new TransferFailure('dataInvalid', 'item list parts out of order');
        }
        listParts.push(entries);
        if (listParts.length < partCount) return;
        const entriesAll = listParts.flat();
        const total = entriesAll.reduce((sum, entry) => sum + entry.size, 0);
        if (entriesAll.length > entriesLimit || total > sizeLimit) {
          throw new TransferFailure('dataInvalid', 'item list too large');
        }
        if (!this.items) {
          await this.storage.makeRoom(entriesAll);
          this.items = entriesAll.map((entry) => new ItemState(entry));
          this.events.onList?.(this.items);
        } else if (
          entriesAll.length !== this.items.length ||
          entriesAll.some((entry, i) => entry.id !== this.items[i].id || entry.size !== this.items[i].size)
        ) {
          throw new TransferFailure('dataInvalid', 'the sender changed its items');
        }
        await requestNext();
      };

      const takePart = async (bytes) => {
        if (!current || current.waitingForChecksum) return;
        if (bytes.length < 8) throw new TransferFailure('dataInvalid', 'short part');
        const position = positionOf(bytes);
        const { item } = current;
        if (position !== current.expected) {
          if (current.accepted === 0) return; // left over from an earlier request
          throw new TransferFailure('disconnected', `wrong data position: ${current.expected} != ${position}`);
        }
        const payload = bytes.subarray(8);
        if (current.expected + payload.length > item.size) {
          throw new TransferFailure('dataInvalid', `${item.id} is longer than announced`);
        }
        item.write(position, payload);
        current.expected += payload.length;
        current.accepted += 1;
        const whole = current.expected === item.size;
        // Only what is written is acknowledged.
        if (current.accepted % partsPerAck === 0 || whole) {
          const before = item.held;
          await item.flush();
          this.held += item.held - before;
          link.send(positionMessage(current.expected));
          this.events.onProgress?.(item);
        }
        if (whole) {
          if (checksums) current.waitingForChecksum = true;
          else await finishItem(undefined);
        }
      };

      link.onBinary = (bytes) => queue(() => takePart(bytes));
      link.onCommand = (type, fields) => {
        if (type === 'data_list') queue(() => takeList(fields));
        else if (type === 'checksum') {
          queue(async () => {
            const item = current?.item;
            if (!item || fields.id !== item.id) return;
            if (current.expected !== item.size) return;
            const digest = typeof fields.sha256 === 'string' && /^[0-9a-f]{64}$/i.test(fields.sha256) ? fields.sha256.toLowerCase() : undefined;
            await finishItem(digest);
          });
        } else if (type === 'finished') resolve();
        else if (type === 'cancel') fail(new TransferFailure('cancelledByPeer'));
        else if (type === 'error') fail(new TransferFailure('peer'));
      };
    });
  }
}
