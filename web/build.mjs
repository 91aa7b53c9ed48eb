// Bundles the page into dist/ (the program embeds that folder), or with --out <folder>
// into that folder; with --bridge <folder>
// bundles the scripts the program injects into its pages (src/bridge/) into that folder,
// one script each; with --for-tests compiles the logic modules to plain ES modules that
// Node's test runner can import; with --generate only writes src/generated/. Each writes
// src/generated/ first (see generated.mjs).
import { build } from 'esbuild';
import { writeGeneratedModules } from './generated.mjs';
import { readdir, readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const distDir = pagesFolder();
const testBuildDir = path.join(here, '.test-build');
const entry = 'src/main.ts';

// Settings the pages are built with, from the environment of the build. They are never
// written into the sources: the sign-in client's secret in particular lives only in the
// build machine's environment. Tests build with empty values.
const BUILD_SETTINGS = {
  __GOOGLE_OAUTH_CLIENT_ID__: 'VITE_GOOGLE_OAUTH_CLIENT_ID',
  __GOOGLE_OAUTH_CLIENT_SECRET__: 'VITE_GOOGLE_OAUTH_CLIENT_SECRET',
  __SERVICE_BASE_URL__: 'PEMBLY_SERVICE_BASE_URL',
  __DEVICE_RELAY_URL__: 'PEMBLY_DEVICE_RELAY_URL',
  __STORAGE_BUCKET__: 'PEMBLY_STORAGE_BUCKET',
  __FEEDBACK_EMAIL__: 'PEMBLY_FEEDBACK_EMAIL',
};

function buildSettingDefines(fromEnvironment) {
  return Object.fromEntries(
    Object.entries(BUILD_SETTINGS).map(([name, variable]) => [
      name,
      JSON.stringify(fromEnvironment ? (process.env[variable] ?? '').trim() : ''),
    ]),
  );
}

// The program keys its assets by file name and expects exactly eight hash characters.
const HASHED_NAME = /^assets\/[A-Za-z0-9_.]+-[A-Za-z0-9_-]{8}\.[a-z0-9]+$/;

// For each view, the chunks its module imports and the entry script has not loaded
// already: the page asks for them together with the view's module (see viewLoader.ts),
// instead of finding them only once that module has arrived and been parsed.
function viewChunksOf(outputs, entryName) {
  const byName = new Map(outputs.map((output) => [output.name, output]));
  const staticImportsOf = (name, seen = new Set()) => {
    for (const { path: imported, kind } of byName.get(name)?.info.imports ?? []) {
      if (kind !== 'import-statement') continue;
      const importedName = path.relative(distDir, path.resolve(here, imported)).split(path.sep).join('/');
      if (seen.has(importedName)) continue;
      seen.add(importedName);
      staticImportsOf(importedName, seen);
    }
    return seen;
  };
  const loaded = staticImportsOf(entryName);
  const chunks = {};
  for (const { name, info } of outputs) {
    // Each view's module is its folder's <folder>View.ts (src/pet/petView.ts).
    const view = /^src\/([A-Za-z]+)\/\1View\.ts$/.exec(info.entryPoint ?? '')?.[1];
    if (!view) continue;
    const key = view.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);
    chunks[key] = [...staticImportsOf(name)].filter((chunk) => !loaded.has(chunk)).sort().map((chunk) => `/${chunk}`);
  }
  return chunks;
}

