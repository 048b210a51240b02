import { describe, expect, it, vi } from 'vitest';
import type { AnimationProject } from '../types';

vi.mock('../../bridge', async () => (await import('../../documents/testBridge')).testBridge);
const { calls, handlers } = await import('../../documents/testBridge');
const { FrameCache, buildFrameCache, notifyCacheAlmostFull } = await import('./frameCache');
const { setNotificationPresenter } = await import('../../shell/notify');
const { useDialogStore } = await import('../../stores/dialogStore');

describe('building the frame cache', () => {
  it('renders a disabled preset region as silent: its keyframes reach the renderer disabled', async () => {
    const key = (id: string, timestamp: number, presetInstanceId?: string) => ({ id, timestamp, value: timestamp, interpolation: 'linear' as const, ...(presetInstanceId ? { presetInstanceId } : {}) });
    const region = (id: string, disabled: boolean) => ({ id, trackId: 't', presetType: 'pulse', parameters: {}, startTime: 0, endTime: 1, baselineValue: 0, overflow: 'clamp' as const, loop: false, ...(disabled ? { disabled } : {}) });
    const project: AnimationProject = {
      id: 'p',
      name: 'P',
      duration: 1,
      frameRate: 2,
      frameStep: 1,
      tracks: [{ id: 't', effectId: 'fx', parameterPath: 'threshold', keyframes: [key('a', 0, 'off'), key('b', 1, 'off'), key('c', 0.5, 'on'), key('d', 1)] }],
      presetInstances: [region('off', true), region('on', false)],
      createdAt: '',
      updatedAt: '',
    };
    handlers.set('render_animation_preview_frames', () => {
      throw new Error('stop here');
    });
    const cache = new FrameCache();
    cache.adopt({ projectId: 'p', scale: 1, sourceGeneration: 0, frameStep: 1, frameTotal: 2 });
    const outcome = await buildFrameCache({ cache, project, items: [], scale: 1, fps: 2, limitBytes: 1 << 20, gib: 1 << 30, stillWanted: () => true });
    expect(outcome).toBe('failed');
    const sent = calls.find((c) => c.name === 'render_animation_preview_frames')!.args.project as AnimationProject;
    expect(sent.tracks[0].keyframes.map((k) => [k.id, k.disabled === true])).toEqual([['a', true], ['b', true], ['c', false], ['d', false]]);
    expect(project.tracks[0].keyframes.some((k) => k.disabled)).toBe(false);
  });
});

describe('the frame cache notices', () => {
  it('"Open Settings" of the almost-full notice opens the tab with the cache limit', () => {
    const notes: { actions?: { label: string; onClick: () => void }[] }[] = [];
    setNotificationPresenter((n) => notes.push(n));
    try {
      const cache = new FrameCache();
      cache.bytesUsed = 850;
      notifyCacheAlmostFull(cache, 1000, 1 << 30);
      notes[0]!.actions!.find((a) => a.label === 'Open Settings')!.onClick();
      expect(useDialogStore.getState()).toMatchObject({ settingsDialogOpen: true, settingsInitialSection: 'effects' });
    } finally {
      setNotificationPresenter(null);
    }
  });
});
