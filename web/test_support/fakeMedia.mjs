// A media loader for page tests: hands out "blob:<n>" for each asset URL read, fails
// for URLs holding one of `failing`, and remembers which addresses are still open.
export function fakeMedia({ failing = [] } = {}) {
  const opened = new Map();
  let next = 1;
  return {
    opened,
    loader: {
      async open(url) {
        if (failing.some((part) => url.includes(part))) throw new Error('unreadable');
        const address = `blob:${next++}`;
        opened.set(address, url);
        return address;
      },
      close(address) {
        opened.delete(address);
      },
    },
  };
}

// The account's pet cache as the pet window follows it, set by the test with `show`;
// every video revision is 0 unless `revisions` names one.
export function fakeAccountFeed(revisions = {}) {
  let cache = null;
  const listeners = new Set();
  return {
    feed: {
      petCache: () => cache,
      videoRevision: (petId) => revisions[petId] ?? 0,
      subscribe(listener) {
        listeners.add(listener);
        return () => listeners.delete(listener);
      },
    },
    show(next) {
      cache = next;
      for (const listener of [...listeners]) listener();
    },
  };
}

// The pet window's stage with its stand-in figure, as the pet page draws them.
export function fakePetStage(doc) {
  const element = doc.createElement('div');
  element.className = 'pet-stage';
  const placeholder = doc.createElement('div');
  placeholder.className = 'pet-placeholder';
  element.appendChild(placeholder);
  doc.root.appendChild(element);
  return { element, placeholder };
}
