// The Ask page's answer stream reader as one event grows: the same event text, 1 MiB and
// 16 MiB, cut in 16 KiB pieces as the network hands them over. A reader that scans only
// the new text takes 16 times as long for 16 times the text; one that searches its whole
// buffer again for each piece takes 16 times longer still.
//
//   node bench/event_stream.mjs [--rounds N] [--parser web/src/ask/eventStream.ts]
//
// Prints "RESULT event_stream small_ms=… large_ms=… scaled_ms=… ratio=…": the best time of
// each size, the small time times 16, and large over scaled (1 when the cost is linear).
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 && at + 1 < args.length ? args[at + 1] : fallback;
};
const rounds = Math.max(1, Number(option('--rounds', '3')) || 3);
const parserSource = path.resolve(option('--parser', path.join(repoRoot, 'web/src/ask/eventStream.ts')));

// The pages' own bundler turns the TypeScript module into one we can import.
const { build } = createRequire(path.join(repoRoot, 'web/package.json'))('esbuild');
const compiled = await build({ entryPoints: [parserSource], bundle: true, format: 'esm', platform: 'node', write: false });
const { EventStreamParser } = await import(`data:text/javascript;base64,${Buffer.from(compiled.outputFiles[0].text).toString('base64')}`);

const MiB = 1024 * 1024;
const PIECE = 16 * 1024;

function pieces(size) {
  const text = `event: delta\ndata: {"text":"${'a'.repeat(size)}"}\n\n`;
  const cut = [];
  for (let at = 0; at < text.length; at += PIECE) cut.push(text.slice(at, at + PIECE));
  return cut;
}

// The best of `rounds` runs, in milliseconds; each run must give back the one event whole.
function time(size) {
  const cut = pieces(size);
  let best = Infinity;
  for (let round = 0; round < rounds; round += 1) {
    const parser = new EventStreamParser();
    const started = process.hrtime.bigint();
    const events = [];
    for (const piece of cut) events.push(...parser.push(piece));
    const ms = Number(process.hrtime.bigint() - started) / 1e6;
    if (events.length !== 1 || events[0].data.length !== size + 11) {
      throw new Error(`the reader gave ${events.length} events for ${size} characters`);
    }
    best = Math.min(best, ms);
  }
  return best;
}

time(MiB); // warm up the engine on the small size
const small = time(MiB);
const large = time(16 * MiB);
const scaled = small * 16;
console.log(`event stream reader: 1 MiB event ${small.toFixed(1)} ms, 16 MiB event ${large.toFixed(1)} ms`);
console.log(`RESULT event_stream small_ms=${small.toFixed(1)} large_ms=${large.toFixed(1)} scaled_ms=${scaled.toFixed(1)} ratio=${(large / scaled).toFixed(3)}`);
