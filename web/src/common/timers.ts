// The pages' time: every timer and every reading of the clock goes through these, handed
// in, so tests drive time by hand instead of waiting.

export interface Clock {
  now(): number;
}

export interface Timers extends Clock {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const browserTimers: Timers = {
  setTimeout: (callback, ms) => {
    const handle = globalThis.setTimeout(callback, ms);
    // Background ticks never keep a host without a window (the page tests) running.
    (handle as { unref?: () => void }).unref?.();
    return handle;
  },
  clearTimeout: (handle) => globalThis.clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

// The rejection of a wait that ran out; its message is the one the caller gave.
export class TimeoutError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'TimeoutError';
  }
}

// Settles with the promise, or rejects with a TimeoutError carrying `message` once `ms`
// passed first.
export function withTimeout<T>(promise: Promise<T>, ms: number, timers: Timers, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const handle = timers.setTimeout(() => reject(new TimeoutError(message)), ms);
    promise.then(
      (value) => {
        timers.clearTimeout(handle);
        resolve(value);
      },
      (error: unknown) => {
        timers.clearTimeout(handle);
        reject(error);
      },
    );
  });
}

export function sleep(ms: number, timers: Timers): Promise<void> {
  return new Promise((resolve) => {
    timers.setTimeout(resolve, ms);
  });
}

// A check that runs again later, at most one pending at a time: `start` arms it unless
// one is already pending, `stop` drops the pending one.
export class PendingTimeout {
  private handle: unknown = null;

  constructor(private readonly timers: Timers) {}

  get pending(): boolean {
    return this.handle !== null;
  }

  start(ms: number, run: () => void): void {
    if (this.handle !== null) return;
    this.handle = this.timers.setTimeout(() => {
      this.handle = null;
      run();
    }, ms);
  }

  stop(): void {
    if (this.handle === null) return;
    this.timers.clearTimeout(this.handle);
    this.handle = null;
  }
}

// The pages' minute-long checks share one tick: a wait of a minute or more ends on the
// nearest whole minute of the clock instead of a minute after it was asked for, so checks
// started at different moments wake the program together rather than each on its own.
export const SHARED_TICK_MS = 60_000;

export function onSharedTick(timers: Timers): Timers {
  return {
    setTimeout: (callback, ms) => {
      if (ms < SHARED_TICK_MS) return timers.setTimeout(callback, ms);
      const now = timers.now();
      const at = Math.round((now + ms) / SHARED_TICK_MS) * SHARED_TICK_MS;
      return timers.setTimeout(callback, at - now);
    },
    clearTimeout: (handle) => timers.clearTimeout(handle),
    now: () => timers.now(),
  };
}
