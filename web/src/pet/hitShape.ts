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

// The visible parts of a grid of alpha values (row by row) laid over `box`, as at most
// `budget` rectangles in the box's coordinates. Each rectangle reaches half a cell
// beyond its cells, so an edge between two samples still takes the click.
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
  // Too many pieces: each band keeps one span, then neighbouring bands join.
  if (countOf(bands) > budget) for (const band of bands) band.runs = hull(band.runs);
  while (bands.length > budget) {
    const joined: Band[] = [];
    for (let i = 0; i < bands.length; i += 2) {
      const a = bands[i]!;
      const b = bands[i + 1];
      if (!b) joined.push(a);
      else {
        const start = Math.min(a.runs[0]![0], b.runs[0]![0]);
        const end = Math.max(a.runs[0]![1], b.runs[0]![1]);
        joined.push({ top: a.top, bottom: b.bottom, runs: [[start, end]] });
      }
    }
    bands = joined;
  }
  const cellWidth = box.width / columns;
  const cellHeight = box.height / rows;
  const regions: HintRegion[] = [];
  for (const band of bands) {
    for (const [start, end] of band.runs) {
      const left = Math.max(box.x, box.x + (start - 0.5) * cellWidth);
      const top = Math.max(box.y, box.y + (band.top - 0.5) * cellHeight);
      const right = Math.min(box.x + box.width, box.x + (end + 0.5) * cellWidth);
      const bottom = Math.min(box.y + box.height, box.y + (band.bottom + 0.5) * cellHeight);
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
