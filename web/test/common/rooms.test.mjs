import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import ts from 'typescript';

// Holds the pages' rooms apart, as tests/check_layers.py holds the native ones.
//
// The floor is open to every room and imports nothing above itself: common/, the
// generated/ constants, the view names (routing.ts) and the views' contract
// (viewTypes.ts). The shell (the other files right in src/) boots the page and routes to
// the views, so it may import anything, and no room imports it unless its row says so.
// Every other folder of src/ is a room: a view's folder, or one of the main page's rooms
// (main/ itself holds the page and its sections, and its folders hold what the page
// wires together). A room imports its own files, the floor, and the rooms of its row;
// every room has a row, a row names only rooms, and the rows hold no cycle, so no two
// rooms ever import each other. A new room is placed on purpose, and an edge that is
// not the plain case says why.
const FLOOR = ['common', 'generated', 'routing.ts', 'viewTypes.ts'];
const ROOMS = {
  ask: [],
  assistantTutorial: [],
  bridge: ['viewPainted.ts'], // the paint probe watches for the page's painted mark
  main: [
    'main/account',
    'main/ask',
    'main/pets',
    'main/relay',
    'main/service',
    'main/tutorials',
    'main/words',
    'report', // the main page shares reports for the report window
  ],
  'main/account': ['main/service'], // the session is kept in the page's key-value store
  'main/ask': [],
  'main/pets': [
    'main/account', // the pet list is where the account is deleted
    'main/words',
  ],
  'main/relay': [],
  'main/service': ['main/words'], // the update check names its failure's kind in the user's words
  'main/tutorials': ['assistantTutorial'], // the main page starts and follows the tutorial's run
  'main/words': [],
  pet: [],
  reminder: ['assistantTutorial'], // the reminder card runs a step of the tutorial
  report: [],
  screensaver: ['pet'], // the screensaver plays the account's pet videos as the pet does
};

// The room of a module of src/ (its path without the extension for a .ts module): a
// folder's, a folder of a folder whose rooms have their rows (main/pets), or, for a file
// right in src/, the file.
function roomOf(name, rooms) {
  const parts = name.split('/');
  if (parts.length === 1) return path.posix.extname(name) ? name : `${name}.ts`;
  const [top, inner] = parts;
  const roomed = Object.keys(rooms).some((room) => room.startsWith(`${top}/`));
  return roomed && parts.length > 2 ? `${top}/${inner}` : top;
}

const onFloor = (room, floor) => floor.includes(room);
const inShell = (room, rooms, floor) => !onFloor(room, floor) && !(room in rooms) && room.endsWith('.ts');

// Every import across rooms that the rows do not allow, every room without a row and
// every row without a room, as "<file>:<line>: <text>" lines. `files` maps each page
// source's path below src/ to its text.
function importProblems(files, rooms, floor) {
  const problems = [];
  const seen = new Set();
  for (const [name, text] of files) {
    const from = roomOf(name, rooms);
    seen.add(from);
    const shell = inShell(from, rooms, floor);
    if (!shell && !onFloor(from, floor) && !(from in rooms)) {
      problems.push(`${name}: the room ${from} has no row`);
      continue;
    }
    for (const { fileName, pos } of ts.preProcessFile(text, true, true).importedFiles) {
      if (!fileName.startsWith('.')) continue;
      const target = path.posix.normalize(path.posix.join(path.posix.dirname(name), fileName));
      const to = roomOf(target.replace(/\.ts$/, ''), rooms);
      if (shell || to === from || onFloor(to, floor)) continue;
      if (onFloor(from, floor) || !rooms[from].includes(to)) {
        const line = text.slice(0, pos).split('\n').length;
        problems.push(`${name}:${line}: ${from} imports ${to} ('${fileName}')`);
      }
    }
  }
  for (const room of Object.keys(rooms)) {
    if (!seen.has(room) && !room.endsWith('.ts')) problems.push(`the row of ${room} has no room`);
  }
  return problems;
}