async function buildPage() {
  await rm(distDir, { recursive: true, force: true });
  const result = await build({
    absWorkingDir: here,
    entryPoints: [entry],
    outdir: distDir,
    bundle: true,
    format: 'esm',
    splitting: true,
    minify: true,
    target: 'es2020',
    platform: 'browser',
    charset: 'utf8',
    legalComments: 'none',
    entryNames: 'assets/[name]-[hash]',
    chunkNames: 'assets/[name]-[hash]',
    assetNames: 'assets/[name]-[hash]',
    loader: {
      '.png': 'file',
      '.gif': 'file',
      '.webp': 'file',
      '.jpg': 'file',
      '.svg': 'file',
      '.ttf': 'file',
      '.otf': 'file',
      '.woff2': 'file',
      '.mp4': 'file',
    },
    metafile: true,
    define: buildSettingDefines(true),
    logLevel: 'warning',
  });

  const outputs = Object.entries(result.metafile.outputs).map(([file, info]) => ({
    name: path.relative(distDir, path.resolve(here, file)).split(path.sep).join('/'),
    info,
  }));
  for (const { name } of outputs) {
    if (!HASHED_NAME.test(name)) throw new Error(`unexpected output name: ${name}`);
  }
  const main = outputs.find(({ info, name }) => info.entryPoint === entry && name.endsWith('.js'));
  if (!main) throw new Error('the entry script is missing from the output');
  const stylesheets = [];
  if (main.info.cssBundle) {
    stylesheets.push(
      path.relative(distDir, path.resolve(here, main.info.cssBundle)).split(path.sep).join('/'),
    );
  }

  const template = await readFile(path.join(here, 'index.html'), 'utf8');
  if (!template.includes('</head>')) throw new Error('index.html has no </head>');
  const viewChunks = JSON.stringify(viewChunksOf(outputs, main.name));
  const tags = [
    `<meta id="view-chunks" content="${viewChunks.replaceAll('&', '&amp;').replaceAll('"', '&quot;')}">`,
    `<script type="module" crossorigin src="/${main.name}"></script>`,
    ...stylesheets.map((sheet) => `<link rel="stylesheet" crossorigin href="/${sheet}">`),
  ];
  const html = template.replace('</head>', `  ${tags.join('\n    ')}\n  </head>`);
  await writeFile(path.join(distDir, 'index.html'), html);

  const shownPath = (name) => path.relative(here, path.join(distDir, name));
  for (const { name, info } of outputs.sort((a, b) => a.name.localeCompare(b.name))) {
    console.log(`${shownPath(name)}  ${info.bytes} bytes`);
  }
  console.log(shownPath('index.html'));
}

// Every module the tests may import: all of src/ but the boot script and the type
// declarations. Listing them by walking the folder keeps new modules testable as they land.
async function logicModules(dir = 'src') {
  const modules = [];
  for (const entry of await readdir(path.join(here, dir), { withFileTypes: true })) {
    const relative = `${dir}/${entry.name}`;
    if (entry.isDirectory()) {
      modules.push(...(await logicModules(relative)));
    } else if (entry.name.endsWith('.ts') && !entry.name.endsWith('.d.ts') && relative !== 'src/main.ts') {
      modules.push(relative);
    }
  }
  return modules.sort();
}

async function buildForTests() {
  await rm(testBuildDir, { recursive: true, force: true });
  await build({
    absWorkingDir: here,
    entryPoints: await logicModules(),
    outdir: testBuildDir,
    outbase: 'src',
    bundle: true,
    format: 'esm',
    splitting: true,
    target: 'node18',
    platform: 'neutral',
    entryNames: '[dir]/[name]',
    chunkNames: 'chunks/[name]-[hash]',
    outExtension: { '.js': '.mjs' },
    define: buildSettingDefines(false),
    logLevel: 'warning',
  });
}

// The scripts the program injects into every page of ours, each a function of src/bridge/
// called with the window it runs in. The program embeds them as they are built here.
const BRIDGE_SCRIPTS = {
  'page.js': ['installNativeBridge', './pageHalf'],
  'relay.js': ['installRelay', './relay'],
  'paint-probe.js': ['installPaintProbe', './paintProbe'],
};

async function buildBridge(outDir) {
  await rm(outDir, { recursive: true, force: true });
  for (const [file, [install, module]] of Object.entries(BRIDGE_SCRIPTS)) {
    await build({
      absWorkingDir: here,
      stdin: {
        contents: `import { ${install} } from '${module}';\n${install}(window);\n`,
        resolveDir: path.join(here, 'src/bridge'),
        sourcefile: file,
        loader: 'ts',
      },
      outfile: path.join(outDir, file),
      bundle: true,
      format: 'iife',
      minify: true,
      target: 'es2020',
      platform: 'browser',
      charset: 'utf8',
      legalComments: 'none',
      // A user script is a classic script: strict only when it says so.
      banner: { js: "'use strict';" },
      logLevel: 'warning',
    });
  }
}

// The folder the page is built into: dist/ unless --out names another (a build whose
// pages speak to other peers keeps them apart from dist/).
function pagesFolder() {
  const at = process.argv.indexOf('--out');
  if (at < 0) return path.join(here, 'dist');
  const folder = process.argv[at + 1];
  if (!folder) throw new Error('--out needs the folder to build the page into');
  return path.resolve(folder);
}

function bridgeFolder() {
  const at = process.argv.indexOf('--bridge');
  if (at < 0) return null;
  const folder = process.argv[at + 1];
  if (!folder) throw new Error('--bridge needs the folder to write the scripts to');
  return path.resolve(folder);
}

try {
  const bridge = bridgeFolder();
  await writeGeneratedModules();
  if (bridge) await buildBridge(bridge);
  else if (process.argv.includes('--for-tests')) await buildForTests();
  else if (!process.argv.includes('--generate')) await buildPage();
} catch (error) {
  console.error(error instanceof Error ? error.message : error);
  process.exitCode = 1;
}
