// The audio source editor of the selected clip: its whole source as a waveform with the
// playing span (dragged to play another part of the source, its edges to trim the clip) and a
// seek position (a click on the waveform or the "Seek in source" slider) where the preview of
// the span starts, the span in source and timeline time, level and fades, and its removal.
import { useEffect, useRef, useState, type CSSProperties, type PointerEvent as ReactPointerEvent } from 'react';
import { TypedNumberInput } from '../components/inputs/TypedNumberInput';
import { reportError } from '../shell/notify';
import { useAnimationStore } from '../timeline/animationStore';
import { editAudioClip, playbackSources, removeAudioInput, waveforms } from './audioRuntime';
import { inputName, playbackEnvelope, timelineSpan, type AudioMixerInput, type ClipEdit } from './audioSource';
import { beginClipDrag, dragTravel, type ClipDrag } from './clipDrag';
import { previewStart, previewStep, seekByKey, seekTimeAt, type SourceSelection } from './sourcePreview';
import type { PlaybackSource } from './playbackSources';
import { waveformPoints, type AudioWaveform } from './waveforms';

export function NumberRow({ label, value, onCommit, min = 0, max, step = 0.01, title }: { label: string; value: number; onCommit: (v: number) => void; min?: number; max?: number; step?: number; title?: string }) {
  return (
    <label className="qv-audio-row" title={title}>
      <span>{label}</span>
      <TypedNumberInput label={label} value={value} onCommit={onCommit} min={min} max={max} step={step} format={(v) => v.toFixed(3)} />
    </label>
  );
}

type SourceHandle = 'slip' | 'trimStart' | 'trimEnd';

/**
 * The clip edit of dragging the source selection by `ds` source seconds from where it was:
 * its body slips the source under the clip, its edges trim the clip's start or end.
 */
export function sourceDragEdit(handle: SourceHandle, before: AudioMixerInput, ds: number): ClipEdit | null {
  const span = timelineSpan(before, before.durationSecs);
  if (!span) return null;
  if (handle === 'slip') return { kind: 'slip', sourceStartSec: span.start + before.offsetSec + ds };
  if (handle === 'trimStart') return { kind: 'trimStart', timeSec: span.start + ds };
  return { kind: 'trimEnd', timeSec: span.end + ds };
}