// Every row that names what is neither a room nor a shell file, and every cycle.
function rowProblems(rooms, floor) {
  const problems = [];
  for (const [room, allowed] of Object.entries(rooms)) {
    for (const to of allowed) {
      if (onFloor(to, floor)) problems.push(`${room} lists ${to}, which is on the floor`);
      else if (!(to in rooms) && !to.endsWith('.ts')) problems.push(`${room} lists ${to}, which has no row`);
    }
  }
  const state = new Map(); // room -> 'open' while its row is walked, 'done' after
  const walk = (room, trail) => {
    if (state.get(room) === 'done') return;
    if (state.get(room) === 'open') {
      problems.push(`cycle: ${[...trail.slice(trail.indexOf(room)), room].join(' -> ')}`);
      return;
    }
    state.set(room, 'open');
    for (const to of rooms[room] ?? []) walk(to, [...trail, room]);
    state.set(room, 'done');
  };
  for (const room of Object.keys(rooms).sort()) walk(room, []);
  return problems;
}

const src = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../src');

async function pageSources(dir = src) {
  const files = new Map();
  for (const entry of await readdir(dir, { withFileTypes: true })) {
    const file = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      for (const [name, text] of await pageSources(file)) files.set(name, text);
    } else if (entry.name.endsWith('.ts') && !entry.name.endsWith('.d.ts')) {
      files.set(path.relative(src, file).split(path.sep).join('/'), await readFile(file, 'utf8'));
    }
  }
  return files;
}

test('each page room imports only the floor and the rooms of its row, and the rows hold no cycle', async () => {
  assert.deepEqual(rowProblems(ROOMS, FLOOR), []);
  assert.deepEqual(importProblems(await pageSources(), ROOMS, FLOOR), []);
});

test('the fence catches an import across rooms, a room without a row, and a cycle of rows', () => {
  const files = new Map([
    ['main/mainPage.ts', "import { PetsPanel } from './pets/petList';\nimport { boot } from '../app';"],
    ['main/pets/petList.ts', "import { mainTexts } from '../words/texts';\nimport type { DeviceRelay } from '../relay/deviceRelay';"],
    ['main/relay/deviceRelay.ts', "// import { x } from '../pets/petList';\nconst later = import('../pets/petList');"],
    ['main/words/texts.ts', "import { inLocale } from '../../common/locale';"],
    ['main/fresh/thing.ts', ''],
    ['common/locale.ts', "export { x } from '../main/words/texts';"],
    ['pet/presentations.ts', "import { run } from '../screensaver/reconciledCommand';"],
    ['screensaver/overlay.ts', "import { choosePetVideo } from '../pet/video';"],
    ['app.ts', "import './styles.css';\nimport { render } from './main/mainView';"],
  ]);
  const rooms = {
    main: ['main/pets', 'main/relay'],
    'main/pets': ['main/words'],
    'main/relay': [],
    'main/words': [],
    'main/gone': [],
    pet: [],
    screensaver: ['pet'],
  };
  assert.deepEqual(importProblems(files, rooms, FLOOR), [
    "main/mainPage.ts:2: main imports app.ts ('../app')",
    "main/pets/petList.ts:2: main/pets imports main/relay ('../relay/deviceRelay')",
    "main/relay/deviceRelay.ts:2: main/relay imports main/pets ('../pets/petList')",
    'main/fresh/thing.ts: the room main/fresh has no row',
    "common/locale.ts:1: common imports main/words ('../main/words/texts')",
    "pet/presentations.ts:1: pet imports screensaver ('../screensaver/reconciledCommand')",
    'the row of main/gone has no room',
  ]);
  assert.deepEqual(
    rowProblems({ a: ['b'], b: ['c', 'common'], c: ['a'], d: ['e'] }, FLOOR),
    ['b lists common, which is on the floor', 'd lists e, which has no row', 'cycle: a -> b -> c -> a'],
  );
});
