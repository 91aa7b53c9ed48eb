import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';
import { runStartup } from '../.test-build/startup.mjs';
import { nativeFrom } from '../.test-build/common/native.mjs';
import { FakeDocument } from '../test_support/fakeDom.mjs';
import { fakeNative } from '../test_support/fakeNative.mjs';

// Holds what each view's code names against the index of the program's commands and
// events, so a page cannot start calling a command its window has no business with, or
// listen for an event the native side never sends it.

const here = path.dirname(fileURLToPath(import.meta.url));
const webDir = path.resolve(here, '..');
const index = JSON.parse(
  await readFile(path.resolve(webDir, '../tests/data/commands/command_index.json'), 'utf8'),
);

const VIEW_ENTRIES = {
  main: 'src/main/mainView.ts',
  pet: 'src/pet/petView.ts',
  screensaver: 'src/screensaver/screensaverView.ts',
  ask: 'src/ask/askView.ts',
  reminder: 'src/reminder/reminderView.ts',
  report: 'src/report/reportView.ts',
  'assistant-tutorial': 'src/assistantTutorial/assistantTutorialView.ts',
};

// The source files an entry pulls in, as the bundler resolves them.
async function sourcesOf(entry, external = []) {
  const result = await build({
    absWorkingDir: webDir,
    entryPoints: [entry],
    bundle: true,
    write: false,
    metafile: true,
    format: 'esm',
    platform: 'browser',
    external,
    loader: { '.css': 'empty', '.png': 'empty', '.svg': 'empty', '.webp': 'empty', '.mp4': 'empty' },
    logLevel: 'silent',
  });
  return Object.keys(result.metafile.inputs).filter((file) => /\.(ts|js|mjs)$/.test(file));
}

// Every quoted literal in the sources that is one of the given names.
async function namedIn(files, names) {
  const found = new Set();
  for (const file of files) {
    const text = await readFile(path.resolve(webDir, file), 'utf8');
    for (const match of text.matchAll(/(['"`])([a-z_:/.\-]+)\1/g)) {
      if (names.has(match[2])) found.add(match[2]);
    }
  }
  return found;
}

const commandNames = new Set([...Object.keys(index.commands), ...Object.keys(index.undefined)]);
// An event no view hears any more is still looked for, so that a page that takes it up
// again is caught.
const eventNames = new Set([...Object.keys(index.events), ...Object.keys(index.unheard_events)]);
// The start-up every window runs before its view picks its calls by view, so it is run
// against a recording bridge rather than read.
const STARTUP = 'src/startup.ts';
async function startupNames(view) {
  const fake = fakeNative();
  await runStartup(view, nativeFrom(fake.host), new FakeDocument());
  return {
    commands: fake.invokes.map(({ cmd }) => cmd),
    events: fake.listenedEvents(),
  };
}
// The rest of the code every window runs: the bridge, the settings, the routing.
const sharedSources = (await sourcesOf('src/main.ts', ['./*View'])).filter((f) => f !== STARTUP);
const sharedCommands = await namedIn(sharedSources, commandNames);
const sharedEvents = await namedIn(sharedSources, eventNames);

// A dormant or undefined command belongs to a view whose code never names it: a view
// that takes one up moves it to its list.
function allowedCommands(view) {
  return new Set(index.views[view]);
}

function allowedEvents(view) {
  const allowed = new Set();
  for (const [event, listeners] of Object.entries(index.events)) {
    if (listeners.includes(view)) allowed.add(event);
  }
  for (const [event, route] of Object.entries(index.page_to_page_events)) {
    if (route.from.includes(view) || route.from.includes('*')) allowed.add(event);
  }
  return allowed;
}

// What a view's code names: the shared code, its start-up and its own sources.
async function namedBy(view) {
  const sources = (await sourcesOf(VIEW_ENTRIES[view])).filter((f) => f !== STARTUP);
  const startup = await startupNames(view);
  return {
    commands: new Set([...sharedCommands, ...startup.commands, ...(await namedIn(sources, commandNames))]),
    events: new Set([...sharedEvents, ...startup.events, ...(await namedIn(sources, eventNames))]),
  };
}

for (const view of Object.keys(VIEW_ENTRIES)) {
  test(`the ${view} view names only the commands and events on its list`, async () => {
    const { commands, events } = await namedBy(view);
    const allowed = allowedCommands(view);
    assert.deepEqual([...commands].filter((name) => !allowed.has(name)).sort(), [], 'commands');
    const heard = allowedEvents(view);
    assert.deepEqual([...events].filter((name) => !heard.has(name)).sort(), [], 'events');
  });

  // The other way: every row that gives the view a command or an event is borne out by
  // its code, and each event the view is meant to leave unheard says why and is unheard.
  test(`every row of the index that names the ${view} view is named by its code`, async () => {
    const { commands, events } = await namedBy(view);
    const listed = Object.entries(index.events).filter(([, listeners]) => listeners.includes(view));
    const emitted = Object.entries(index.page_to_page_events).filter(([, route]) => route.from.includes(view));
    const unheard = Object.entries(index.unheard_events).filter(([, views]) => view in views);
    assert.deepEqual(
      {
        commands: [...allowedCommands(view)].filter((name) => !commands.has(name)).sort(),
        events: [...new Set([...listed, ...emitted].map(([event]) => event))].filter((name) => !events.has(name)).sort(),
        unheard: unheard.filter(([event, views]) => events.has(event) || !views[view]).map(([event]) => event),
      },
      { commands: [], events: [], unheard: [] },
    );
  });
}

// The shell's own built-in commands ("plugin:<plugin>|<command>") a view calls must be
// granted to its window; the grants are the shell's table, held against it natively.
const grants = JSON.parse(
  await readFile(path.resolve(webDir, '../tests/data/commands/builtin_grants.json'), 'utf8'),
);

async function builtinsNamedIn(files) {
  const found = new Set();
  for (const file of files) {
    const text = await readFile(path.resolve(webDir, file), 'utf8');
    for (const match of text.matchAll(/(['"`])(plugin:[a-z_]+\|[a-z_]+)\1/g)) found.add(match[2]);
  }
  return found;
}

for (const [view, entry] of Object.entries(VIEW_ENTRIES)) {
  test(`the ${view} view calls only the shell built-ins granted to its window`, async () => {
    const sources = (await sourcesOf(entry)).filter((f) => f !== STARTUP);
    const startup = await startupNames(view);
    const called = new Set([
      ...(await builtinsNamedIn([...sharedSources, ...sources])),
      ...startup.commands.filter((name) => name.startsWith('plugin:')),
    ]);
    const refused = [...called].filter((key) => !(grants[key] ?? []).includes(view));
    assert.deepEqual(refused.sort(), []);
  });
}

test('the main view names the built-ins its settings need', async () => {
  // A guard for the scan itself: were it to find nothing, the check above would pass idly.
  const found = await builtinsNamedIn(await sourcesOf(VIEW_ENTRIES.main));
  for (const key of ['plugin:updater|check', 'plugin:process|restart', 'plugin:opener|open_url']) {
    assert.ok(found.has(key), key);
  }
});

test("the device relay reaches exactly the main window's device commands", async () => {
  const { relayDeviceCommands } = await import('../.test-build/main/relay/deviceRelay.mjs');
  const listed = index.views.main.filter((name) => name.startsWith('device_')).sort();
  assert.deepEqual(relayDeviceCommands(), listed);
});
