// The facts the pages share with the native side, written into src/generated/ from the
// native side's own copy each time the pages are built, tested or type-checked: the pet's
// scale range (src/core/pet_scale.hpp) and the names of the commands a page may invoke
// (the program's command index and the shell's built-in grants, tests/data/commands/).
// The folder is not kept in git, so no stale copy can outlive its source.
import { mkdir, readFile, rename, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');

export const SOURCES = {
  petScale: path.join(root, 'src/core/pet_scale.hpp'),
  commandIndex: path.join(root, 'tests/data/commands/command_index.json'),
  builtinGrants: path.join(root, 'tests/data/commands/builtin_grants.json'),
};

export const GENERATED_DIR = path.join(here, 'src/generated');

const HEADER = (source) =>
  `// Made by web/generated.mjs from ${source} at each build; do not edit.\n`;

// `inline constexpr double kName = number;` for the two names, else a clear failure.
export function petScaleModule(headerText, source = 'src/core/pet_scale.hpp') {
  const valueOf = (name) => {
    const line = new RegExp(`^\\s*inline\\s+constexpr\\s+double\\s+${name}\\s*=\\s*([0-9]+(?:\\.[0-9]+)?)\\s*;`, 'm');
    const match = line.exec(headerText);
    if (!match) {
      throw new Error(`${source}: no line "inline constexpr double ${name} = <number>;" to read the pet's scale range from`);
    }
    return Number(match[1]);
  };
  const min = valueOf('kMinPetScale');
  const max = valueOf('kMaxPetScale');
  if (!(min > 0 && min < max)) throw new Error(`${source}: the pet's scale range ${min}…${max} is empty`);
  return (
    HEADER(source) +
    "// The range of the pet's scale: the settings clamp to it and the pet window sizes by it.\n" +
    `export const PET_SCALE_MIN = ${min};\n` +
    `export const PET_SCALE_MAX = ${max};\n`
  );
}

// The native commands of the index and the shell's built-ins, each a literal type, so a
// page that invokes a name the program does not have fails the type check.
export function commandsModule(index, grants, source = 'tests/data/commands/') {
  const listOf = (names, what) => {
    if (names.length === 0) throw new Error(`${source}: no ${what} found`);
    return names.map((name) => `  ${JSON.stringify(name)},\n`).join('');
  };
  const native = Object.keys(index?.commands ?? {}).sort();
  const builtins = Object.keys(grants ?? {}).sort();
  return (
    HEADER(source) +
    '// The commands of the native dispatcher, as the command index lists them.\n' +
    `export const NATIVE_COMMANDS = [\n${listOf(native, 'commands in command_index.json')}] as const;\n\n` +
    "// The shell's built-ins (\"plugin:<plugin>|<command>\"), as its grant table lists them.\n" +
    `export const BUILTIN_COMMANDS = [\n${listOf(builtins, 'built-ins in builtin_grants.json')}] as const;\n\n` +
    'export type NativeCommand = (typeof NATIVE_COMMANDS)[number];\n' +
    'export type BuiltinCommand = (typeof BUILTIN_COMMANDS)[number];\n' +
    '// A name a page may pass to invoke.\n' +
    'export type CommandName = NativeCommand | BuiltinCommand;\n'
  );
}

// Writes a file only when its text changed (a build that changes nothing touches
// nothing), through a temporary file, so two builds at once never read half of one.
async function writeIfChanged(file, text) {
  const old = await readFile(file, 'utf8').catch(() => null);
  if (old === text) return;
  const staged = `${file}.${process.pid}.tmp`;
  await writeFile(staged, text);
  await rename(staged, file);
}

export async function writeGeneratedModules() {
  const relative = (file) => path.relative(root, file).split(path.sep).join('/');
  const readJson = async (file) => JSON.parse(await readFile(file, 'utf8'));
  const scale = petScaleModule(await readFile(SOURCES.petScale, 'utf8'), relative(SOURCES.petScale));
  const commands = commandsModule(
    await readJson(SOURCES.commandIndex),
    await readJson(SOURCES.builtinGrants),
    relative(path.dirname(SOURCES.commandIndex)) + '/',
  );
  await mkdir(GENERATED_DIR, { recursive: true });
  await writeIfChanged(path.join(GENERATED_DIR, 'petScale.ts'), scale);
  await writeIfChanged(path.join(GENERATED_DIR, 'commands.ts'), commands);
}
