// Runs a transfer in up to six attempts: each asks the rendezvous, opens a
// proven link and runs the engine over it; a lost connection is followed by
// another attempt, which resumes where the items stopped.
import { Link, TransferFailure, askRendezvous } from './connection.js';
import { command } from './wire.js';

export const maxAttempts = 6;
// Between attempts, so that a peer that lost the same connection is back too.
const retryPause = 1000;
// Ends of which the peer already knows, or which it caused.
const ownEnds = new Set(['disconnected', 'cancelled', 'cancelledByPeer', 'peer']);

// The running transfer; `events`: onCode(code), onCheck(text), onNotice(text),
// onConnected(). `done` resolves with 'success' or a TransferFailure.
export class Transfer {
  constructor(engine, code, events) {
    this.engine = engine;
    // The code the user typed; empty for a sender, which is given one.
    this.typed = code;
    this.code = code;
    this.events = events;
    this.cancelled = false;
    this.done = this.run();
  }

  async run() {
    let token;
    for (let attempt = 1; ; ++attempt) {
      let link = null;
      try {
        const answer = await askRendezvous(this.typed, token);
        this.throwIfCancelled();
        token = answer.accessToken ?? token;
        if (!this.typed && answer.code !== this.code) this.events.onCode?.(answer.code);
        this.code = answer.code;
        // A sender proves the code it was given and shows; a receiver the one typed.
        link = new Link(answer, this.typed || answer.code, this.events);
        this.link = link;
        // Whether the other device comes back is up to it; the user may cancel.
        if (attempt > 1) this.events.onNotice?.('Connection lost, waiting for the other device…');
        await link.open();
        this.throwIfCancelled();
        this.events.onConnected?.();
        await this.engine.runOver(link);
        await link.drained();
        return 'success';
      } catch (error) {
        const failure = this.cancelled
          ? new TransferFailure('cancelled')
          : error instanceof TransferFailure
            ? error
            : new TransferFailure('failed', String(error));
        console.info(`attempt ${attempt} ended: ${failure.kind} (${failure.message})`);
        // The peer learns of this side's own failure; it need not try again.
        if (!ownEnds.has(failure.kind) && link?.proven && !link.closed) {
          link.send(command('error'));
          await link.drained();
        }
        if (failure.kind !== 'disconnected' || attempt >= maxAttempts) return failure;
        this.events.onNotice?.('Connection lost, trying again…');
        await new Promise((resolve) => setTimeout(resolve, retryPause));
        if (this.cancelled) return new TransferFailure('cancelled');
      } finally {
        link?.close();
      }
    }
  }

  throwIfCancelled() {
    if (this.cancelled) throw new TransferFailure('cancelled');
  }

  // Tells the peer, then ends the transfer.
  async cancel() {
    if (this.cancelled) return;
    this.cancelled = true;
    const link = this.link;
    if (link && !link.closed && link.proven) {
      link.send(command('cancel'));
      await link.drained();
    }
    link?.end(new TransferFailure('cancelled'));
  }
}
