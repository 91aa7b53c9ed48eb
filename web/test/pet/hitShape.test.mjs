import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import { containedBox, visibleRegions } from '../../.test-build/pet/hitShape.mjs';
import {
  ClipOutlines,
  PetHitSampler,
  figureRegions,
  parseTransform,
  MOVING_INTERVAL_MS,
  GRID,
  OUTLINE_CLIPS,
  OUTLINE_HOLD_MS,
  OUTLINE_SLOTS_PER_CLIP,
  OutlineHold,
  OUTLINE_SLOT_S,
  SAMPLE_INTERVAL_MS,
} from '../../.test-build/pet/hitSampler.mjs';
import { PetPresenter, MAX_HINT_REGIONS } from '../../.test-build/pet/petPresenter.mjs';
import { nativeFrom } from '../../.test-build/common/native.mjs';
import { fakeNative } from '../../test_support/fakeNative.mjs';
import { manualTimers } from '../../test_support/manualTimers.mjs';
import { FakeDocument } from '../../test_support/fakeDom.mjs';
import { BREATH_LEVELS, BREATH_POSES, FigureBreath, breathPose } from '../../.test-build/pet/figureBreath.mjs';

// A grid drawn as text: '#' shows, '.' is transparent.
function grid(...rows) {
  return { alpha: rows.flatMap((row) => [...row].map((c) => (c === '#' ? 255 : c === '+' ? 20 : 0))), columns: rows[0].length, rows: rows.length };
}

const inside = (regions, x, y) => regions.some((r) => x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height);

test('a frame with transparent corners gives regions that leave the corners out', () => {
  const frame = grid(
    '........',
    '...##...',
    '..####..',
    '..####..',
    '.######.',
    '.##..##.',
    '.##..##.',
    '........',
  );
  const box = { x: 100, y: 200, width: 80, height: 80 };
  const regions = visibleRegions(frame.alpha, frame.columns, frame.rows, box, 24);
  for (const [x, y] of [[101, 201], [178, 201], [101, 278], [178, 278], [140, 265]]) {
    assert.equal(inside(regions, x, y), false, `(${x}, ${y}) lets the click through`);
  }
  for (const [x, y] of [[140, 215], [125, 245], [115, 260], [165, 260]]) {
    assert.equal(inside(regions, x, y), true, `(${x}, ${y}) is the pet`);
  }
  assert.equal(regions.length, 5, 'equal rows share one rectangle, each row keeps its runs');
  for (const r of regions) assert.ok(r.x >= box.x && r.y >= box.y && r.x + r.width <= 180 && r.y + r.height <= 280);

  // A faint cell does not count, and nothing visible gives no region at all.
  const faint = grid('++', '++');
  assert.deepEqual(visibleRegions(faint.alpha, 2, 2, box, 24), []);
});

test('a frame of many pieces is brought within the budget', () => {
  const rows = [];
  for (let i = 0; i < 24; i += 1) rows.push(i % 2 === 0 ? '#.#.#.#.' : '.#.#.#.#');
  const frame = grid(...rows);
  const box = { x: 0, y: 0, width: 80, height: 240 };
  for (const budget of [24, 10, 3]) {
    const regions = visibleRegions(frame.alpha, frame.columns, frame.rows, box, budget);
    assert.ok(regions.length <= budget, `${regions.length} within ${budget}`);
    // Every visible cell still takes clicks.
    for (let row = 0; row < 24; row += 1) {
      for (let column = 0; column < 8; column += 1) {
        if (rows[row][column] === '#') assert.ok(inside(regions, column * 10 + 5, row * 10 + 5), `${row},${column} at ${budget}`);
      }
    }
  }
});

// Cells of a grid the regions cover (by the cell's middle), against the mask they came from.
function coverage(mask, columns, rows, box, regions) {
  let ghost = 0;
  let cut = 0;
  for (let row = 0; row < rows; row += 1) {
    for (let column = 0; column < columns; column += 1) {
      const x = box.x + ((column + 0.5) * box.width) / columns;
      const y = box.y + ((row + 0.5) * box.height) / rows;
      const shows = mask[row * columns + column] > 0;
      const covered = inside(regions, x, y);
      if (covered && !shows) ghost += 1;
      if (shows && !covered) cut += 1;
    }
  }
  return { ghost, cut };
}

