import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { test } from 'node:test';
import { commandsModule, petScaleModule, SOURCES } from '../generated.mjs';
import { effectivePetScale } from '../.test-build/pet/layout.mjs';
import { NATIVE_COMMANDS, BUILTIN_COMMANDS } from '../.test-build/generated/commands.mjs';

// The pages take the pet's scale range and the command names from the native side's own
// copy, written into src/generated/ by each build.

const header = await readFile(SOURCES.petScale, 'utf8');
const index = JSON.parse(await readFile(SOURCES.commandIndex, 'utf8'));
const grants = JSON.parse(await readFile(SOURCES.builtinGrants, 'utf8'));

// The range as the native header declares it, read here on its own.
function headerScaleRange() {
  const declared = (name) => Number(new RegExp(`${name} = ([0-9.]+);`).exec(header)[1]);
  return [declared('kMinPetScale'), declared('kMaxPetScale')];
}

test("the pet window clamps the pet's scale to the native header's range", () => {
  const [min, max] = headerScaleRange();
  assert.equal(effectivePetScale(0), min);
  assert.equal(effectivePetScale(99), max);
  assert.equal(effectivePetScale(1), 1);
});

test('a header without the two lines, or with an empty range, fails the build with what it looked for', () => {
  assert.match(petScaleModule('inline constexpr double kMinPetScale = 0.5;\ninline constexpr double kMaxPetScale = 2;\n'),
    /PET_SCALE_MIN = 0\.5;\nexport const PET_SCALE_MAX = 2;/);
  const cases = [
    ['renamed', 'inline constexpr double kMinScale = 0.25;\ninline constexpr double kMaxPetScale = 1.8;', /no line "inline constexpr double kMinPetScale = <number>;"/],
    ['in a comment', '// inline constexpr double kMinPetScale = 0.25;\ninline constexpr double kMaxPetScale = 1.8;', /kMinPetScale/],
    ['not a number', 'inline constexpr double kMinPetScale = kOther;\ninline constexpr double kMaxPetScale = 1.8;', /kMinPetScale/],
    ['empty range', 'inline constexpr double kMinPetScale = 2;\ninline constexpr double kMaxPetScale = 1.8;', /range 2…1\.8 is empty/],
  ];
  for (const [name, text, message] of cases) {
    assert.throws(() => petScaleModule(text, 'pet_scale.hpp'), (error) => message.test(error.message) && error.message.startsWith('pet_scale.hpp'), name);
  }
});

test("the pages' command table is the native command index and the shell's grants, no more, no less", () => {
  assert.deepEqual([...NATIVE_COMMANDS], Object.keys(index.commands).sort());
  assert.deepEqual([...BUILTIN_COMMANDS], Object.keys(grants).sort());
  assert.throws(() => commandsModule({ commands: {} }, grants), /no commands in command_index\.json/);
});
