// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AudioSourceEditor } from './AudioSourceEditor';
import type { AudioMixerInput } from './audioSource';
import { clampSourceTime, previewStart, previewStep, seekByKey, seekTimeAt } from './sourcePreview';

const runtime = vi.hoisted(() => ({
  acquire: vi.fn(async () => ({ url: 'blob:clip', leaseId: 'lease', path: '/m/a.wav' })),
  release: vi.fn(),
  editAudioClip: vi.fn(),
  reportError: vi.fn(),
  // Waveform loads wait here while `hold` is set.
  waveGate: { hold: false, held: [] as (() => void)[] },
}));

vi.mock('../shell/notify', () => ({ reportError: runtime.reportError }));

vi.mock('./audioRuntime', async () => {
  const { WaveformLoader } = await import('./waveforms');
  // 10 s of source at 10 steps a second.
  const wave = { durationSecs: 10, rateHz: 10, peaks: Array.from({ length: 200 }, (_, k) => (k % 2 ? 0.5 : -0.5)) };
  return {
    waveforms: new WaveformLoader(async () => {
      if (runtime.waveGate.hold) await new Promise<void>((go) => runtime.waveGate.held.push(go));
      return wave;
    }),
    playbackSources: { acquire: runtime.acquire, release: runtime.release },
    editAudioClip: runtime.editAudioClip,
    removeAudioInput: vi.fn(),
  };
});

// The preview's audio output: the element's clock is set by the test.
class FakeAudio {
  static last: FakeAudio | null = null;
  static all: FakeAudio[] = [];
  currentTime = 0;
  paused = true;
  ontimeupdate: (() => void) | null = null;
  onended: (() => void) | null = null;
  constructor(readonly src: string) {
    FakeAudio.last = this;
    FakeAudio.all.push(this);
  }
  play() {
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    this.paused = true;
  }
  at(t: number) {
    this.currentTime = t;
    act(() => this.ontimeupdate?.());
  }
}

// A clip at 2–4 s on the timeline playing source 3–5 s of a 10 s file.
const clip: AudioMixerInput = { id: 'a', kind: 'file', path: '/m/a.wav', durationSecs: 10, offsetSec: 1, clipStartSec: 2, clipEndSec: 4, gain: 1, muted: false };
const selection = { from: 3, to: 5 };

