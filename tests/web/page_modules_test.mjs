// The page's modules in Node, without a browser: the code proof against values
// that libsodium computes (the programs' library), the zip against unzip, and
// the names and paths a peer's item ids become.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { test } from 'node:test';
import { CodeAuthentication } from '../../src/ui/web/page/code_proof.js';
import { pathParts } from '../../src/ui/web/page/storage.js';
import { makeItemId, toBase64 } from '../../src/ui/web/page/wire.js';
import { crc32, zipBlob } from '../../src/ui/web/page/zip.js';
import { tempFolder } from './harness.mjs';

test('the code proof gives what libsodium gives for the same secrets', () => {
  // crypto_scalarmult_ristretto255 with the scalars 7 and 11 on the generator
  // of code 123456, and the key, proof and check that follow from them.
  const initiator = new CodeAuthentication('123456', true, 7n);
  const responder = new CodeAuthentication('123456', false, 11n);
  assert.equal(initiator.ownShare, 'vrqh3JqMYVqjfxNpQUV2rN8+Yo+SBTuuyKIwL/x/0mw=');
  assert.equal(responder.ownShare, 'um2l7pMIzUQwVZsJUT8E9e498Lb6EAKGNsrQ2yifyGQ=');

  const key = initiator.keyWith(responder.ownShare, 'ida', 'idb');
  assert.equal(toBase64(key.key), 'QYaCzunxwoUJFQtSKEhCSF5+oBIllQqqKWRr661dJVs=');
  const mine = key.confirmation('sha-256 AA', 'sha-256 BB');
  const theirs = responder.keyWith(initiator.ownShare, 'idb', 'ida').confirmation('sha-256 BB', 'sha-256 AA');
  assert.deepEqual(mine, {
    ownProof: 'J1wRyjcGVQFeKRttntxWc5d0FPq2w1teK1LnuJrZMm4=',
    expectedProof: theirs.ownProof,
    check: '3044 4363',
  });
  assert.equal(theirs.expectedProof, mine.ownProof);

  const otherCode = new CodeAuthentication('654321', false, 11n);
  const crossed = otherCode.keyWith(initiator.ownShare, 'idb', 'ida').confirmation('sha-256 BB', 'sha-256 AA');
  assert.notEqual(crossed.ownProof, mine.expectedProof);
  for (const share of [initiator.ownShare, 'not base64!', toBase64(new Uint8Array(32)), toBase64(new Uint8Array(31))]) {
    assert.equal(initiator.keyWith(share, 'ida', 'idb'), null, share);
  }
});

test('item ids: names other systems refuse, repeats, and paths that would leave the folder', () => {
  const taken = new Set(['a.txt', 'a-1.txt', 'folder/x']);
  const ids = [
    ['plain.txt', 'plain.txt'],
    ['a:b?c*"<>|\\.txt', 'a_b_c______.txt'],
    ['a.txt', 'a-2.txt'],
    ['folder/x', 'folder/x-1'],
    ['.hidden', '.hidden'],
  ];
  for (const [name, id] of ids) assert.equal(makeItemId(name, taken), id, name);

  const paths = [
    ['Photos/2020/a.jpg', ['Photos', '2020', 'a.jpg']],
    ['../../.bashrc', ['.bashrc']],
    ['/etc/passwd', ['etc', 'passwd']],
    ['a/./b//c', ['a', 'b', 'c']],
  ];
  for (const [id, parts] of paths) assert.deepEqual(pathParts(id), parts, id);
});

// unzip shows UTF-8 names as such only under a UTF-8 locale.
const unzip = (args, options = {}) =>
  execFileSync('unzip', args, { ...options, env: { ...process.env, LC_ALL: 'C.UTF-8' } });

test('a zip of stored items reads back with unzip', async (t) => {
  const folder = await tempFolder(t);
  const items = {
    'Photos/a.txt': new TextEncoder().encode('hello'),
    'Photos/2020/b.bin': new Uint8Array(70_000).map((_, i) => i * 7),
    'Photos/empty': new Uint8Array(0),
    'Photos/naïve ✓.txt': new TextEncoder().encode('unicode name'),
  };
  const entries = Object.entries(items).map(([path, bytes]) => ({
    path,
    blob: new Blob([bytes]),
    size: bytes.length,
    crc: crc32(crc32(0, bytes.subarray(0, 10)), bytes.subarray(10)),
    modified: new Date(2024, 1, 29, 12, 30, 10),
  }));
  const zip = join(folder, 'items.zip');
  await writeFile(zip, Buffer.from(await zipBlob(entries).arrayBuffer()));

  unzip(['-tq', zip]);
  assert.deepEqual(unzip(['-Z1', zip], { encoding: 'utf8' }).trim().split('\n'), Object.keys(items));
  for (const [path, bytes] of Object.entries(items)) {
    assert.deepEqual(new Uint8Array(unzip(['-p', zip, path])), bytes, path);
  }
  assert.match(unzip(['-Z', '-T', zip, 'Photos/a.txt'], { encoding: 'utf8' }), /20240229\.123010/);
});
