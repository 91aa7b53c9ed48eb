// Where the pet takes clicks: the parts of its stage that show something. A frame's
// alpha, read on a coarse grid, becomes a few rectangles (runs of visible cells merged
// along each row, equal rows merged into bands), so a click on a transparent part of
// the stage reaches the window below.
import type { HintRegion } from './petPresenter';

// A cell whose alpha is above this (of 255) shows something.
export const VISIBLE_ALPHA = 24;

export interface Box {
  readonly x: number;
  readonly y: number;
  readonly width: number;
  readonly height: number;
}

interface Band {
  readonly top: number;
  bottom: number;
  runs: Array<[number, number]>;
}

function runsOf(alpha: ArrayLike<number>, columns: number, row: number): Array<[number, number]> {
  const runs: Array<[number, number]> = [];
  let start = -1;
  for (let column = 0; column <= columns; column += 1) {
    const visible = column < columns && (alpha[row * columns + column] ?? 0) > VISIBLE_ALPHA;
    if (visible && start < 0) start = column;
    if (!visible && start >= 0) {
      runs.push([start, column]);
      start = -1;
    }
  }
  return runs;
}

const sameRuns = (a: Array<[number, number]>, b: Array<[number, number]>) =>
  a.length === b.length && a.every(([s, e], i) => s === b[i]![0] && e === b[i]![1]);

function hull(runs: Array<[number, number]>): Array<[number, number]> {
  return runs.length === 0 ? [] : [[runs[0]![0], runs[runs.length - 1]![1]]];
}

const countOf = (bands: Band[]) => bands.reduce((sum, band) => sum + band.runs.length, 0);

const areaOf = (band: Band) => (band.bottom - band.top) * band.runs.reduce((sum, [s, e]) => sum + e - s, 0);

// Two neighbouring bands as one that covers both: run by run where they have as many
// runs, else one span over all of them.
function joined(a: Band, b: Band): Band {
  const runs: Array<[number, number]> =
    a.runs.length === b.runs.length
      ? a.runs.map(([s, e], i) => [Math.min(s, b.runs[i]![0]), Math.max(e, b.runs[i]![1])])
      : hull([...a.runs, ...b.runs].sort((x, y) => x[0] - y[0]).reduce<Array<[number, number]>>((all, run) => {
          const last = all[all.length - 1];
          if (last && run[0] <= last[1]) last[1] = Math.max(last[1], run[1]);
          else all.push([run[0], run[1]]);
          return all;
        }, []));
  return { top: a.top, bottom: b.bottom, runs };
}

// Brings the bands within `budget` rectangles, each step taking the join (or the one span
// of a band) that adds the fewest cells for each rectangle it saves: rows where the
// outline changes fast keep bands of their own, and the sides follow the outline instead
// of standing flat over many rows.
function withinBudget(bands: Band[], budget: number): Band[] {
  const out = bands.map((band) => ({ ...band, runs: band.runs.map(([s, e]): [number, number] => [s, e]) }));
  while (out.length > 0 && countOf(out) > budget) {
    let best = -1;
    let bestJoin = false;
    let bestCost = Infinity;
    for (let i = 0; i < out.length; i += 1) {
      const band = out[i]!;
      if (band.runs.length > 1) {
        const spanned = { ...band, runs: hull(band.runs) };
        const cost = (areaOf(spanned) - areaOf(band)) / (band.runs.length - 1);
        if (cost < bestCost) [best, bestJoin, bestCost] = [i, false, cost];
      }
      const next = out[i + 1];
      if (!next) continue;
      const both = joined(band, next);
      // Bands apart (rows with nothing between them) join over the empty rows too.
      const saved = band.runs.length + next.runs.length - both.runs.length;
      const cost = (areaOf(both) - areaOf(band) - areaOf(next)) / Math.max(saved, 0.5);
      if (cost < bestCost) [best, bestJoin, bestCost] = [i, true, cost];
    }
    if (best < 0) break;
    if (bestJoin) out.splice(best, 2, joined(out[best]!, out[best + 1]!));
    else out[best] = { ...out[best]!, runs: hull(out[best]!.runs) };
  }
  return out;
}

