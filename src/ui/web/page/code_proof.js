// Proves to the other side that this page holds the same code without showing
// it: the same exchange as the programs' (ristretto255 with a generator
// derived from the code), so a page and a program check each other alike.
import { ristretto255, ristretto255_hasher } from '@noble/curves/ed25519.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { blake2b } from '@noble/hashes/blake2.js';
import { hmac } from '@noble/hashes/hmac.js';
import { fromBase64, toBase64, utf8 } from './wire.js';

const Point = ristretto255.Point;
const order = Point.Fn.ORDER;

const generatorLabel = 'tessaport cpace ristretto255 v1';
const keyLabel = 'tessaport cpace key v1';
const initiatorLabel = 'initiator confirms';
const responderLabel = 'responder confirms';
const checkLabel = 'check';

// Every part goes in with its length, so no two different transcripts read the same.
function transcript(...parts) {
  const bytes = parts.map((part) => (typeof part === 'string' ? utf8(part) : part));
  const out = new Uint8Array(bytes.reduce((sum, part) => sum + 8 + part.length, 0));
  let at = 0;
  for (const part of bytes) {
    new DataView(out.buffer).setBigUint64(at, BigInt(part.length), true);
    out.set(part, at + 8);
    at += 8 + part.length;
  }
  return out;
}

function randomScalar() {
  for (;;) {
    const bytes = crypto.getRandomValues(new Uint8Array(64));
    let value = 0n;
    for (const byte of bytes) value = (value << 8n) | BigInt(byte);
    value %= order;
    if (value !== 0n) return value;
  }
}

// Proofs compared without stopping at the first difference.
export function sameProof(a, b) {
  if (typeof a !== 'string' || a.length !== b.length) return false;
  let difference = 0;
  for (let i = 0; i < a.length; ++i) difference |= a.charCodeAt(i) ^ b.charCodeAt(i);
  return difference === 0;
}

export class CodeAuthentication {
  // A fresh secret for this attempt; `initiator` is this side's role.
  constructor(code, initiator, secret = randomScalar()) {
    this.initiator = initiator;
    const generator = ristretto255_hasher.deriveToCurve(sha512(transcript(generatorLabel, code)));
    this.secret = secret;
    this.ownShareBytes = generator.multiply(this.secret).toBytes();
    this.ownShare = toBase64(this.ownShareBytes);
  }

  // The key with a peer from its share and the ids both sides' messages carry;
  // null for a share that is no group element, or this side's own.
  keyWith(peerShare, ownId, peerId) {
    let peerBytes;
    let peerPoint;
    try {
      peerBytes = fromBase64(peerShare);
      if (peerBytes.length !== 32) return null;
      peerPoint = Point.fromBytes(peerBytes);
    } catch {
      return null;
    }
    if (toBase64(peerBytes) === this.ownShare || peerPoint.is0()) return null;
    const shared = peerPoint.multiply(this.secret);
    if (shared.is0()) return null;
    const parts = this.initiator
      ? [ownId, peerId, this.ownShareBytes, peerBytes]
      : [peerId, ownId, peerBytes, this.ownShareBytes];
    const key = blake2b(transcript(keyLabel, shared.toBytes(), ...parts), { dkLen: 32 });
    return new CodeKey(this.initiator, key);
  }
}

export class CodeKey {
  constructor(initiator, key) {
    this.initiator = initiator;
    this.key = key;
  }

  // Bound to what each side names as its own and as the other's (certificate
  // fingerprints between devices): {ownProof, expectedProof, check}.
  confirmation(local, remote) {
    const first = this.initiator ? local : remote;
    const second = this.initiator ? remote : local;
    const proof = (label) => toBase64(hmac(sha256, this.key, transcript(label, first, second)));
    const digest = blake2b(transcript(checkLabel, first, second), { key: this.key, dkLen: 8 });
    let number = 0n;
    for (const byte of digest) number = (number << 8n) | BigInt(byte);
    const check = String(number % 100000000n).padStart(8, '0');
    return {
      ownProof: proof(this.initiator ? initiatorLabel : responderLabel),
      expectedProof: proof(this.initiator ? responderLabel : initiatorLabel),
      check: `${check.slice(0, 4)} ${check.slice(4)}`,
    };
  }
}