test('an outline of more rows than the budget keeps its curve: the joins go where the outline changes least', () => {
  const disc = (n) => {
    const mask = new Uint8Array(n * n);
    for (let row = 0; row < n; row += 1) {
      for (let column = 0; column < n; column += 1) {
        const dx = (column + 0.5) / n - 0.5;
        const dy = (row + 0.5) / n - 0.5;
        if (dx * dx + dy * dy <= 0.2) mask[row * n + column] = 255;
      }
    }
    return mask;
  };
  // A figure with two legs: rows of two runs below a body of one.
  const legs = grid(
    '..######..',
    '.########.',
    '.########.',
    '.########.',
    '..##..##..',
    '..##..##..',
    '..##..##..',
    '..##..##..',
  );
  // Each case: the mask, its size, the budget, and how many cells may show beyond it
  // (joining bands two by two, the discs showed 439 and 109).
  const cases = [
    { name: 'disc 96', mask: disc(96), columns: 96, rows: 96, budget: 24, ghost: 150 },
    { name: 'disc 40', mask: disc(40), columns: 40, rows: 40, budget: 12, ghost: 40 },
    { name: 'legs', mask: Uint8Array.from(legs.alpha), columns: 10, rows: 8, budget: 3, ghost: 2 },
  ];
  for (const { name, mask, columns, rows, budget, ghost } of cases) {
    const box = { x: 10, y: 20, width: columns * 3, height: rows * 3 };
    const regions = visibleRegions(mask, columns, rows, box, budget);
    assert.ok(regions.length <= budget, `${name}: ${regions.length} within ${budget}`);
    const seen = coverage(mask, columns, rows, box, regions);
    assert.equal(seen.cut, 0, `${name}: every shown cell is covered`);
    assert.ok(seen.ghost <= ghost, `${name}: ${seen.ghost} cells beyond the outline, at most ${ghost}`);
  }
  // The legs keep the gap between them: the body's band and the legs' band, three runs.
  const gap = visibleRegions(Uint8Array.from(legs.alpha), 10, 8, { x: 0, y: 0, width: 10, height: 8 }, 3);
  assert.equal(inside(gap, 4.5, 6.5), false, 'the gap between the legs lets the desktop through');
});

// The stand-in figure as styles.css draws it, pixel by pixel: its box in a 292 stage
// with corners of half and 0.44 of its size, turned about its bottom middle.
// The figure's pixels: those whose middle it covers, or with `whole` those it covers
// wholly (its drawn edge is blended over what lies below, dark without a compositor).
function figurePixels(transform, whole = false) {
  const width = 292 * 0.64;
  const height = 292 * 0.64;
  const left = 292 * 0.18;
  const top = 292 * 0.3;
  const { a, b, c, d } = transform;
  const det = a * d - b * c;
  const inFigure = (u, v) => {
    if (u < 0 || v < 0 || u > width || v > height) return false;
    const r = v < height / 2 ? 0.5 : 0.44;
    const cx = Math.min(Math.max(u, width * r), width - width * r);
    const cy = Math.min(Math.max(v, height * r), height - height * r);
    return ((u - cx) / (width * r)) ** 2 + ((v - cy) / (height * r)) ** 2 <= 1;
  };
  const mask = new Uint8Array(292 * 292);
  for (let y = 0; y < 292; y += 1) {
    for (let x = 0; x < 292; x += 1) {
      const covers = (dx, dy) => {
        const px = x + dx - (left + width / 2);
        const py = y + dy - (top + height);
        return inFigure((d * px - c * py) / det + width / 2, (-b * px + a * py) / det + height);
      };
      const shows = whole ? covers(0, 0) && covers(1, 0) && covers(0, 1) && covers(1, 1) : covers(0.5, 0.5);
      if (shows) mask[y * 292 + x] = 255;
    }
  }
  return mask;
}

