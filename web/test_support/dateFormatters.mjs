// Counts the date formatters the page code makes while `run` runs; `run` gets the
// engine's own constructor for what the test itself formats.
export async function dateFormattersMadeBy(run) {
  const engine = Intl.DateTimeFormat;
  let made = 0;
  Intl.DateTimeFormat = function counted(...args) {
    made += 1;
    return new engine(...args);
  };
  try {
    await run(engine);
  } finally {
    Intl.DateTimeFormat = engine;
  }
  return made;
}
