// Calls of one kind overlap when the user or the program asks again before an
// answer came back (a list sorted anew, a panel refreshed by a burst of
// events, a page replaced while its style sheets load). Only the latest
// call's answer may reach the page: an earlier one would draw what the user
// no longer asked for, over what they did.
//
// Each call gets an abort signal. A new call aborts the one before it, so
// that work which can stop (a fetch) stops, and whatever the superseded call
// still answers, value or error, is dropped.

const SUPERSEDED = Object.freeze({ superseded: true });

async function settle(signal, task) {
  try {
    const value = await task(signal);
    return signal.aborted ? SUPERSEDED : { superseded: false, value };
  } catch (error) {
    // The failure of a call nobody waits for any more is nobody's to report.
    if (signal.aborted) return SUPERSEDED;
    throw error;
  }
}

export class LatestCall {
  #controller = new AbortController();

  // The signal of the call that is current now.
  get signal() {
    return this.#controller.signal;
  }

  // Ends the current call without starting another: its answer is dropped.
  // A host calls this when it goes, so that nothing lands in a page it left.
  supersede() {
    this.#controller.abort();
    this.#controller = new AbortController();
    return this.#controller.signal;
  }

  // Starts a call of task(signal) that supersedes the current one. Resolves
  // to { superseded: false, value } with the answer when no later call
  // started before it settled, or to { superseded: true } when one did; an
  // error rejects only while the call is still the latest.
  run(task) {
    return settle(this.supersede(), task);
  }

  // Runs task(signal) as part of the current call, without superseding it:
  // a further page of the list that the current call drew. It is dropped
  // together with that call.
  join(task) {
    return settle(this.signal, task);
  }
}
