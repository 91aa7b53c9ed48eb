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
