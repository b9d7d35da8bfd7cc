// One connection attempt: ask the rendezvous, meet the other device over
// signaling, open the data channel and prove the code over it.
import { CodeAuthentication, sameProof } from './code_proof.js';
import { command, newUuid, readCommand } from './wire.js';

// Why a transfer ended without success; `kind` is what the page words.
export class TransferFailure extends Error {
  constructor(kind, message = kind) {
    super(message);
    this.kind = kind;
  }
}

const codeInUseStatus = 409;
// How long an API request may take.
const apiTime = 30000;
// Sent so far but not taken by the stack: above this a sender waits.
const bufferedLimit = 1024 * 1024;
// How long the peer has to send its proof once the channel is open.
const proofTime = 15000;
// A peer that does not answer a ping within this long is gone.
const pingTime = 2000;
// A channel that never opens: the other device left, or the network lets
// nothing through; the next attempt starts afresh.
const openTime = 60000;

// GET of an API path on the page's own origin: the parsed object, or {} for
// a refusal (4xx); throws for anything else.
async function apiGet(path, { query = {}, token } = {}) {
  const url = new URL(path, location.origin);
  for (const [name, value] of Object.entries(query)) url.searchParams.set(name, value);
  let response;
  try {
    response = await fetch(url, {
      headers: token ? { Authorization: `Bearer ${token}` } : {},
      cache: 'no-store',
      // A rendezvous that holds the request back must not leave the page waiting without end.
      signal: AbortSignal.timeout(apiTime),
    });
  } catch (error) {
    throw new TransferFailure('connectServer', String(error));
  }
  if (response.status === codeInUseStatus) throw new TransferFailure('codeInUse');
  if (response.status >= 400 && response.status < 500) return { status: response.status, body: {} };
  if (response.status !== 200) throw new TransferFailure('connectServer', `status ${response.status}`);
  try {
    const body = await response.json();
    if (body && typeof body === 'object' && !Array.isArray(body)) return { status: 200, body };
  } catch {
    // below
  }
  throw new TransferFailure('connectServer', 'not a JSON object');
}

function readAnswer(body) {
  if (typeof body.key !== 'string') throw new TransferFailure('wrongKey');
  if (typeof body.initiator !== 'boolean') throw new TransferFailure('connectServer', 'no initiator');
  // A page has no signaling of its own: the rendezvous must name its relay.
  if (typeof body.signalserver !== 'string' || !/^wss?:/.test(body.signalserver)) {
    throw new TransferFailure('connectServer', 'no signaling server');
  }
  return {
    code: body.key,
    signalServer: body.signalserver,
    iceServers: Array.isArray(body.iceservers) ? body.iceservers : [],
    initiator: body.initiator,
    accessToken: typeof body.access_token === 'string' ? body.access_token : undefined,
  };
}

// A sender's own rendezvous answers offers for its codes, so the code is
// never named to it; a server does not know the search and answers 404.
async function joinByProof(code, token) {
  const authentication = new CodeAuthentication(code, false);
  const found = await apiGet('/find', { query: { share: authentication.ownShare }, token });
  if (found.status === 404) return null;
  const offers = Array.isArray(found.body.offers) ? found.body.offers.slice(0, 64) : [];
  for (const offer of offers) {
    if (typeof offer?.slot !== 'string' || typeof offer.share !== 'string') continue;
    const key = authentication.keyWith(offer.share, '', offer.slot);
    if (!key) continue;
    const confirmation = key.confirmation('receiver', 'rendezvous');
    if (!sameProof(offer.proof, confirmation.expectedProof)) continue;
    const joined = await apiGet(`/join/${encodeURIComponent(offer.slot)}`, {
      query: { proof: confirmation.ownProof },
      token,
    });
    return readAnswer(joined.body);
  }
  throw new TransferFailure('wrongKey');
}

// A sender's own rendezvous serves the page too, but hands its codes only to
// its own sender: a page there can receive, not send.
export async function servedBySender() {
  try {
    return (await fetch(new URL('/find', location.origin), { cache: 'no-store' })).status !== 404;
  } catch {
    return false;
  }
}

// The rendezvous answer of one attempt: a new code (or the held one again,
// by its token) for a sender, the code's details for a receiver.
export async function askRendezvous(code, token) {
  if (!code) return readAnswer((await apiGet('/key', { token })).body);
  const proven = await joinByProof(code, token);
  if (proven) return proven;
  return readAnswer((await apiGet(`/key/${encodeURIComponent(code)}`, { token })).body);
}

