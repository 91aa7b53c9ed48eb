// Stand-in for the bridge the program injects: records what the page asks for and lets a
// test answer, refuse, or hold back commands and fire native events.

export function fakeNative({ answers = {}, failing = [], failListen = false, onEmit } = {}) {
  const refused = new Set(failing);
  const calls = [];
  const invokes = [];
  const emitted = [];
  const listeners = new Map();
  let nextChannel = 1;

  const bridge = {
    invoke(cmd, args) {
      calls.push(`invoke ${cmd}`);
      invokes.push({ cmd, args });
      if (refused.has(cmd)) return Promise.reject(`${cmd} refused`);
      const answer = answers[cmd];
      return Promise.resolve(typeof answer === 'function' ? answer(args) : answer ?? null);
    },
    listen(event, callback) {
      calls.push(`listen ${event}`);
      if (failListen) return Promise.reject('listen refused');
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(callback);
      return Promise.resolve(() => listeners.get(event)?.delete(callback));
    },
    emit(event, payload) {
      calls.push(`emit ${event}`);
      emitted.push({ event, payload });
      onEmit?.(event, payload);
      return Promise.resolve();
    },
    emitTo(target, event, payload) {
      calls.push(`emitTo ${target} ${event}`);
      emitted.push({ target, event, payload });
      return Promise.resolve();
    },
    Channel: class {
      constructor(onmessage) {
        this.id = nextChannel++;
        this.onmessage = onmessage;
      }
    },
  };

  return {
    bridge,
    host: { __native: bridge },
    calls,
    invokes,
    emitted,
    listenedEvents: () => [...listeners.keys()].sort(),
    fire(event, payload) {
      for (const callback of listeners.get(event) ?? []) callback({ event, payload });
    },
  };
}

// A promise a test settles by hand, to hold a command's answer back.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}
