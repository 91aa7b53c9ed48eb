import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { FigureBreath, BREATH_LEVELS, BREATH_REST_MS, BREATH_STEP_MS } from '../../.test-build/pet/figureBreath.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';

test('the figure breathes in a few steps, rests between breaths, and holds still while hidden or covered by a video', async () => {
  const timers = manualTimers();
  const figure = new FakeDocument().createElement('div');
  let shown = true;
  const breath = new FigureBreath(figure, timers, () => shown);
  const changes = [];
  const set = figure.setAttribute.bind(figure);
  figure.setAttribute = (name, value) => {
    if (name === 'data-breath') changes.push(value);
    set(name, value);
  };
  breath.setVisible(true);
  await timers.advance(BREATH_REST_MS + BREATH_STEP_MS * (BREATH_LEVELS.length - 1));
  assert.deepEqual(changes, ['0', ...BREATH_LEVELS.map(String)]);
  // One breath of about five seconds repaints the figure a handful of times, not three hundred.
  await timers.advance(BREATH_REST_MS - 1);
  assert.equal(changes.length, BREATH_LEVELS.length + 1, 'still between breaths');

  breath.setVisible(false);
  assert.equal(figure.getAttribute('data-breath'), '0');
  const before = changes.length;
  await timers.advance(60_000);
  assert.equal(changes.length, before, 'nothing while hidden');
  assert.equal(timers.pendingCount(), 0);

  shown = false;
  breath.setVisible(true);
  await timers.advance(60_000);
  assert.equal(changes.length, before + 1, 'nothing while a video stands in its place');
});

test('a figure whose outline may not change holds still at rest, and breathes once it may', async () => {
  const timers = manualTimers();
  const figure = new FakeDocument().createElement('div');
  let cut = true;
  const breath = new FigureBreath(figure, timers, () => true, () => !cut);
  const levels = [];
  const set = figure.setAttribute.bind(figure);
  figure.setAttribute = (name, value) => {
    if (name === 'data-breath') levels.push(value);
    set(name, value);
  };
  breath.setVisible(true);
  await timers.advance(60_000);
  assert.deepEqual(levels, ['0'], 'a window cut to the outline shows the figure still');

  cut = false;
  await timers.advance(BREATH_REST_MS + BREATH_STEP_MS * (BREATH_LEVELS.length - 1));
  assert.deepEqual(levels.slice(1), BREATH_LEVELS.map(String));
  // Cut again in the middle of a breath: the figure goes back to rest and stays there.
  await timers.advance(BREATH_REST_MS + BREATH_STEP_MS);
  cut = true;
  await timers.advance(60_000);
  assert.equal(figure.getAttribute('data-breath'), '0');
});

test('the bare window the benchmark weighs the pet against breathes the same way', () => {
  const bare = readFileSync(new URL('../../../bench/bare_pet_window.cpp', import.meta.url), 'utf8');
  assert.ok(bare.includes(`const levels=[${BREATH_LEVELS.join(',')}];`), 'the same steps');
  assert.ok(bare.includes(`step===0?${BREATH_REST_MS}:${BREATH_STEP_MS}`) && bare.includes(`setTimeout(tick,${BREATH_REST_MS})`), 'the same pace');
});
