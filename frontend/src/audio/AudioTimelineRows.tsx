// The audio rows of the timeline: one row per file input with its clip, waveform, handles
// and the playhead. A clip is selected by a click, moved by dragging its body, trimmed and
// faded by its handles (a dragged edge snaps to the playhead, the timeline's ends and the
// edges of other clips and regions, with a cue line at the snap); Left and Right nudge a focused handle by a frame, Escape cancels a
// drag. The context menu duplicates, splits, mutes or removes the input.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { keepKeysInPopup, usePopupEscape } from '../shell/popupKeys';
import { reportError } from '../shell/notify';
import { useAnimationStore } from '../timeline/animationStore';
import { timeToX, viewOf, type View } from '../timeline/geometry';
import { duplicateAudioClip, editAudioClip, isKnownMissingAudioFailure, removeAudioInput, splitAudioClip, waveforms } from './audioRuntime';
import { inputName, isFileInput, timelineSpan, type AudioMixerInput, type AudioSourceRecord, type ClipEdit } from './audioSource';
import { AudioSourceEditor } from './AudioSourceEditor';
import { audioSnapTargets, snapEdges } from './audioSnap';
import { beginClipDrag, dragTravel, type ClipDrag } from './clipDrag';
import { waveformPoints, type AudioWaveform } from './waveforms';

type Handle = 'move' | 'trimStart' | 'trimEnd' | 'fadeIn' | 'fadeOut';

function useWaveform(path: string | undefined): AudioWaveform | null {
  const [wave, setWave] = useState<AudioWaveform | null>(() => (path ? waveforms.peek(path) : null));
  useEffect(() => {
    if (!path) return;
    let live = true;
    waveforms.getWanted(path, () => live).then(
      (w) => live && setWave(w),
      (error: unknown) => {
        // One entry per file: every clip of it (and every redraw of the rows) asks again. A file
        // the project audio already shows as missing has told the user so.
        if (live && String((error as Error)?.message) !== 'Audio source changed' && !isKnownMissingAudioFailure(error))
          reportError('Could not load audio waveform', error instanceof Error ? error.message : String(error), error, { dedupKey: `audio-waveform::${path}` });
      },
    );
    return () => {
      live = false;
    };
  }, [path]);
  return wave;
}

function Waveform({ input, view, span }: { input: AudioMixerInput; view: View; span: { start: number; end: number } }) {
  const wave = useWaveform(input.path);
  if (!wave) return null;
  const from = Math.max(span.start, view.start);
  const to = Math.min(span.end, view.start + view.visible);
  if (!(to > from)) return null;
  const points = waveformPoints(wave, from + input.offsetSec, to + input.offsetSec);
  const x0 = timeToX(from, view);
  const x1 = timeToX(to, view);
  const w = Math.max(1, x1 - x0);
  const d = points.map(([lo, hi], k) => {
    const x = (k / Math.max(1, points.length - 1)) * w;
    return `M${x.toFixed(1)} ${(50 - hi * 50).toFixed(1)}V${(50 - lo * 50).toFixed(1)}`;
  });
  return (
    <svg className="qv-audio-wave" data-points={points.length} style={{ left: x0, width: w }} viewBox={`0 0 ${w} 100`} preserveAspectRatio="none" aria-hidden="true">
      <path d={d.join('')} />
    </svg>
  );
}

/** The times a handle moves when dragged: the clip's edges, or the fade's corner. */
function movingEdges(handle: Handle, base: AudioMixerInput, s: { start: number; end: number }): number[] {
  if (handle === 'trimStart') return [s.start];
  if (handle === 'trimEnd') return [s.end];
  if (handle === 'fadeIn') return [s.start + (base.fadeInSec ?? 0)];
  if (handle === 'fadeOut') return [s.end - (base.fadeOutSec ?? 0)];
  return Number.isFinite(s.end) ? [s.start, s.end] : [s.start];
}

