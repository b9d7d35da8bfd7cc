// Where received items go: a folder the user picked, the browser's private
// files (disk-backed, saved from there one by one), or memory where the
// browser offers neither.
import { TransferFailure } from './connection.js';
import { textItemId } from './wire.js';

// What a page may hold in memory in all before it says the items are too large.
export const memoryLimit = 500 * 1000 * 1000;

const privatePrefix = 'received-';

const baseName = (id) => id.slice(id.lastIndexOf('/') + 1);

// An item id's path components, none of which leaves the folder it lands in.
export const pathParts = (id) => id.split('/').filter((part) => part && part !== '.' && part !== '..');

function splitName(name) {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
}

class MemorySink {
  constructor(item) {
    this.item = item;
    this.chunks = [];
  }
  async write(bytes) {
    this.chunks.push(bytes);
  }
  async reset() {
    this.chunks = [];
  }
  async finish() {
    this.blob = new Blob(this.chunks);
    this.chunks = [];
  }
  // What the page offers once the item is whole: {url, name} to save, or null.
  async saved() {
    return { url: URL.createObjectURL(this.blob), name: baseName(this.item.id) };
  }
  async text() {
    return this.blob.text();
  }
  async file() {
    return this.blob;
  }
}

class FileSink {
  constructor(handle, writable, kept) {
    this.handle = handle;
    this.writable = writable;
    // In a folder the user picked the item is already where it belongs.
    this.kept = kept;
  }
  async write(bytes) {
    await this.writable.write(bytes);
  }
  async reset() {
    await this.writable.truncate(0);
    await this.writable.seek(0);
  }
  async finish() {
    await this.writable.close();
  }
  async saved() {
    if (this.kept) return null;
    return { url: URL.createObjectURL(await this.file()), name: this.handle.name };
  }
  async file() {
    return this.handle.getFile();
  }
}

// Items under a folder handle at their relative paths; an existing name gets
// "-N" before its extension, as the programs do.
class FolderStorage {
  constructor(root, kept) {
    this.root = root;
    this.kept = kept;
  }
  async makeRoom() {}
  async open(item) {
    if (item.id === textItemId) return new MemorySink(item);
    const parts = pathParts(item.id);
    const name = parts.pop() ?? 'item';
    let folder = this.root;
    for (const part of parts) folder = await folder.getDirectoryHandle(part, { create: true });
    const [base, extension] = splitName(name);
    for (let n = 0; n <= 100; ++n) {
      const candidate = n === 0 ? name : `${base}-${n}${extension}`;
      try {
        await folder.getFileHandle(candidate);
        continue; // taken
      } catch (error) {
        if (error.name !== 'NotFoundError') throw error;
      }
      const handle = await folder.getFileHandle(candidate, { create: true });
      return new FileSink(handle, await handle.createWritable(), this.kept);
    }
    throw new Error(`no free name for ${item.id}`);
  }
  describe() {
    return this.kept ? `Saved in ${this.root.name}` : '';
  }
  // Saved item by item, a folder would lose its paths.
  get wantsZip() {
    return !this.kept;
  }
}

class MemoryStorage {
  async makeRoom(entries) {
    const total = entries.reduce((sum, entry) => sum + entry.size, 0);
    if (total > memoryLimit) throw new TransferFailure('tooLarge', `${total} bytes`);
  }
  async open(item) {
    return new MemorySink(item);
  }
  describe() {
    return '';
  }
  get wantsZip() {
    return true;
  }
}

// `picked`: a folder handle the user chose, or null.
export async function chooseStorage(picked) {
  if (picked) return new FolderStorage(picked, true);
  try {
    if (navigator.storage?.getDirectory && 'createWritable' in FileSystemFileHandle.prototype) {
      const root = await navigator.storage.getDirectory();
      const stamp = new Date().toISOString().replace(/[:.]/g, '-');
      return new FolderStorage(await root.getDirectoryHandle(`${privatePrefix}${stamp}`, { create: true }), false);
    }
  } catch {
    // no private files here: memory
  }
  return new MemoryStorage();
}

// What earlier visits received into the private files can no longer be saved
// from (their links ended with them): it only takes the user's disk space.
// A folder another open page still writes into refuses to go and stays.
export async function clearEarlierReceipts() {
  try {
    const root = await navigator.storage.getDirectory();
    for await (const name of root.keys()) {
      if (name.startsWith(privatePrefix)) await root.removeEntry(name, { recursive: true }).catch(() => {});
    }
  } catch {
    // no private files here
  }
}

export const canPickFolder = () => typeof window.showDirectoryPicker === 'function';
