// The sending side of the transfer protocol: announces the items, then serves
// each request from its start position, one request after another.
import { TransferFailure } from './connection.js';
import { command, dataPart, listPartEntries, makeItemId, partPayload, textItemId, utf8 } from './wire.js';

// Items from picked files (a folder's keep their relative paths) and a text.
export function makeItems(files, text) {
  const taken = new Set();
  const items = [];
  for (const file of files) {
    const id = makeItemId(file.webkitRelativePath || file.name, taken);
    taken.add(id);
    items.push({ id, size: file.size, source: file, attributes: { modifiedTime: Math.floor(file.lastModified / 1000) } });
  }
  if (text) {
    const bytes = utf8(text);
    items.push({ id: textItemId, size: bytes.length, source: new Blob([bytes]), attributes: {} });
  }
  for (const item of items) item.sent = 0;
  return items;
}

function listMessages(items) {
  const entries = items.map((item) => ({ id: item.id, size: item.size, ...item.attributes }));
  if (entries.length <= listPartEntries) return [command('data_list', { data: entries })];
  const count = Math.ceil(entries.length / listPartEntries);
  const messages = [];
  for (let part = 0; part < count; ++part) {
    const data = entries.slice(part * listPartEntries, (part + 1) * listPartEntries);
    messages.push(command('data_list', { part, part_size: count, data }));
  }
  return messages;
}

export class Sender {
  // events: onProgress(item)
  constructor(items, events) {
    this.items = items;
    this.byId = new Map(items.map((item) => [item.id, item]));
    this.events = events;
    // The sum of the items' sent bytes, kept as they change (see sentTo).
    this.sent = 0;
  }

  received() {
    return this.sent;
  }

  sentTo(item, position) {
    this.sent += position - item.sent;
    item.sent = position;
  }

  runOver(link) {
    return new Promise((resolve, reject) => {
      const requests = [];
      let serving = false;
      link.ended.then(reject);
      const fail = (failure) => {
        reject(failure);
        link.close();
      };

      const serve = async () => {
        if (serving) return;
        serving = true;
        try {
          while (requests.length > 0 && !link.closed) {
            const { id, start } = requests.shift();
            await this.sendItem(link, id, start);
          }
        } catch (error) {
          fail(error instanceof TransferFailure ? error : new TransferFailure('dataRead', String(error)));
        } finally {
          serving = false;
        }
      };

      link.onCommand = (type, fields) => {
        if (type === 'request_data') {
          if (typeof fields.id !== 'string' || !Number.isSafeInteger(fields.startpos) || fields.startpos < 0) return;
          requests.push({ id: fields.id, start: fields.startpos });
          serve();
        } else if (type === 'finished') resolve();
        else if (type === 'cancel') fail(new TransferFailure('cancelledByPeer'));
        else if (type === 'error') fail(new TransferFailure('peer'));
      };
      // Acknowledgements: the channel's own queue paces this side.
      link.onBinary = () => {};
      for (const message of listMessages(this.items)) link.send(message);
    });
  }

  async sendItem(link, id, start) {
    const item = this.byId.get(id);
    if (!item || start >= item.size) return;
    let position = start;
    this.sentTo(item, start);
    // The next slice is read while this one goes out.
    const read = (from) => item.source.slice(from, Math.min(item.size, from + partPayload)).arrayBuffer();
    let next = read(position);
    while (position < item.size) {
      const payload = new Uint8Array(await next);
      if (payload.length === 0) throw new TransferFailure('dataRead', `${item.id} gave out`);
      const after = position + payload.length;
      if (after < item.size) next = read(after);
      await link.roomToSend();
      link.send(dataPart(position, payload));
      position = after;
      this.sentTo(item, position);
      this.events.onProgress?.(item);
    }
  }
}