function ClipRow({ input, inputs, view, duration, fps, onCue }: { input: AudioMixerInput; inputs: AudioMixerInput[]; view: View; duration: number; fps: number; onCue: (t: number | null) => void }) {
  const name = inputName(input);
  const selected = useAnimationStore((s) => s.selectedTimelineAudioInputId === input.id);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  usePopupEscape(menu !== null, useCallback(() => setMenu(null), []));
  const drag = useRef<ClipDrag<Handle> | null>(null);
  const span = timelineSpan(input, input.durationSecs);
  if (!span) return null;
  const end = Math.min(span.end, Math.max(duration, span.start));
  const left = timeToX(span.start, view);
  const right = timeToX(end, view);
  const perPx = view.visible / Math.max(1, view.width - 32);

  const apply = (handle: Handle, base: AudioMixerInput, dt: number) => {
    const s = timelineSpan(base, base.durationSecs)!;
    const edits: Record<Handle, ClipEdit> = {
      move: { kind: 'move', startSec: s.start + dt },
      trimStart: { kind: 'trimStart', timeSec: s.start + dt },
      trimEnd: { kind: 'trimEnd', timeSec: s.end + dt },
      fadeIn: { kind: 'fadeIn', sec: (base.fadeInSec ?? 0) + dt },
      fadeOut: { kind: 'fadeOut', sec: (base.fadeOutSec ?? 0) - dt },
    };
    editAudioClip(input.id, edits[handle]);
  };
  const down = (handle: Handle) => (e: ReactPointerEvent) => {
    useAnimationStore.setState({ selectedTimelineAudioInputId: input.id });
    drag.current = beginClipDrag(e, handle, input);
  };
  const move = (e: ReactPointerEvent) => {
    const d = drag.current;
    const dx = dragTravel(d, e.clientX);
    if (!d || dx === null) return;
    const dt = dx * perPx;
    const s = useAnimationStore.getState();
    const regionEdges = (s.project?.presetInstances ?? []).flatMap((r) => [r.startTime, r.endTime]);
    const targets = audioSnapTargets(inputs, input.id, s.timeline.currentTime, duration, regionEdges);
    const span0 = timelineSpan(d.before, d.before.durationSecs)!;
    const snap = snapEdges(
      movingEdges(d.handle, d.before, span0).map((t) => t + dt),
      targets,
      view,
    );
    onCue(snap.cue);
    apply(d.handle, d.before, dt + snap.shift);
  };
  const up = () => {
    drag.current = null;
    onCue(null);
  };
  const key = (handle: Handle) => (e: React.KeyboardEvent) => {
    if (e.key === 'Escape' && drag.current) {
      const d = drag.current;
      drag.current = null;
      onCue(null);
      if (d.moved) apply(d.handle, d.before, 0);
      return;
    }
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    apply(handle, input, (e.key === 'ArrowLeft' ? -1 : 1) / (fps > 0 ? fps : 30));
  };
  const handleProps = (handle: Handle, label: string) => ({
    role: 'slider',
    tabIndex: 0,
    'aria-label': label,
    onPointerDown: down(handle),
    onPointerMove: move,
    onPointerUp: up,
    onKeyDown: key(handle),
  });
  const fadeInX = timeToX(span.start + (input.fadeInSec ?? 0), view);
  const fadeOutX = timeToX(span.end - (input.fadeOutSec ?? 0), view);
  return (
    <div className="qv-audio-track" role="group" aria-label={`${name} audio track`}>
      <button type="button" className="qv-audio-track-label" aria-label={`Edit ${name}`} onClick={() => useAnimationStore.setState({ selectedTimelineAudioInputId: input.id })}>
        {name}
      </button>
      <div className="qv-audio-lane">
        <div
          className={`qv-audio-clip${selected ? ' is-selected' : ''}${input.muted ? ' is-muted' : ''}`}
          aria-label="Edit audio clip"
          aria-selected={selected}
          style={{ left, width: Math.max(2, right - left) }}
          onContextMenu={(e) => {
            e.preventDefault();
            useAnimationStore.setState({ selectedTimelineAudioInputId: input.id });
            setMenu({ x: e.clientX, y: e.clientY });
          }}
        >
          <div className="qv-audio-clip-body" {...handleProps('move', `Move ${name} audio clip`)} />
          <div className="qv-audio-handle is-start" {...handleProps('trimStart', `Trim start of ${name}`)} />
          <div className="qv-audio-handle is-end" {...handleProps('trimEnd', `Trim end of ${name}`)} />
          <div className="qv-audio-fade is-in" style={{ left: fadeInX - left }} {...handleProps('fadeIn', `Fade in of ${name}`)} />
          <div className="qv-audio-fade is-out" style={{ left: fadeOutX - left }} {...handleProps('fadeOut', `Fade out of ${name}`)} />
        </div>
        <Waveform input={input} view={view} span={{ start: span.start, end }} />
      </div>
      {menu && (
        <ul
          role="menu"
          className="qv-audio-menu qv-audio-context"
          // Kept inside the window: opened near its bottom or right edge, the menu opens upwards or leftwards.
          style={{ left: Math.max(0, Math.min(menu.x, window.innerWidth - 200)), top: Math.max(0, Math.min(menu.y, window.innerHeight - 130)) }}
          onMouseLeave={() => setMenu(null)}
          onKeyDown={(e) => keepKeysInPopup(e)}
        >
          {(
            [
              ['Duplicate', () => duplicateAudioClip(input.id)],
              ['Split at playhead', () => splitAudioClip()],
              [input.muted ? 'Unmute' : 'Mute', () => editAudioClip(input.id, { kind: 'muted', muted: !input.muted })],
              ['Remove audio input', () => removeAudioInput(input.id)],
            ] as const
          ).map(([label, run]) => (
            <li key={label} role="menuitem" tabIndex={0} onClick={() => (setMenu(null), run())}>
              {label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function AudioTimelineRows() {
  const source = useAnimationStore((s) => s.audioSource as AudioSourceRecord | null);
  const duration = useAnimationStore((s) => s.project?.duration ?? 0);
  const fps = useAnimationStore((s) => s.project?.frameRate ?? 30);
  const viewport = useAnimationStore((s) => s.timelineViewport);
  const time = useAnimationStore((s) => s.timeline.currentTime);
  const animating = useAnimationStore((s) => s.isAnimationMode && s.project !== null);
  const lane = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  // The rows exist only while a file input does: a mix that held only live inputs gets its
  // lane, to be measured, when its first file is added.
  const shown = animating && (source?.inputs.some(isFileInput) ?? false) && duration > 0;
  useLayoutEffect(() => {
    const el = lane.current;
    if (!el) return;
    const measure = () => setWidth(el.querySelector('.qv-audio-lane')?.clientWidth ?? el.clientWidth);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [shown]);
  const selectedId = useAnimationStore((s) => s.selectedTimelineAudioInputId);
  const files = source?.inputs.filter(isFileInput) ?? [];
  const selected = files.find((i) => i.id === selectedId) ?? null;
  const [cue, setCue] = useState<number | null>(null);
  if (!shown) return null;
  const view = viewOf(duration, viewport.zoom, viewport.scrollSec, width);
  return (
    <div ref={lane} className="qv-audio-rows" role="region" aria-label="Audio timeline tracks">
      {files.map((i) => (
        <ClipRow key={i.id} input={i} inputs={files} view={view} duration={duration} fps={fps} onCue={setCue} />
      ))}
      {cue !== null && <div className="qv-audio-snap" data-time={cue} style={{ left: timeToX(cue, view) }} aria-hidden="true" />}
      {selected && <AudioSourceEditor key={selected.id} input={selected} />}
      <div className="qv-audio-playhead" style={{ left: timeToX(time, view) }} aria-hidden="true" />
    </div>
  );
}
