// Timers and a clock a test moves by hand: nothing fires until the test advances time.

export function fakeTimers(start = 1_000_000) {
  let now = start;
  let nextId = 1;
  const pending = new Map();
  const settle = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
    await new Promise((resolve) => setImmediate(resolve));
  };
  return {
    clock: { now: () => now },
    timers: {
      setTimeout(handler, ms) {
        const id = nextId++;
        pending.set(id, { at: now + Math.max(0, ms), handler });
        return id;
      },
      clearTimeout(id) {
        pending.delete(id);
      },
    },
    get now() {
      return now;
    },
    get pendingCount() {
      return pending.size;
    },
    // Runs every timer due within `ms`, in time order, letting promises settle between.
    async advance(ms) {
      const until = now + ms;
      await settle();
      for (;;) {
        let next = null;
        for (const [id, timer] of pending) {
          if (timer.at <= until && (!next || timer.at < next[1].at)) next = [id, timer];
        }
        if (!next) break;
        pending.delete(next[0]);
        now = Math.max(now, next[1].at);
        next[1].handler();
        await settle();
      }
      now = until;
      await settle();
    },
    settle,
  };
}