test('the stand-in figure\'s outline follows it as it breathes and waves, on the figure and within a few pixels of its edge', () => {
  const stage = { left: 0, top: 0, size: 292 };
  const box = { x: 0, y: 0, width: 292, height: 292 };
  const turn = (degrees) => {
    const r = (degrees * Math.PI) / 180;
    return { a: Math.cos(r), b: Math.sin(r), c: -Math.sin(r), d: Math.cos(r), e: 0, f: 0 };
  };
  // The pixels shown that the figure does not cover wholly (without a compositor, a
  // dark fringe), and the figure's pixels cut away. Before, at rest 418 and 158, breathing
  // 368 and 141; the shape lies on the figure since.
  const poses = [
    ['at rest', { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 }],
    ['breathing in', { a: 1.04, b: 0, c: 0, d: 0.96, e: 0, f: 0 }],
    ['waving left', turn(-6)],
    ['waving right', turn(6)],
  ];
  for (const [name, transform] of poses) {
    const regions = figureRegions(stage, transform);
    assert.ok(regions.length <= 24, `${name}: ${regions.length} rectangles`);
    const { ghost } = coverage(figurePixels(transform, true), 292, 292, box, regions);
    const { cut } = coverage(figurePixels(transform), 292, 292, box, regions);
    assert.equal(ghost, 0, `${name}: ${ghost} pixels shown beside or on the blended edge of the figure`);
    assert.ok(cut <= 2000, `${name}: ${cut} pixels of the figure cut away`);
  }
  // The turned figure's top has moved aside: its outline with it.
  const left = figureRegions(stage, turn(-6));
  const right = figureRegions(stage, turn(6));
  assert.ok(inside(left, 115, 93) && !inside(right, 115, 93), 'turned left, the top reaches left');
  assert.ok(inside(right, 177, 93) && !inside(left, 177, 93), 'turned right, the top reaches right');
});

