// A folder's received items as one zip to save, put together from the items'
// own (disk-backed) files, so nothing is read into memory. Stored, not
// compressed; ZIP64 where a size or offset needs it.

const table = new Uint32Array(256);
for (let n = 0; n < 256; ++n) {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  table[n] = c >>> 0;
}

// CRC-32 continued over `bytes` from `crc` (0 to start).
export function crc32(crc, bytes) {
  let c = ~crc >>> 0;
  for (let i = 0; i < bytes.length; ++i) c = table[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return ~c >>> 0;
}

const limit32 = 0xffffffff;
const encoder = new TextEncoder();

function dosTime(date) {
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | (date.getSeconds() >> 1);
  const day = ((Math.max(1980, date.getFullYear()) - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return { time, day };
}

class Writer {
  constructor(size) {
    this.bytes = new Uint8Array(size);
    this.view = new DataView(this.bytes.buffer);
    this.at = 0;
  }
  u16(value) {
    this.view.setUint16(this.at, value, true);
    this.at += 2;
  }
  u32(value) {
    this.view.setUint32(this.at, value, true);
    this.at += 4;
  }
  u64(value) {
    this.view.setBigUint64(this.at, BigInt(value), true);
    this.at += 8;
  }
  put(bytes) {
    this.bytes.set(bytes, this.at);
    this.at += bytes.length;
  }
}

// What a local header and its central record both say of a file, from the
// version needed to the length of the extra field.
function fileFields(writer, { name, entry, time, day, big }, extraLength) {
  writer.u16(big ? 45 : 20);
  writer.u16(0x0800); // names in UTF-8
  writer.u16(0); // stored
  writer.u16(time);
  writer.u16(day);
  writer.u32(entry.crc);
  writer.u32(big ? limit32 : entry.size);
  writer.u32(big ? limit32 : entry.size);
  writer.u16(name.length);
  writer.u16(extraLength);
}

// The ZIP64 extra field: both sizes, and in a central record the offset.
function wideSizes(writer, { entry }, offset) {
  writer.u16(0x0001);
  writer.u16(offset === undefined ? 16 : 24);
  writer.u64(entry.size);
  writer.u64(entry.size);
  if (offset !== undefined) writer.u64(offset);
}

// entries: {path, blob, size, crc, modified (Date)}; the zip as a Blob.
export function zipBlob(entries) {
  const parts = [];
  const central = [];
  let offset = 0;
  for (const entry of entries) {
    const file = { name: encoder.encode(entry.path), entry, offset, ...dosTime(entry.modified) };
    file.big = entry.size >= limit32 || offset >= limit32;
    const local = new Writer(30 + file.name.length + (file.big ? 20 : 0));
    local.u32(0x04034b50);
    fileFields(local, file, file.big ? 20 : 0);
    local.put(file.name);
    if (file.big) wideSizes(local, file);
    parts.push(local.bytes, entry.blob);
    central.push(file);
    offset += local.bytes.length + entry.size;
  }
  const directoryStart = offset;
  for (const file of central) {
    const record = new Writer(46 + file.name.length + (file.big ? 28 : 0));
    record.u32(0x02014b50);
    // Made on Unix: readers then take the names as they are, UTF-8 (flag 11).
    record.u16((3 << 8) | 45);
    fileFields(record, file, file.big ? 28 : 0);
    record.u16(0); // comment
    record.u16(0); // disk
    record.u16(0); // internal attributes
    record.u32((0o100644 << 16) >>> 0); // a regular file, rw-r--r--
    record.u32(file.big ? limit32 : file.offset);
    record.put(file.name);
    if (file.big) wideSizes(record, file, file.offset);
    parts.push(record.bytes);
    offset += record.bytes.length;
  }
  const directorySize = offset - directoryStart;
  const count = central.length;
  const wide = count > 0xffff || directorySize >= limit32 || directoryStart >= limit32;
  const end = new Writer((wide ? 56 + 20 : 0) + 22);
  if (wide) {
    end.u32(0x06064b50);
    end.u64(44);
    end.u16(45);
    end.u16(45);
    end.u32(0);
    end.u32(0);
    end.u64(count);
    end.u64(count);
    end.u64(directorySize);
    end.u64(directoryStart);
    end.u32(0x07064b50);
    end.u32(0);
    end.u64(offset);
    end.u32(1);
  }
  end.u32(0x06054b50);
  end.u16(0);
  end.u16(0);
  end.u16(Math.min(count, 0xffff));
  end.u16(Math.min(count, 0xffff));
  end.u32(Math.min(directorySize, limit32));
  end.u32(Math.min(directoryStart, limit32));
  end.u16(0);
  parts.push(end.bytes);
  return new Blob(parts, { type: 'application/zip' });
}