describe('the seek position of the source editor', () => {
  it.each([
    ['a time inside the source', 4.2, 4.2],
    ['before the source', -1, 0],
    ['past the source end', 12, 10],
    ['not a number', Number.NaN, 0],
  ])('holds %s inside it', (_name, sec, want) => expect(clampSourceTime(sec, 10)).toBe(want));

  it('reads the pointer over the waveform as source time', () => {
    expect(seekTimeAt(350, 100, 500, 10)).toBe(5);
    expect(seekTimeAt(50, 100, 500, 10)).toBe(0);
  });

  it.each([
    ['ArrowRight', false, 4.1],
    ['ArrowLeft', false, 3.9],
    ['ArrowUp', true, 5],
    ['ArrowDown', true, 3],
    ['Home', false, 3],
    ['End', false, 5],
    ['a', false, null],
  ])('key %s (shift %s) seeks to %s', (key, shift, want) => {
    const got = seekByKey(key, shift, 4, selection, 10);
    if (want === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(want, 9);
  });

  it.each([
    ['inside the selection', 4, 4],
    ['before it', 1, 3],
    ['at its end', 5, 3],
    ['not yet set', null, 3],
  ])('a preview starts at the seek position %s', (_name, at, want) => expect(previewStart(at, selection)).toBe(want));

  it.each([
    [4.9, false, 'play'],
    [5, false, 'stop'],
    [5.2, true, 'loop'],
  ] as const)('at %s s (loop %s) the preview does %s', (t, loop, want) => expect(previewStep(t, selection, loop)).toBe(want));
});

describe('seeking in the audio source editor', () => {
  const rect = HTMLElement.prototype.getBoundingClientRect;
  beforeEach(() => {
    runtime.acquire.mockClear();
    runtime.release.mockClear();
    runtime.editAudioClip.mockClear();
    FakeAudio.last = null;
    vi.stubGlobal('Audio', FakeAudio);
    // The waveform box is 1000 px wide: 100 px a second of source.
    HTMLElement.prototype.getBoundingClientRect = () => ({ left: 0, top: 0, width: 1000, height: 48, right: 1000, bottom: 48, x: 0, y: 0, toJSON: () => ({}) });
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    HTMLElement.prototype.getBoundingClientRect = rect;
  });

  const cursor = () => Number(screen.getByRole('slider', { name: 'Seek in source' }).getAttribute('aria-valuenow'));
  const preview = async () => {
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Preview source' })));
    return FakeAudio.last!;
  };

  it('a click on the waveform or the selection, the keys and the slider move the seek position', async () => {
    render(<AudioSourceEditor input={clip} />);
    await screen.findByRole('slider', { name: 'Seek in source' });
    expect(cursor()).toBe(3); // the selection's start until the user seeks
    fireEvent.pointerDown(screen.getByLabelText('Seek in waveform'), { clientX: 720, pointerId: 1 });
    expect(cursor()).toBeCloseTo(7.2, 9);
    const slider = screen.getByRole('slider', { name: 'Seek in source' });
    fireEvent.keyDown(slider, { key: 'Home' });
    expect(cursor()).toBe(3);
    fireEvent.keyDown(slider, { key: 'ArrowRight', shiftKey: true });
    expect(cursor()).toBe(4);
    // A click on the selection that does not drag it seeks and leaves the clip as it is.
    const body = screen.getByRole('slider', { name: 'Move source selection' });
    fireEvent.pointerDown(body, { clientX: 450, pointerId: 1 });
    fireEvent.pointerUp(body, { clientX: 450, pointerId: 1 });
    expect(cursor()).toBeCloseTo(4.5, 9);
    expect(runtime.editAudioClip).not.toHaveBeenCalled();
  });

  it('the preview starts at the seek position inside the selection and plays the selection only', async () => {
    render(<AudioSourceEditor input={clip} />);
    await screen.findByRole('slider', { name: 'Seek in source' });
    fireEvent.pointerDown(screen.getByLabelText('Seek in waveform'), { clientX: 420, pointerId: 1 });
    const audio = await preview();
    expect(audio.currentTime).toBeCloseTo(4.2, 9);
    expect(audio.paused).toBe(false);
    audio.at(4.6);
    expect(cursor()).toBeCloseTo(4.6, 9); // the position follows the preview
    // Seeking while it plays moves the preview; outside the selection it goes to its start.
    fireEvent.keyDown(screen.getByRole('slider', { name: 'Seek in source' }), { key: 'ArrowLeft' });
    expect(audio.currentTime).toBeCloseTo(4.5, 9);
    fireEvent.pointerDown(screen.getByLabelText('Seek in waveform'), { clientX: 900, pointerId: 1 });
    expect(audio.currentTime).toBe(3);
    audio.at(5);
    expect(audio.paused).toBe(true);
    expect(runtime.release).toHaveBeenCalledTimes(1);
    // The release names the source it held, so a source that replaced it is left alone.
    expect(runtime.release.mock.calls[0][2]).toMatchObject({ url: 'blob:clip', leaseId: 'lease' });
    screen.getByRole('button', { name: 'Preview source' });
  });

  it('gives the prepared source back when the preview cannot play, so a second attempt holds one', async () => {
    render(<AudioSourceEditor input={clip} />);
    await screen.findByRole('slider', { name: 'Seek in source' });
    const play = vi.spyOn(FakeAudio.prototype, 'play').mockImplementationOnce(() => Promise.reject(new Error('NotAllowedError')));
    await preview();
    expect(runtime.reportError).toHaveBeenCalledWith('Could not preview audio source', 'NotAllowedError', expect.any(Error));
    expect(runtime.release).toHaveBeenCalledTimes(1);
    expect(runtime.release.mock.calls[0][2]).toMatchObject({ url: 'blob:clip', leaseId: 'lease' });
    screen.getByRole('button', { name: 'Preview source' });
    play.mockRestore();
    const audio = await preview();
    expect(audio.paused).toBe(false);
    fireEvent.click(screen.getByRole('button', { name: 'Stop source preview' }));
    // Two acquisitions, two releases: nothing of the failed attempt stays held.
    expect(runtime.acquire).toHaveBeenCalledTimes(2);
    expect(runtime.release).toHaveBeenCalledTimes(2);
  });

  it.each<[string, (view: ReturnType<typeof render>) => void, number]>([
    ['the editor closes', (view) => view.unmount(), 0],
    ['Preview source is pressed again', () => fireEvent.click(screen.getByRole('button', { name: 'Preview source' })), 1],
  ])('a preview whose source is prepared after %s plays no second time and gives its source back', async (_name, meanwhile, playing) => {
    const view = render(<AudioSourceEditor input={clip} />);
    await screen.findByRole('slider', { name: 'Seek in source' });
    FakeAudio.all = [];
    const held: (() => void)[] = [];
    runtime.acquire.mockImplementation(() => new Promise((resolve) => held.push(() => resolve({ url: 'blob:clip', leaseId: 'lease', path: '/m/a.wav' }))));
    try {
      fireEvent.click(screen.getByRole('button', { name: 'Preview source' }));
      meanwhile(view);
    } finally {
      runtime.acquire.mockImplementation(async () => ({ url: 'blob:clip', leaseId: 'lease', path: '/m/a.wav' }));
    }
    await act(async () => held.forEach((answer) => answer()));
    expect(FakeAudio.all.filter((a) => !a.paused)).toHaveLength(playing);
    // Every prepared source is held by the one preview that plays, or given back.
    expect(runtime.release).toHaveBeenCalledTimes(held.length - playing);
    if (playing) {
      fireEvent.click(screen.getByRole('button', { name: 'Stop source preview' }));
      expect(FakeAudio.all.filter((a) => !a.paused)).toHaveLength(0);
      expect(runtime.release).toHaveBeenCalledTimes(held.length);
    }
  });

  it('with "Loop selection" the preview starts over at the selection start, also after its end', async () => {
    render(<AudioSourceEditor input={clip} />);
    await screen.findByRole('slider', { name: 'Seek in source' });
    const loop = screen.getByRole('button', { name: 'Loop selection' });
    expect(loop.getAttribute('title')).toBe('Loop source preview');
    fireEvent.click(loop);
    expect(loop.getAttribute('aria-pressed')).toBe('true');
    expect(loop.getAttribute('title')).toBe('Disable preview loop');
    const audio = await preview();
    expect(audio.currentTime).toBe(3);
    audio.at(5.1);
    expect(audio.currentTime).toBe(3);
    expect(audio.paused).toBe(false);
    audio.currentTime = 10;
    await act(async () => audio.onended?.());
    expect(audio.currentTime).toBe(3);
    expect(audio.paused).toBe(false);
    expect(runtime.release).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Stop source preview' }));
    expect(audio.paused).toBe(true);
    expect(runtime.release).toHaveBeenCalledTimes(1);
  });
});

describe('the waveform of the source editor', () => {
  afterEach(cleanup);

  it('is drawn when an edit of the mix aborted its load while the editor stays open', async () => {
    const { waveforms } = await import('./audioRuntime');
    const gate = runtime.waveGate;
    gate.hold = true;
    render(<AudioSourceEditor input={{ ...clip, id: 'held', path: '/m/held.wav' }} />);
    await vi.waitFor(() => expect(gate.held).toHaveLength(1));
    // A trim of another clip changes the mix: every pending load is aborted.
    act(() => waveforms.abortPending());
    gate.hold = false;
    for (const go of gate.held.splice(0)) go();
    expect(await screen.findByLabelText('Seek in waveform')).toBeTruthy();
  });
});