test('a computed transform is read as CSS gives it', () => {
  const cases = [
    ['none', { a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 }],
    ['matrix(1.04, 0, 0, 0.96, 0, 0)', { a: 1.04, b: 0, c: 0, d: 0.96, e: 0, f: 0 }],
    ['matrix3d(1, 0.1, 0, 0, -0.1, 1, 0, 0, 0, 0, 1, 0, 3, 4, 0, 1)', { a: 1, b: 0.1, c: -0.1, d: 1, e: 3, f: 4 }],
    ['matrix(1, 0, 0)', null],
    ['rotate(6deg)', null],
    ['matrix(NaN, 0, 0, 1, 0, 0)', null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parseTransform(text), expected, text);
});

test('a moving figure\'s outline is followed at every frame; at rest nothing polls', async () => {
  const timers = manualTimers();
  const stage = { left: 116, top: 340, size: 292 };
  let moving = false;
  let transform = null;
  let wake = null;
  const reports = [];
  const sampler = new PetHitSampler({
    timers,
    stage: () => stage,
    video: () => null,
    figureShown: () => true,
    figureTransform: () => transform,
    figureMoving: () => moving,
    read: () => null,
    report: (regions) => reports.push(regions),
    changes: (listener) => {
      wake = listener;
      return () => {};
    },
  });
  sampler.start();
  assert.equal(timers.pendingCount(), 0);
  // A breath step changes the figure's style: told at once.
  transform = { a: 1.04, b: 0, c: 0, d: 0.96, e: 0, f: 0 };
  wake();
  assert.deepEqual(reports.at(-1), figureRegions(stage, transform));
  // A wave starts: every frame shows the figure where it is now.
  moving = true;
  wake();
  for (const degrees of [-2, -4, -6, -3, 0, 3, 6]) {
    const r = (degrees * Math.PI) / 180;
    transform = { a: Math.cos(r), b: Math.sin(r), c: -Math.sin(r), d: Math.cos(r), e: 0, f: 0 };
    await timers.advance(MOVING_INTERVAL_MS);
    assert.deepEqual(reports.at(-1), figureRegions(stage, transform), `at ${degrees}°`);
  }
  moving = false;
  transform = null;
  await timers.advance(MOVING_INTERVAL_MS);
  assert.deepEqual(reports.at(-1), figureRegions(stage));
  assert.equal(timers.pendingCount(), 0, 'the figure at rest again: the polling ends');
  sampler.stop();
});

test('a picture is contained and centred in the stage', () => {
  assert.deepEqual(containedBox({ x: 0, y: 0, width: 292, height: 292 }, 200, 100), { x: 0, y: 73, width: 292, height: 146 });
  assert.equal(containedBox({ x: 0, y: 0, width: 292, height: 292 }, 0, 100), null);
});

test('the sampler reads the frame a few times a second while the picture changes, and not while hidden', async () => {
  const timers = manualTimers();
  const stage = { left: 116, top: 340, size: 292 };
  // The frame: the left half shows, the right half is keyed out.
  const pixels = new Uint8Array(GRID * GRID * 4);
  for (let row = 0; row < GRID; row += 1) for (let c = 0; c < GRID / 2; c += 1) pixels[(row * GRID + c) * 4 + 3] = 255;
  let video = { readyState: 4, currentTime: 0, videoWidth: 64, videoHeight: 64, src: 'blob:1' };
  let reads = 0;
  const reports = [];
  const sampler = new PetHitSampler({
    timers,
    stage: () => stage,
    video: () => video,
    figureShown: () => !video,
    read: () => (reads += 1, pixels),
    report: (regions) => reports.push(regions),
  });
  sampler.start();
  assert.equal(reads, 1);
  const [first] = reports;
  assert.ok(inside(first, 130, 400) && !inside(first, 400, 400), 'the keyed half lets clicks through');
  await timers.advance(SAMPLE_INTERVAL_MS * 3);
  assert.equal(reads, 1, 'a still frame is read once');
  video = { ...video, currentTime: 0.4 };
  await timers.advance(SAMPLE_INTERVAL_MS);
  assert.equal(reads, 2);

  sampler.setVisible(false);
  video = { ...video, currentTime: 0.8 };
  await timers.advance(SAMPLE_INTERVAL_MS * 5);
  assert.equal(reads, 2, 'a hidden window reads nothing');
  assert.equal(timers.pendingCount(), 0);
  sampler.setVisible(true);
  assert.equal(reads, 3);

  // The clip ended and loads again: until its first frame the outline stays, and the
  // next round's frames are not read again where the first round's were.
  const reported = reports.length;
  video = { ...video, readyState: 0, currentTime: 0 };
  await timers.advance(SAMPLE_INTERVAL_MS * 2);
  assert.equal(reports.length, reported, 'a reloading clip keeps its outline');
  video = { ...video, readyState: 4, currentTime: 0.05 };
  await timers.advance(SAMPLE_INTERVAL_MS);
  assert.equal(reads, 3, 'the first round\'s outline at this place of the clip is used');
  assert.deepEqual(reports.at(-1), first);
  video = { ...video, currentTime: 1.2 };
  await timers.advance(SAMPLE_INTERVAL_MS);
  assert.equal(reads, 4, 'a place of the clip not read before is read');

  // Without a video the stand-in figure's ellipse takes clicks, its corners do not.
  video = null;
  await timers.advance(SAMPLE_INTERVAL_MS);
  const figure = reports.at(-1);
  assert.deepEqual(figure, figureRegions(stage));
  assert.ok(inside(figure, 116 + 146, 340 + 180) && !inside(figure, 116 + 60, 340 + 95));
  // The clip that takes the figure's place keeps its shape until its first frame is read.
  const before = reports.length;
  video = { readyState: 0, currentTime: 0, videoWidth: 0, videoHeight: 0, src: 'blob:2' };
  await timers.advance(SAMPLE_INTERVAL_MS * 2);
  assert.equal(reports.length, before, 'a loading clip leaves the figure\'s shape');
  sampler.stop();
});

test('a clip\'s outlines are kept by their place in the clip, for the last few clips, never empty ones', () => {
  const outlines = new ClipOutlines();
  const shown = new Uint8Array(GRID * GRID).fill(255);
  outlines.keep('blob:a', 1.23, shown);
  assert.equal(outlines.get('blob:a', 1.2 + OUTLINE_SLOT_S / 2), shown, 'the same slot of the clip');
  assert.equal(outlines.get('blob:a', 1.23 + OUTLINE_SLOT_S), null, 'the next slot');
  assert.equal(outlines.get('blob:b', 1.23), null, 'another clip');

  // A frame read before it was drawn shows nothing: it is read again next time.
  outlines.keep('blob:a', 2, new Uint8Array(GRID * GRID));
  assert.equal(outlines.get('blob:a', 2), null);

  // A long clip keeps a bounded number of slots.
  const middle = (slot) => (slot + 0.5) * OUTLINE_SLOT_S;
  for (let slot = 0; slot < OUTLINE_SLOTS_PER_CLIP + 50; slot += 1) outlines.keep('blob:long', middle(slot), shown);
  assert.ok(outlines.get('blob:long', middle(OUTLINE_SLOTS_PER_CLIP - 1)));
  assert.equal(outlines.get('blob:long', middle(OUTLINE_SLOTS_PER_CLIP)), null);

  // The clip used least lately goes first; 'blob:a' was just used and stays.
  outlines.get('blob:a', 1.23);
  for (let clip = 0; clip < OUTLINE_CLIPS - 1; clip += 1) outlines.keep(`blob:new${clip}`, 0, shown);
  assert.equal(outlines.get('blob:long', 0), null, 'the oldest clip is dropped');
  assert.equal(outlines.get('blob:a', 1.23), shown);
});

test('a looping clip\'s regions always cover the pet and settle on the room its moves take', async () => {
  const timers = manualTimers();
  const stage = { left: 116, top: 340, size: 292 };
  const cell = stage.size / GRID;
  const start = timers.now();
  // A 4 s loop: a 6 x 6 pet walks right and back, two cells per read.
  const columnAt = (time) => [0, 2, 4, 6, 8, 10, 8, 6, 4, 2][Math.floor((time % 4) / 0.4)];
  const video = {
    readyState: 4,
    videoWidth: 64,
    videoHeight: 64,
    src: 'blob:walk',
    get currentTime() {
      return ((timers.now() - start) % 4000) / 1000;
    },
  };
  const frame = (column) => {
    const pixels = new Uint8Array(GRID * GRID * 4);
    for (let row = 8; row < 14; row += 1) for (let c = column; c < column + 6; c += 1) pixels[(row * GRID + c) * 4 + 3] = 255;
    return pixels;
  };
  const reports = [];
  const sampler = new PetHitSampler({
    timers,
    stage: () => stage,
    video: () => video,
    figureShown: () => false,
    read: (shown) => frame(columnAt(shown.currentTime)),
    report: (regions) => reports.push(regions),
  });
  const centre = (column, row) => [stage.left + (column + 0.5) * cell, stage.top + (row + 0.5) * cell];
  const petCovered = () => {
    const column = columnAt(video.currentTime);
    for (let row = 8; row < 14; row += 1) {
      for (let c = column; c < column + 6; c += 1) if (!inside(reports.at(-1), ...centre(c, row))) return false;
    }
    return true;
  };
  const play = async (ms) => {
    for (let t = 0; t < ms; t += SAMPLE_INTERVAL_MS) {
      await timers.advance(SAMPLE_INTERVAL_MS);
      assert.ok(petCovered(), `the pet takes clicks at ${timers.now() - start} ms`);
    }
  };
  sampler.start();
  assert.ok(petCovered());
  await play(OUTLINE_HOLD_MS * 2);
  const settled = reports.length;
  assert.ok(settled <= 8, `${settled} shapes while the first rounds played`);
  await play(60_000);
  assert.equal(reports.length, settled, 'a clip that loops leaves the regions as they are');
  const regions = reports.at(-1);
  assert.ok(inside(regions, ...centre(15, 10)), 'the room the walk takes');
  assert.ok(!inside(regions, ...centre(17, 10)) && !inside(regions, ...centre(5, 2)), 'and no more');

  // Hidden and shown again, the frame on the stage is told as it is.
  sampler.setVisible(false);
  await timers.advance(1000);
  sampler.setVisible(true);
  assert.equal(reports.length, settled + 1);
  assert.ok(petCovered());
  sampler.stop();
});

test('the held outline widens at once, narrows only to what was shown after a while, and starts anew elsewhere', () => {
  const cells = (...shown) => {
    const alpha = new Uint8Array(GRID * GRID);
    for (const cell of shown) alpha[cell] = 255;
    return alpha;
  };
  const shownCells = (alpha) => [...alpha.keys()].filter((cell) => alpha[cell] > 0);
  const hold = new OutlineHold();
  assert.deepEqual(shownCells(hold.next('clip@0', cells(1, 2), 0)), [1, 2]);
  assert.deepEqual(shownCells(hold.next('clip@0', cells(2, 3), 400)), [1, 2, 3], 'a new cell widens it');
  assert.equal(hold.next('clip@0', cells(1), 800), null, 'a frame inside it changes nothing');
  assert.equal(hold.next('clip@0', cells(1), OUTLINE_HOLD_MS), null, 'all of it was shown since it was set');
  assert.equal(hold.next('clip@0', cells(1), OUTLINE_HOLD_MS * 2 - 1), null, 'held a while longer');
  assert.deepEqual(shownCells(hold.next('clip@0', cells(1), OUTLINE_HOLD_MS * 2)), [1], 'then narrowed');
  assert.deepEqual(shownCells(hold.next('clip@40', cells(7), OUTLINE_HOLD_MS * 2 + 400)), [7], 'moved: told as it is');
  // A cell shown too faintly to take clicks neither widens nor keeps it.
  const faint = cells(7);
  faint[8] = 20;
  assert.equal(hold.next('clip@40', faint, OUTLINE_HOLD_MS * 2 + 800), null);
});

test('while the figure stands alone nothing polls; a change on the stage wakes the sampler', async () => {
  const timers = manualTimers();
  let stage = { left: 116, top: 340, size: 292 };
  let video = null;
  let wake = null;
  let followers = 0;
  let reads = 0;
  const reports = [];
  const sampler = new PetHitSampler({
    timers,
    stage: () => stage,
    video: () => video,
    figureShown: () => !video,
    read: () => (reads += 1, new Uint8Array(GRID * GRID * 4).fill(255)),
    report: (regions) => reports.push(regions),
    changes: (listener) => {
      wake = listener;
      followers += 1;
      return () => (followers -= 1);
    },
  });
  sampler.start();
  assert.deepEqual(reports, [figureRegions(stage)]);
  assert.equal(timers.pendingCount(), 0, 'the figure alone sets no timer');

  // The stage moves: the figure's regions follow at once.
  stage = { left: 40, top: 300, size: 292 };
  wake();
  assert.deepEqual(reports.at(-1), figureRegions(stage));

  // A clip comes: its frames are read, and polled while it plays.
  video = { readyState: 4, currentTime: 0, videoWidth: 64, videoHeight: 64, src: 'blob:1' };
  wake();
  assert.equal(reads, 1);
  video = { ...video, currentTime: 0.5 };
  wake();
  await timers.advance(SAMPLE_INTERVAL_MS);
  assert.equal(reads, 2, 'a wake beside a pending poll reads once');

  // The clip goes: the figure's shape comes back and the polling ends.
  video = null;
  wake();
  await timers.advance(SAMPLE_INTERVAL_MS);
  assert.deepEqual(reports.at(-1), figureRegions(stage));
  assert.equal(timers.pendingCount(), 0);

  // Hidden, a change reads nothing; shown again it samples.
  sampler.setVisible(false);
  const count = reports.length;
  wake();
  assert.equal(reports.length, count);
  sampler.setVisible(true);
  assert.equal(reports.length, count + 1);
  assert.equal(followers, 1, 'one subscription across hiding and showing');
  sampler.stop();
  assert.equal(followers, 0);
});

test('the window is told the outline with the bubbles, only when it changed, and the stage when it does not fit', async () => {
  const fake = fakeNative();
  const presenter = new PetPresenter(nativeFrom(fake.host), (draw) => draw(), () => {});
  await presenter.settingsChanged({ activePetId: 'p1', pets: [{ id: 'p1' }], petScale: 1 });
  const sent = () => fake.invokes.filter((c) => c.cmd === 'set_pet_hint_input_regions').map((c) => c.args.regions);
  const outline = [{ x: 150, y: 400, width: 100, height: 200 }];
  const bubble = { x: 120, y: 250, width: 270, height: 150 };
  await presenter.setShape(outline);
  await presenter.setShape(outline);
  await presenter.setExtraHintRegions('wellness', [bubble]);
  await presenter.setExtraHintRegions('skills', []);
  assert.deepEqual(sent(), [[{ x: 116, y: 340, width: 292, height: 292 }], outline, [...outline, bubble]]);

  const many = Array.from({ length: MAX_HINT_REGIONS }, (_, i) => ({ x: 116 + i, y: 340, width: 1, height: 10 }));
  await presenter.setShape(many);
  assert.deepEqual(sent().at(-1), [{ x: 116, y: 340, width: 292, height: 292 }, bubble]);
});

test('a breathing figure at rest tells the window its outline once under a compositor, and each step\'s where the window is cut to it', async () => {
  for (const cut of [false, true]) {
    const timers = manualTimers();
    const fake = fakeNative();
    const presenter = new PetPresenter(nativeFrom(fake.host), (draw) => draw(), () => {});
    await presenter.settingsChanged({ activePetId: 'p1', pets: [{ id: 'p1' }], petScale: 1 });
    const figure = new FakeDocument().createElement('div');
    let wake = () => {};
    const set = figure.setAttribute.bind(figure);
    figure.setAttribute = (name, value) => {
      set(name, value);
      wake();
    };
    const pose = () => breathPose(Number(figure.getAttribute('data-breath') ?? 0));
    const sampler = new PetHitSampler({
      timers,
      stage: () => presenter.stage(),
      video: () => null,
      figureShown: () => true,
      figureTransform: pose,
      figureMoving: () => false,
      breathPoses: BREATH_POSES,
      shapeCutsWindow: () => cut,
      read: () => null,
      report: (regions) => void presenter.setShape(regions),
      changes: (listener) => {
        wake = listener;
        return () => {};
      },
    });
    const breath = new FigureBreath(figure, timers, () => true);
    sampler.start();
    breath.setVisible(true);
    const told = () => fake.invokes.filter((c) => c.cmd === 'set_pet_hint_input_regions').map((c) => c.args.regions);
    const before = told().length;
    await timers.advance(30_000);
    const during = told().slice(before);
    if (!cut) {
      assert.deepEqual(during, [], 'nothing told in 30 s of rest');
      const held = told().at(-1);
      // The held outline takes a click on the figure at every breath step.
      for (const level of BREATH_LEVELS) {
        assert.equal(coverage(figurePixels(breathPose(level)), 292, 292, { x: 0, y: 0, width: 292, height: 292 },
          held.map((r) => ({ ...r, x: r.x - 116, y: r.y - 340 }))).cut <= 2000, true, `level ${level}`);
      }
    } else {
      assert.ok(during.length >= 25, `each step told where the window is cut to it (${during.length})`);
      assert.deepEqual(told().at(-1), figureRegions(presenter.stage(), pose()));
    }
    breath.setVisible(false);
    sampler.stop();
  }
});

test('the breath poses are the ones the styles draw', () => {
  const css = readFileSync(new URL('../../src/styles.css', import.meta.url), 'utf8');
  for (const level of [1, 2, 3, 4, 5]) {
    const rule = new RegExp(`\\.pet-placeholder\\[data-breath='${level}'\\] \\{ transform: scale\\(([\\d.]+), ([\\d.]+)\\); \\}`).exec(css);
    assert.ok(rule, `level ${level} is drawn`);
    const { a, d } = breathPose(level);
    assert.equal(Number(rule[1]), Number(a.toFixed(3)), `level ${level} across`);
    assert.equal(Number(rule[2]), Number(d.toFixed(3)), `level ${level} up`);
  }
});
