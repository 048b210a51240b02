import { describe, expect, it } from 'vitest';
import { diagnosticsRows } from './diagnostics';

// Answers of `get_output_diagnostics` as the editor writes them: `size` is [width, height] or
// null, and the figures it cannot tell are null.
describe('output diagnostics rows', () => {
  it.each([
    [
      'a running output',
      { fps: 2.0, frameIntervalMs: 500.0, size: [640, 360], skippedFrames: 3, presentationErrors: 7 },
      ['Output FPS 2.0', 'Frame interval 500.0 ms', 'Output size 640 × 360', 'Skipped 3', 'Present errors 7'],
    ],
    [
      'dropped samples',
      { fps: null, frameIntervalMs: null, size: [640, 360], skippedFrames: null, presentationErrors: 7 },
      ['Output FPS —', 'Frame interval —', 'Output size 640 × 360', 'Skipped —', 'Present errors 7'],
    ],
    [
      'nothing shown yet',
      { fps: 0.0, frameIntervalMs: null, size: null, skippedFrames: 0, presentationErrors: 0 },
      ['Output FPS 0.0', 'Frame interval —', 'Output size —', 'Skipped 0', 'Present errors 0'],
    ],
    ['a failed read', null, ['Output FPS —', 'Frame interval —', 'Output size —', 'Skipped —', 'Present errors —']],
  ])('shows %s in detail', (_, figures, rows) => {
    expect(diagnosticsRows('detailed', figures).map(([label, value]) => `${label} ${value}`)).toEqual(rows);
  });

  it('shows only the rate in the fps mode and nothing when off', () => {
    const figures = { fps: 59.94, frameIntervalMs: 16.68, size: [1920, 1080], skippedFrames: 0, presentationErrors: 0 };
    expect(diagnosticsRows('fps', figures)).toEqual([['Output FPS', '59.9']]);
    expect(diagnosticsRows('off', figures)).toEqual([]);
  });
});