function SourceWave({ input, span, seekAt, onSeek }: { input: AudioMixerInput; span: { start: number; end: number }; seekAt: number | null; onSeek: (sec: number) => void }) {
  const [wave, setWave] = useState<AudioWaveform | null>(() => (input.path ? waveforms.peek(input.path) : null));
  const box = useRef<HTMLDivElement>(null);
  const drag = useRef<ClipDrag<SourceHandle> | null>(null);
  const scrub = useRef(false);
  useEffect(() => {
    if (!input.path) return;
    let live = true;
    waveforms.getWanted(input.path, () => live).then((w) => live && setWave(w), () => {});
    return () => {
      live = false;
    };
  }, [input.path]);
  const length = input.durationSecs ?? wave?.durationSecs ?? 0;
  if (!wave || !(length > 0)) return null;
  const points = waveformPoints(wave, 0, length);
  const d = points.map(([lo, hi], k) => `M${k} ${(50 - hi * 50).toFixed(1)}V${(50 - lo * 50).toFixed(1)}`).join('');
  const fromSec = span.start + input.offsetSec;
  const toSec = Math.min(span.end, length - input.offsetSec) + input.offsetSec;
  const from = (fromSec / length) * points.length;
  const to = (toSec / length) * points.length;
  const apply = (handle: SourceHandle, before: AudioMixerInput, ds: number) => {
    const edit = sourceDragEdit(handle, before, ds);
    if (edit) editAudioClip(input.id, edit);
  };
  const down = (handle: SourceHandle) => (e: ReactPointerEvent) => {
    drag.current = beginClipDrag(e, handle, input);
  };
  const move = (e: ReactPointerEvent) => {
    const dx = dragTravel(drag.current, e.clientX);
    if (dx !== null) apply(drag.current!.handle, drag.current!.before, (dx / Math.max(1, box.current?.clientWidth ?? 1)) * length);
  };
  const seekTo = (clientX: number) => {
    const r = box.current?.getBoundingClientRect();
    onSeek(seekTimeAt(clientX, r?.left ?? 0, r?.width ?? 1, length));
  };
  const up = (e: ReactPointerEvent) => {
    const g = drag.current;
    drag.current = null;
    // A click on the selection that did not drag it seeks there.
    if (g && g.handle === 'slip' && !g.moved) seekTo(e.clientX);
  };
  const selection: SourceSelection = { from: fromSec, to: toSec };
  const at = seekAt ?? fromSec;
  const seekKey = (e: React.KeyboardEvent) => {
    const next = seekByKey(e.key, e.shiftKey, at, selection, length);
    if (next === null) return;
    e.preventDefault();
    onSeek(next);
  };
  const cancel = (e: React.KeyboardEvent) => {
    const g = drag.current;
    if (e.key !== 'Escape' || !g) return;
    drag.current = null;
    if (g.moved) apply(g.handle, g.before, 0);
  };
  const handle = (kind: SourceHandle, label: string, style: CSSProperties, className: string) => (
    <div role="slider" tabIndex={0} aria-label={label} aria-valuenow={kind === 'trimEnd' ? toSec : fromSec} className={className} style={style} onPointerDown={down(kind)} onPointerMove={move} onPointerUp={up} onKeyDown={cancel} />
  );
  const pct = (sec: number) => `${(Math.min(Math.max(sec / length, 0), 1) * 100).toFixed(4)}%`;
  return (
    <div ref={box} className="qv-audio-source-box">
      <div
        className="qv-audio-source-seek"
        aria-label="Seek in waveform"
        onPointerDown={(e) => {
          scrub.current = true;
          (e.target as Element).setPointerCapture?.(e.pointerId);
          seekTo(e.clientX);
        }}
        onPointerMove={(e) => scrub.current && seekTo(e.clientX)}
        onPointerUp={() => {
          scrub.current = false;
        }}
      />
      <svg className="qv-audio-source-wave" role="img" aria-label="Edit audio source selection" viewBox={`0 0 ${points.length} 100`} preserveAspectRatio="none">
        <rect x={from} width={Math.max(0, to - from)} y={0} height={100} className="qv-audio-source-span" />
        <path d={d} />
      </svg>
      {handle('slip', 'Move source selection', { left: pct(fromSec), width: `calc(${pct(toSec)} - ${pct(fromSec)})` }, 'qv-audio-source-body')}
      {handle('trimStart', 'Trim source start', { left: pct(fromSec) }, 'qv-audio-source-edge')}
      {handle('trimEnd', 'Trim source end', { left: pct(toSec) }, 'qv-audio-source-edge')}
      <div
        role="slider"
        tabIndex={0}
        aria-label="Seek in source"
        aria-valuemin={0}
        aria-valuemax={length}
        aria-valuenow={at}
        aria-valuetext={`${at.toFixed(3)} s`}
        className="qv-audio-source-cursor"
        style={{ left: pct(at) }}
        onKeyDown={seekKey}
      />
    </div>
  );
}

