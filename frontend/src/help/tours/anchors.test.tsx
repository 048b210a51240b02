// @vitest-environment happy-dom
// Every anchor a tour step names is carried by a view of the editor, so no step is dropped
// while its view is open; the views of the inspectors and the timeline are rendered in the
// state the step's own view puts the editor in.
import { act, cleanup, render } from '@testing-library/react';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';
import type { ComponentType } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bridgeModule, fake } from '../../canvas/testing/fakeBridge';

vi.mock('../../bridge', () => bridgeModule);

const { TOURS } = await import('./tours');
const { applyView, endTour, findAnchor } = await import('./tourActions');
const { AudioTrackInspector } = await import('../../audio/AudioTrackInspector');
const { readAudioSource } = await import('../../audio/audioSource');
const { CanvasOutputInspector } = await import('../../output/CanvasOutputInspector');
const { EffectPanelFooter } = await import('../../components/effects/EffectPanelFooter');
const { AnimationInspector } = await import('../../timeline/AnimationInspector');
const { TimelineView } = await import('../../timeline/TimelineView');
const { useAnimationStore } = await import('../../timeline/animationStore');
const { installAnimation } = await import('../../timeline/install');
const { useLayerStackStore } = await import('../../stores/layerStackStore');
const { useDialogStore } = await import('../../stores/dialogStore');
const { useSettingsStore } = await import('../../stores/settingsStore');
const { setLogForwarder } = await import('../../shell/logger');
setLogForwarder(async () => null);
installAnimation();

type TourName = keyof typeof TOURS;
const SRC = resolve(__dirname, '../..');

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const path = join(dir, e.name);
    if (e.isDirectory()) return sources(path);
    return /\.tsx?$/.test(e.name) && !/\.test\.tsx?$/.test(e.name) ? [path] : [];
  });
}

/** The anchor ids the views write: `data-tour-id` or a `tourId` prop, literal or chosen. */
function anchorsInViews(): Set<string> {
  const ids = new Set<string>();
  for (const file of sources(SRC)) {
    if (relative(SRC, file).startsWith(join('help', 'tours'))) continue;
    const text = readFileSync(file, 'utf8');
    for (const m of text.matchAll(/(?:data-tour-id|tourId)=(?:"([^"]+)"|\{([^}]*)\})/g)) {
      if (m[1]) ids.add(m[1]);
      for (const q of (m[2] ?? '').matchAll(/'([a-z0-9-]+)'/g)) ids.add(q[1]);
    }
  }
  return ids;
}

describe('tour anchors', () => {
  it('every anchor a tour step names is written by some view', () => {
    const written = anchorsInViews();
    const missing = Object.entries(TOURS).flatMap(([tour, steps]) => steps.filter((s) => !written.has(s.targetId)).map((s) => `${tour}: ${s.targetId}`));
    expect(missing).toEqual([]);
  });
});

// ---- The inspectors and the timeline, in the state of the step's view ----

function seedProject() {
  useLayerStackStore.setState({
    items: [{ id: 'fx', kind: 'effect', type: 'filter', name: 'T', parameters: { effectType: 'threshold', threshold: 128 } }],
    selectedEffectIds: ['fx'],
  } as never);
  const s = useAnimationStore.getState();
  s.resetProjectState();
  s.setPreviewMode('animation');
  s.setProjectDuration(4);
  const track = s.addTrack('fx', 'threshold');
  s.addKeyframe(track.id, 0, 10);
  // An audio driver region, as the examples carry them.
  useAnimationStore.setState((st) => ({
    project: {
      ...st.project!,
      presetInstances: [
        {
          id: 'drv',
          trackId: track.id,
          presetType: 'audio-band',
          startTime: 0,
          endTime: 2,
          parameters: { amplitude: 50, gain: 100, band: 0 },
          baselineValue: 128,
          overflow: 'clamp',
          loop: false,
        } as never,
      ],
    },
    audioSource: readAudioSource({
      inputs: [{ id: 'in1', kind: 'file', path: '/music/beat.wav', filename: 'beat.wav', gain: 1, muted: false, offsetSec: 0 }],
      beatSettings: { tempoMode: 'auto', bpm: 120, phaseSecs: 0, holdSecs: 1.75, changeConfirmSecs: 0 },
    }),
  }));
  useAnimationStore.getState().clearSelection();
}

beforeEach(() => {
  fake.reset();
  fake.on('get_virtual_camera_status', () => ({ running: false, bundled: true, installation: 'installed', error: null }));
  fake.on('get_output_diagnostics_mode', () => 'off');
  fake.on('list_audio_input_devices', () => []);
  useDialogStore.getState().closeAllPanels();
  seedProject();
});
afterEach(() => {
  act(() => endTour());
  cleanup();
});

const TRANSPORT = ['playback-start', 'playback-previous', 'playback-toggle', 'timeline-loop', 'preview-frame-cache', 'frame-rate-value', 'frame-step', 'duration-value', 'drop-last-frame'];

const VIEWS: [TourName, string[], ComponentType, 'animation' | 'realtime'][] = [
  ['live-performance', ['audio-input-menu', 'audio-input-level', 'audio-tempo'], AudioTrackInspector, 'realtime'],
  ['animation', ['audio-add-input'], AudioTrackInspector, 'animation'],
  ['audio-reactive-cymatic-sand', ['audio-panel'], AudioTrackInspector, 'realtime'],
  ['live-performance', ['output-window', 'output-hide-editor', 'output-virtual-camera', 'output-overlay'], CanvasOutputInspector, 'realtime'],
  ['keyframes', ['keyframe-editor', 'keyframe-method', 'keyframe-time', 'keyframe-value', 'automation-visibility', 'automation-delete'], AnimationInspector, 'animation'],
  ['live-performance', ['audio-driver-mode', 'audio-driver-gain'], AnimationInspector, 'realtime'],
  ['animation', TRANSPORT, TimelineView, 'animation'],
  ['layers', ['layer-blend-mode', 'layer-opacity-value', 'layer-channel-opacity', 'layer-reset', 'layer-delete'], LayerFooter, 'animation'],
];

// The selected layer's footer, as the inspector draws it.
function LayerFooter() {
  const items = useLayerStackStore((s) => s.items);
  return <EffectPanelFooter items={items} readOnly={false} onDelete={noop} onReset={noop} />;
}
function noop() {}

describe.each(VIEWS)('the %s tour finds %j', (tour, targets, View, mode) => {
  it('in its view once the step’s view is applied', async () => {
    act(() => useAnimationStore.getState().setPreviewMode(mode));
    render(<View />);
    for (const id of targets) {
      const step = TOURS[tour].find((s) => s.targetId === id);
      expect(step, `${tour} names ${id}`).toBeDefined();
      // As the running tour does: the step's anchor is named, then its view applied.
      act(() => {
        useDialogStore.getState().setTourStepTargetId(id);
        expect(applyView(step!.view)).toBe(true);
      });
      await act(async () => {});
      expect(findAnchor(id), id).not.toBeNull();
    }
  });
});

it('the transport’s frame cache switch turns the preview frame cache on and off', () => {
  render(<TimelineView />);
  const button = findAnchor('preview-frame-cache')!;
  expect(button.getAttribute('aria-pressed')).toBe('false');
  act(() => button.click());
  expect(useSettingsStore.getState().previewFrameCacheEnabled).toBe(true);
  expect(button.getAttribute('aria-pressed')).toBe('true');
  act(() => button.click());
  expect(useSettingsStore.getState().previewFrameCacheEnabled).toBe(false);
});
