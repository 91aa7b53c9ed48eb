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

// The visible parts of a grid of alpha values (row by row) laid over `box`, as at most
// `budget` rectangles in the box's coordinates. The rectangles end where their cells
// end: without a compositor the window is cut to them, and anything beyond the pet shows
// as a dark fringe around it; a cell that is even faintly covered counts already.
export function visibleRegions(
  alpha: ArrayLike<number>,
  columns: number,
  rows: number,
  box: Box,
  budget: number,
): HintRegion[] {
  if (columns <= 0 || rows <= 0 || budget <= 0) return [];
  let bands: Band[] = [];
  for (let row = 0; row < rows; row += 1) {
    const runs = runsOf(alpha, columns, row);
    const last = bands[bands.length - 1];
    if (runs.length === 0) continue;
    if (last && last.bottom === row && sameRuns(last.runs, runs)) last.bottom = row + 1;
    else bands.push({ top: row, bottom: row + 1, runs });
  }
  if (countOf(bands) > budget) bands = withinBudget(bands, budget);
  const cellWidth = box.width / columns;
  const cellHeight = box.height / rows;
  const regions: HintRegion[] = [];
  for (const band of bands) {
    for (const [start, end] of band.runs) {
      const left = box.x + start * cellWidth;
      const top = box.y + band.top * cellHeight;
      const right = box.x + end * cellWidth;
      const bottom = box.y + band.bottom * cellHeight;
      regions.push({ x: round(left), y: round(top), width: round(right - left), height: round(bottom - top) });
    }
  }
  return regions;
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