// "sha-256 AB:CD:..." of the one certificate a description names.
function fingerprintOf(sdp) {
  const found = new Set();
  for (const match of sdp.matchAll(/^a=fingerprint:(\S+) (\S+)\s*$/gm)) {
    found.add(`${match[1].toLowerCase()} ${match[2].toUpperCase()}`);
  }
  return found.size === 1 ? [...found][0] : null;
}

// The open, proven data channel of one attempt. Commands and parts go out
// with send(); what arrives goes to onCommand(type, fields) and onBinary(bytes).
// `ended` settles once with the attempt's end: a TransferFailure.
export class Link {
  // `code`: the code this side proves, the one the user typed when joining;
  // never the rendezvous's answer, which must not choose the peer.
  constructor(answer, code, events) {
    this.answer = answer;
    this.events = events; // onCheck(text), onWaiting()
    this.onCommand = () => {};
    this.onBinary = () => {};
    this.ownId = newUuid();
    this.peerId = undefined;
    this.authentication = new CodeAuthentication(code, answer.initiator);
    this.key = null;
    this.remote = Promise.resolve();
    this.closed = false;
    this.ended = new Promise((resolve) => {
      this.end = (failure) => {
        if (!this.closed) resolve(failure);
        this.close();
      };
    });
  }

  // Resolves when the channel is open and the peer proved the code.
  async open() {
    const { answer } = this;
    const opened = new Promise((resolve, reject) => {
      this.opened = resolve;
      this.ended.then(reject);
    });
    // Awaited below; an end before that point is not an unhandled rejection.
    opened.catch(() => {});
    this.socket = new WebSocket(answer.signalServer);
    this.socket.onmessage = (event) => this.receiveSignal(event.data);
    this.socket.onerror = () => this.end(new TransferFailure('connectServer', 'signaling failed'));
    this.socket.onclose = () => {
      if (!this.channel || this.channel.readyState === 'connecting') {
        this.end(new TransferFailure('disconnected', 'signaling closed'));
      }
    };
    const socketOpen = new Promise((resolve) => {
      this.socket.onopen = resolve;
    });
    await Promise.race([socketOpen, opened]);
    if (this.closed) return opened;
    this.pc = new RTCPeerConnection({ iceServers: answer.iceServers });
    this.pc.onicecandidate = ({ candidate }) => {
      if (candidate && candidate.candidate) {
        this.signal('candidate', {
          candidate: { candidate: candidate.candidate, sdpMid: candidate.sdpMid, sdpMLineIndex: candidate.sdpMLineIndex },
        });
      }
    };
    this.pc.onconnectionstatechange = () => this.watchConnection();
    this.pc.ondatachannel = ({ channel }) => this.attach(channel);
    this.signal('peer', { initiator: answer.initiator, pake: this.authentication.ownShare });
    if (answer.initiator) {
      this.attach(
        this.pc.createDataChannel(answer.code, { ordered: true, maxPacketLifeTime: 5000, protocol: 'sctp' }),
        true,
      );
      const offer = await this.pc.createOffer();
      await this.pc.setLocalDescription(offer);
      this.signal('offer', { description: { sdp: offer.sdp, type: offer.type } });
    }
    await opened;
  }

  signal(type, fields) {
    if (this.socket?.readyState === WebSocket.OPEN) {
      this.socket.send(JSON.stringify({ type, uuid: this.ownId, key: this.answer.code, ...fields }));
    }
  }

  receiveSignal(text) {
    const message = readCommand(text);
    if (!message) return;
    const { type, fields } = message;
    if (type === 'peer') {
      this.peerId = fields.uuid;
      // Met: from now on a channel that does not open means the attempt failed.
      clearTimeout(this.openTimer);
      this.openTimer = setTimeout(() => {
        if (!this.proven) this.end(new TransferFailure('disconnected', 'no channel'));
      }, openTime);
      this.key = typeof fields.pake === 'string' ? this.authentication.keyWith(fields.pake, this.ownId, fields.uuid ?? '') : null;
      return;
    }
    if (fields.uuid !== this.peerId) return;
    // One after another, so that candidates follow the description they belong to.
    this.remote = this.remote.then(() => this.handleRemote(type, fields)).catch(() => {});
  }

  async handleRemote(type, fields) {
    if (this.closed) return;
    if (type === 'candidate' && fields.candidate && typeof fields.candidate.candidate === 'string') {
      await this.pc.addIceCandidate(fields.candidate);
    } else if ((type === 'offer' || type === 'answer') && fields.description?.sdp) {
      await this.pc.setRemoteDescription(fields.description);
      if (type === 'offer') {
        const answer = await this.pc.createAnswer();
        await this.pc.setLocalDescription(answer);
        this.signal('answer', { description: { sdp: answer.sdp, type: answer.type } });
      }
    }
  }