function bandsOf(alpha: ArrayLike<number>, columns: number, rows: number): Band[] {
  const bands: Band[] = [];
  for (let row = 0; row < rows; row += 1) {
    const runs = runsOf(alpha, columns, row);
    const last = bands[bands.length - 1];
    if (runs.length === 0) continue;
    if (last && last.bottom === row && sameRuns(last.runs, runs)) last.bottom = row + 1;
    else bands.push({ top: row, bottom: row + 1, runs });
  }
  return bands;
}

// The bands' rectangles in the box's coordinates: to a hundredth of a pixel, or inward
// to whole pixels, so that no pixel the cells cover only in part is in them.
function regionsOf(bands: Band[], columns: number, rows: number, box: Box, inward: boolean): HintRegion[] {
  const cellWidth = box.width / columns;
  const cellHeight = box.height / rows;
  const [up, down] = inward ? [Math.ceil, Math.floor] : [round, round];
  const xOf = ([start, end]: [number, number]): [number, number] => [up(box.x + start * cellWidth), down(box.x + end * cellWidth)];
  const lines = bands.map((band) => ({ top: up(box.y + band.top * cellHeight), bottom: down(box.y + band.bottom * cellHeight) }));
  // Where two bands touch, the pixel row across their line lies in both bands' rows: it
  // goes to the band whose runs the other's cover, or, where neither does, to neither.
  const within = (a: Band, b: Band) =>
    a.runs.every((run) => {
      const [left, right] = xOf(run);
      return b.runs.some((other) => xOf(other)[0] <= left && right <= xOf(other)[1]);
    });
  for (let i = 0; inward && i + 1 < bands.length; i += 1) {
    const [above, below] = [bands[i]!, bands[i + 1]!];
    if (above.bottom !== below.top) continue;
    const line = box.y + below.top * cellHeight;
    if (within(above, below)) lines[i]!.bottom = Math.ceil(line);
    else if (within(below, above)) lines[i + 1]!.top = Math.floor(line);
  }
  const regions: HintRegion[] = [];
  bands.forEach((band, i) => {
    const { top, bottom } = lines[i]!;
    for (const run of band.runs) {
      const [left, right] = xOf(run);
      if (right > left && bottom > top) regions.push({ x: left, y: top, width: round(right - left), height: round(bottom - top) });
    }
  });
  return regions;
}

// The visible parts of a grid of alpha values (row by row) laid over `box`, as at most
// `budget` rectangles in the box's coordinates. The rectangles end where their cells
// end; a cell that is even faintly covered counts already, so a click on the pet's
// edge is taken.
export function visibleRegions(
  alpha: ArrayLike<number>,
  columns: number,
  rows: number,
  box: Box,
  budget: number,
): HintRegion[] {
  if (columns <= 0 || rows <= 0 || budget <= 0) return [];
  let bands = bandsOf(alpha, columns, rows);
  if (countOf(bands) > budget) bands = withinBudget(bands, budget);
  return regionsOf(bands, columns, rows, box, false);
}

// As visibleRegions, but every rectangle lies within the visible cells: to come within
// the budget, neighbouring bands keep only what both cover (the join that loses the
// fewest cells first), never the cells beside them. A window cut to these rectangles
// shows nothing of what lies around the figure.
export function insideRegions(
  alpha: ArrayLike<number>,
  columns: number,
  rows: number,
  box: Box,
  budget: number,
): HintRegion[] {
  if (columns <= 0 || rows <= 0 || budget <= 0) return [];
  const bands = bandsOf(alpha, columns, rows);
  if (countOf(bands) <= budget) return regionsOf(bands, columns, rows, box, true);
  const single = bands.every((band, i) => band.runs.length === 1 && (i === 0 || bands[i - 1]!.bottom === band.top));
  return regionsOf(single ? fewestLost(bands, budget) : greedyInside(bands, budget), columns, rows, box, true);
}

