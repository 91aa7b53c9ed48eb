// Bundles the page into dist/ (the program embeds that folder), or with --for-tests
// compiles the logic modules to plain ES modules that Node's test runner can import.
import { build } from 'esbuild';
import { readFile, rm, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const distDir = path.join(here, 'dist');
const testBuildDir = path.join(here, '.test-build');
const entry = 'src/main.ts';

// The program keys its assets by file name and expects exactly eight hash characters.
const HASHED_NAME = /^assets\/[A-Za-z0-9_.]+-[A-Za-z0-9_-]{8}\.[a-z0-9]+$/;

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
  const tags = [
    `<script type="module" crossorigin src="/${main.name}"></script>`,
    ...stylesheets.map((sheet) => `<link rel="stylesheet" crossorigin href="/${sheet}">`),
  ];
  const html = template.replace('</head>', `  ${tags.join('\n    ')}\n  </head>`);
  await writeFile(path.join(distDir, 'index.html'), html);

  for (const { name, info } of outputs.sort((a, b) => a.name.localeCompare(b.name))) {
    console.log(`dist/${name}  ${info.bytes} bytes`);
  }
  console.log('dist/index.html');
}

async function buildForTests() {
  await rm(testBuildDir, { recursive: true, force: true });
  await build({
    absWorkingDir: here,
    entryPoints: [
      'src/app.ts',
      'src/routing.ts',
      'src/locale.ts',
      'src/settings.ts',
      'src/startup.ts',
      'src/contextMenu.ts',
      'src/native.ts',
      'src/deviceRelay.ts',
      'src/pet/surfaceProbe.ts',
      'src/pet/windowEvents.ts',
      'src/pet/surfaceEvidence.ts',
      'src/pet/pointerInput.ts',
      'src/pet/petWindowBoundary.ts',
      'src/pet/timers.ts',
      'src/pet/presentations.ts',
      'src/screensaver/presentationCommands.ts',
      'src/screensaver/overlayController.ts',
    ],
    outdir: testBuildDir,
    outbase: 'src',
    bundle: true,
    format: 'esm',
    splitting: true,
    target: 'node20',
    platform: 'neutral',
    entryNames: '[dir]/[name]',
    chunkNames: 'chunks/[name]-[hash]',
    outExtension: { '.js': '.mjs' },
    logLevel: 'warning',
  });
}

try {
  await (process.argv.includes('--for-tests') ? buildForTests() : buildPage());
} catch (error) {
  console.error(error instanceof Error ? error.message : error);
  process.exitCode = 1;
}
