// Waits for a state that another process, a server or a socket brings about, looking every
// few milliseconds. The limit only ends a test that would otherwise hang: what takes
// milliseconds on an idle machine took over ten seconds with the whole suite on two busy
// cores, so it is a minute.
export async function until(condition, what = 'the condition', limitMs = 60_000) {
  const deadline = Date.now() + limitMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}