export function AudioSourceEditor({ input }: { input: AudioMixerInput }) {
  const name = inputName(input);
  const time = useAnimationStore((s) => s.timeline.currentTime);
  const duration = useAnimationStore((s) => s.project?.duration ?? 0);
  const [previewing, setPreviewing] = useState(false);
  const [loop, setLoop] = useState(false);
  const [seekAt, setSeekAt] = useState<number | null>(null);
  const preview = useRef<{ el: HTMLAudioElement; path: string; envelope: ReturnType<typeof playbackEnvelope>; source: PlaybackSource } | null>(null);
  const span = timelineSpan(input, input.durationSecs);
  // What a running preview reads as it plays: the selection and the loop switch of now.
  const playing = useRef<{ selection: SourceSelection; loop: boolean }>({ selection: { from: 0, to: 0 }, loop });
  // Raised by every start and stop: a start whose source or playback answers after a later
  // start or a stop (the editor closed) gives its source back instead of playing.
  const attempt = useRef(0);
  const stopPreview = () => {
    attempt.current += 1;
    const p = preview.current;
    preview.current = null;
    if (p) {
      p.el.pause();
      playbackSources.release(p.path, p.envelope, p.source);
    }
    setPreviewing(false);
  };
  useEffect(() => () => stopPreview(), []);
  if (!span) return null;
  const o = input.offsetSec;
  const end = Number.isFinite(span.end) ? span.end : duration;
  const selection: SourceSelection = { from: span.start + o, to: (Number.isFinite(span.end) ? span.end : Infinity) + o };
  playing.current = { selection, loop };
  const seek = (sec: number) => {
    setSeekAt(sec);
    const p = preview.current;
    if (p) p.el.currentTime = previewStart(sec, playing.current.selection);
  };
  // The preview plays the selection only: at its end it starts over or stops.
  const follow = (el: HTMLAudioElement, ended: boolean) => {
    const { selection: now, loop: again } = playing.current;
    const step = ended ? (again ? 'loop' : 'stop') : previewStep(el.currentTime, now, again);
    if (step === 'loop') {
      el.currentTime = now.from;
      if (ended) void el.play().catch(() => {});
    } else if (step === 'stop') {
      stopPreview();
    }
    setSeekAt(el.currentTime);
  };
  const startPreview = async () => {
    const envelope = playbackEnvelope(input);
    const mine = ++attempt.current;
    let el: HTMLAudioElement | null = null;
    try {
      const source = await playbackSources.acquire(input.path!, envelope);
      if (mine !== attempt.current) {
        playbackSources.release(input.path!, envelope, source);
        return;
      }
      el = new Audio(source.url);
      const own = el;
      el.currentTime = previewStart(seekAt, selection);
      el.ontimeupdate = () => preview.current?.el === own && follow(own, false);
      el.onended = () => preview.current?.el === own && follow(own, true);
      preview.current = { el, path: input.path!, envelope, source };
      await el.play();
      if (preview.current?.el !== own) {
        own.pause();
        return;
      }
      setPreviewing(true);
    } catch (error) {
      // A preview that did not start gives its prepared source back at once: a later attempt
      // must not leave this one holding the lease and the in-memory file.
      const superseded = mine !== attempt.current;
      if (el && preview.current?.el === el) stopPreview();
      if (!superseded) reportError('Could not preview audio source', error instanceof Error ? error.message : String(error), error);
    }
  };
  return (
    <section className="qv-audio-source-editor" aria-label="Audio source editor">
      <h3>{name}</h3>
      <SourceWave input={input} span={{ start: span.start, end }} seekAt={seekAt} onSeek={seek} />
      <div className="qv-audio-buttons">
        <button type="button" onClick={() => (previewing ? stopPreview() : void startPreview())}>
          {previewing ? 'Stop source preview' : 'Preview source'}
        </button>
        <button type="button" aria-pressed={loop} title={loop ? 'Disable preview loop' : 'Loop source preview'} onClick={() => setLoop(!loop)}>
          Loop selection
        </button>
      </div>
      <fieldset>
        <legend>Source</legend>
        <NumberRow label="Source Start" value={span.start + o} onCommit={(v) => editAudioClip(input.id, { kind: 'trimStart', timeSec: v - o })} />
        <NumberRow label="Source End" value={end + o} onCommit={(v) => editAudioClip(input.id, { kind: 'trimEnd', timeSec: v - o })} />
        <NumberRow label="Duration" value={end - span.start} onCommit={(v) => editAudioClip(input.id, { kind: 'trimEnd', timeSec: span.start + v })} />
      </fieldset>
      <fieldset>
        <legend>Timeline</legend>
        <NumberRow label="Timeline Start" value={span.start} onCommit={(v) => editAudioClip(input.id, { kind: 'move', startSec: v })} />
        <div className="qv-audio-buttons">
          <button type="button" onClick={() => editAudioClip(input.id, { kind: 'move', startSec: time })}>
            Start at playhead
          </button>
          <button type="button" onClick={() => editAudioClip(input.id, { kind: 'trimEnd', timeSec: duration })}>
            Use remaining time
          </button>
        </div>
      </fieldset>
      <NumberRow label="Level" value={input.gain * 100} max={100} step={1} onCommit={(v) => editAudioClip(input.id, { kind: 'gain', gain: v / 100 })} />
      <NumberRow label="Fade In" value={input.fadeInSec ?? 0} onCommit={(v) => editAudioClip(input.id, { kind: 'fadeIn', sec: v })} />
      <NumberRow label="Fade Out" value={input.fadeOutSec ?? 0} onCommit={(v) => editAudioClip(input.id, { kind: 'fadeOut', sec: v })} />
      <button type="button" onClick={() => removeAudioInput(input.id)}>
        Remove audio clip
      </button>
    </section>
  );
}