// A figure with one run a row, cut into at most `budget` bands that lose the fewest
// cells: the best cut of the first i rows into k bands, row by row.
function fewestLost(bands: Band[], budget: number): Band[] {
  const rows: Array<[number, number]> = [];
  for (const band of bands) for (let row = band.top; row < band.bottom; row += 1) rows.push(band.runs[0]!);
  const n = rows.length;
  const top = bands[0]!.top;
  const k = Math.min(budget, n);
  // loss[i][j]: rows i..j-1 as one band, what it leaves out of them.
  const lossOf = (i: number, j: number) => {
    let start = -Infinity;
    let end = Infinity;
    let cells = 0;
    for (let r = i; r < j; r += 1) {
      start = Math.max(start, rows[r]![0]);
      end = Math.min(end, rows[r]![1]);
      cells += rows[r]![1] - rows[r]![0];
    }
    return cells - Math.max(0, end - start) * (j - i);
  };
  const loss: number[][] = [];
  for (let i = 0; i < n; i += 1) {
    loss.push([]);
    for (let j = i + 1; j <= n; j += 1) loss[i]![j] = lossOf(i, j);
  }
  // best[b][j]: the least loss of rows 0..j-1 in b bands; from[b][j]: where the last starts.
  const best: number[][] = [Array.from({ length: n + 1 }, (_, j) => (j === 0 ? 0 : Infinity))];
  const from: number[][] = [[]];
  for (let b = 1; b <= k; b += 1) {
    best.push(Array(n + 1).fill(Infinity));
    from.push(Array(n + 1).fill(0));
    for (let j = 1; j <= n; j += 1) {
      for (let i = b - 1; i < j; i += 1) {
        const total = best[b - 1]![i]! + loss[i]![j]!;
        if (total < best[b]![j]!) {
          best[b]![j] = total;
          from[b]![j] = i;
        }
      }
    }
  }
  const out: Band[] = [];
  for (let b = k, j = n; b > 0 && j > 0; b -= 1) {
    const i = from[b]![j]!;
    let start = -Infinity;
    let end = Infinity;
    for (let r = i; r < j; r += 1) [start, end] = [Math.max(start, rows[r]![0]), Math.min(end, rows[r]![1])];
    if (end > start) out.unshift({ top: top + i, bottom: top + j, runs: [[start, end]] });
    j = i;
  }
  return out;
}

function greedyInside(input: Band[], budget: number): Band[] {
  const bands = input.map((band) => ({ ...band, runs: band.runs.map(([s, e]): [number, number] => [s, e]) }));
  while (bands.length > 0 && countOf(bands) > budget) {
    let best = -1;
    let bestLoss = Infinity;
    for (let i = 0; i < bands.length; i += 1) {
      const band = bands[i]!;
      const next = bands[i + 1];
      // A band may also go whole; joining is better where it can be done.
      const dropLoss = areaOf(band) * 4;
      if (dropLoss < bestLoss) [best, bestLoss] = [-(i + 1), dropLoss];
      if (!next || next.top !== band.bottom || next.runs.length !== band.runs.length) continue;
      const both = shared(band, next);
      const loss = areaOf(band) + areaOf(next) - areaOf(both);
      if (both.runs.length === band.runs.length && loss < bestLoss) [best, bestLoss] = [i, loss];
    }
    if (best < 0) bands.splice(-best - 1, 1);
    else bands.splice(best, 2, shared(bands[best]!, bands[best + 1]!));
  }
  return bands;
}

// Two neighbouring bands of as many runs as one over both rows, run by run what both cover.
function shared(a: Band, b: Band): Band {
  const runs: Array<[number, number]> = [];
  a.runs.forEach(([s, e], i) => {
    const start = Math.max(s, b.runs[i]![0]);
    const end = Math.min(e, b.runs[i]![1]);
    if (end > start) runs.push([start, end]);
  });
  return { top: a.top, bottom: b.bottom, runs };
}

const round = (value: number) => Math.round(value * 100) / 100;

// Where a picture of the given size is drawn in `stage` when it is contained and centred
// (a video's "object-fit: contain").
export function containedBox(stage: Box, width: number, height: number): Box | null {
  if (!(width > 0) || !(height > 0) || !(stage.width > 0) || !(stage.height > 0)) return null;
  const scale = Math.min(stage.width / width, stage.height / height);
  const w = width * scale;
  const h = height * scale;
  return { x: stage.x + (stage.width - w) / 2, y: stage.y + (stage.height - h) / 2, width: w, height: h };
}