  attach(channel, created = false) {
    this.channel = channel;
    this.created = created;
    channel.binaryType = 'arraybuffer';
    channel.bufferedAmountLowThreshold = bufferedLimit / 2;
    channel.onopen = () => this.startProof();
    channel.onclose = () => this.end(new TransferFailure('disconnected', 'channel closed'));
    channel.onmessage = ({ data }) => this.receive(data);
    if (channel.readyState === 'open') this.startProof();
  }

  // Nothing else crosses the channel before both proofs: a device that
  // does not hold the code learns nothing, and a relay in between fails the
  // proof since it cannot show both certificates.
  startProof() {
    // A received channel may be open already and still report its opening.
    if (this.confirmation || this.closed) return;
    // Signaling has done its work.
    this.socket.close();
    const local = fingerprintOf(this.pc.localDescription?.sdp ?? '');
    const remote = fingerprintOf(this.pc.remoteDescription?.sdp ?? '');
    if (!this.key || !local || !remote) {
      this.end(new TransferFailure('unproven', 'the other device offered no usable proof of the code'));
      return;
    }
    this.confirmation = this.key.confirmation(local, remote);
    // The side that opened the channel proves first: a proof sent at once on
    // a channel just received now and then never reached the command line
    // that opened it. The other side answers the opener's proof.
    if (this.created) this.send(command('confirm', { proof: this.confirmation.ownProof }));
    this.proofTimer = setTimeout(() => this.end(new TransferFailure('unproven', 'no proof in time')), proofTime);
  }

  receive(data) {
    this.heard = true;
    if (!this.proven) {
      // A message shows the channel open, whether or not its opening was reported yet.
      this.startProof();
      if (this.closed) return;
      clearTimeout(this.proofTimer);
      const message = typeof data === 'string' ? readCommand(data) : null;
      if (message?.type !== 'confirm' || !sameProof(message.fields.proof, this.confirmation?.expectedProof ?? '')) {
        this.end(new TransferFailure('unproven', 'the proof does not match this code'));
        return;
      }
      if (!this.created) this.send(command('confirm', { proof: this.confirmation.ownProof }));
      this.proven = true;
      this.events.onCheck?.(this.confirmation.check);
      this.opened();
      return;
    }
    if (typeof data !== 'string') {
      this.onBinary(new Uint8Array(data));
      return;
    }
    const message = readCommand(data);
    if (!message) return;
    if (message.type === 'ping') this.send(command('pong'));
    else if (message.type !== 'pong') this.onCommand(message.type, message.fields);
  }

  // A path that stops answering shows first as "disconnected"; the channel
  // itself would stay open. A peer still there answers the ping.
  watchConnection() {
    const state = this.pc.connectionState;
    if (state === 'failed' || state === 'closed') {
      this.end(new TransferFailure('disconnected', `connection ${state}`));
    } else if (state === 'disconnected' && this.proven) {
      this.heard = false;
      this.send(command('ping'));
      setTimeout(() => {
        if (!this.heard) this.end(new TransferFailure('disconnected', 'no answer'));
      }, pingTime);
    }
  }

  send(message) {
    if (this.channel?.readyState !== 'open') return;
    try {
      this.channel.send(message);
    } catch (error) {
      this.end(new TransferFailure('disconnected', String(error)));
    }
  }

  // Resolves once the channel can take more without growing its queue.
  async roomToSend() {
    while (!this.closed && this.channel.bufferedAmount >= bufferedLimit) {
      await new Promise((resolve) => {
        const done = () => {
          this.channel.removeEventListener('bufferedamountlow', done);
          clearTimeout(timer);
          resolve();
        };
        // Also after a while: the event does not come for a channel that closed.
        const timer = setTimeout(done, 1000);
        this.channel.addEventListener('bufferedamountlow', done);
      });
    }
    if (this.closed) throw new TransferFailure('disconnected', 'closed');
  }

  // Resolves once what was sent has left, or after a second at most.
  async drained() {
    for (let waited = 0; !this.closed && this.channel?.bufferedAmount > 0 && waited < 1000; waited += 20) {
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  }

  close() {
    if (this.closed) return;
    this.closed = true;
    clearTimeout(this.proofTimer);
    clearTimeout(this.openTimer);
    this.socket?.close();
    this.channel?.close();
    this.pc?.close();
  }
}
