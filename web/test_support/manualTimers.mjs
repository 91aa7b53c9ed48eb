// The pages' timers and clock (common/timers.ts) moved by hand: nothing fires until the
// test advances time; callbacks due within an advance run in time order, and pending
// promise work settles between them.

export function manualTimers(start = 1_700_000_000_000) {
  let now = start;
  let nextId = 1;
  const pending = new Map();
  const flush = async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  };
  return {
    setTimeout(callback, ms) {
      const id = nextId++;
      pending.set(id, { at: now + Math.max(0, ms), callback });
      return id;
    },
    clearTimeout(id) {
      pending.delete(id);
    },
    now: () => now,
    pendingCount: () => pending.size,
    async advance(ms) {
      const until = now + ms;
      await flush();
      for (;;) {
        const due = [...pending.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at || a[0] - b[0]);
        if (due.length === 0) break;
        const [id, timer] = due[0];
        pending.delete(id);
        now = Math.max(now, timer.at);
        timer.callback();
        await flush();
      }
      now = until;
      await flush();
    },
    // Lets pending work run to its end, a turn of the event loop included.
    async settle() {
      await flush();
      await new Promise((resolve) => setImmediate(resolve));
    },
  };
}
