import { describe, expect, it } from 'vitest';
import { audioSnapTargets, snapEdges } from './audioSnap';
import { editClip, timelineSpan, type AudioMixerInput } from './audioSource';
import { sourceDragEdit } from './AudioSourceEditor';

const clip = (id: string, timing: Partial<AudioMixerInput> = {}): AudioMixerInput => ({ id, kind: 'file', path: `/m/${id}.wav`, durationSecs: 10, offsetSec: 0, gain: 1, muted: false, ...timing });
// 10 s visible over 1032 px of lane: 6 px is about 0.06 s.
const view = { start: 0, visible: 10, width: 1032 };

describe('snapping of dragged audio clip edges', () => {
  it('offers the playhead, the timeline ends, region edges and the other file clips', () => {
    const inputs = [clip('a'), clip('b', { offsetSec: -2, clipEndSec: 5 }), { ...clip('live'), kind: 'live' as const }];
    expect(audioSnapTargets(inputs, 'a', 3.5, 8, [1, 1.5])).toEqual([0, 8, 3.5, 1, 1.5, 2, 5]);
  });

  it.each([
    ['an edge within 6 px snaps onto the target', [2.96], [3], 0.04, 3],
    ['an edge farther away stays', [2.9], [3], 0, null],
    ['the closer of two edges wins', [1.05, 4.02], [1, 4], 4 - 4.02, 4],
    ['the nearest target wins', [2.99], [2.95, 3], 0.01, 3],
  ])('%s', (_name, edges, targets, shift, cue) => {
    const snap = snapEdges(edges, targets, view);
    expect(snap.shift).toBeCloseTo(shift, 9);
    expect(snap.cue).toBe(cue);
  });
});

describe('dragging the source selection', () => {
  // A clip at 2–4 s on the timeline playing source 3–5 s.
  const slipped = clip('a', { offsetSec: 1, clipStartSec: 2, clipEndSec: 4 });
  it.each([
    ['the body slips the source under the clip', 'slip', 1.5, { offsetSec: 2.5, clipStartSec: 2, clipEndSec: 4 }, { start: 2, end: 4 }],
    ['a slip stops at the source start', 'slip', -9, { offsetSec: -2, clipStartSec: 2, clipEndSec: 4 }, { start: 2, end: 4 }],
    ['a slip stops where the clip meets the source end', 'slip', 9, { offsetSec: 6, clipStartSec: 2, clipEndSec: 4 }, { start: 2, end: 4 }],
    ['the start edge trims the clip start', 'trimStart', 0.5, { offsetSec: 1, clipStartSec: 2.5, clipEndSec: 4 }, { start: 2.5, end: 4 }],
    ['the end edge trims the clip end', 'trimEnd', -1, { offsetSec: 1, clipStartSec: 2, clipEndSec: 3 }, { start: 2, end: 3 }],
  ] as const)('%s', (_name, handle, ds, placed, span) => {
    const edit = sourceDragEdit(handle, slipped, ds)!;
    const next = editClip([slipped], 'a', edit).inputs[0];
    expect(next).toMatchObject(placed);
    expect(timelineSpan(next, next.durationSecs)).toEqual(span);
  });
});
