// The audio source editor of the selected clip: its whole source as a waveform with the
// playing span, the span in source and timeline time, level and fades, a preview of the clip
// and its removal.
import { useEffect, useRef, useState } from 'react';
import { reportError } from '../shell/notify';
import { useAnimationStore } from '../timeline/animationStore';
import { editAudioClip, playbackSources, removeAudioInput, waveforms } from './audioRuntime';
import { inputName, playbackEnvelope, timelineSpan, type AudioMixerInput } from './audioSource';
import { waveformPoints, type AudioWaveform } from './waveforms';

export function NumberRow({ label, value, onCommit, min = 0, max, step = 0.01, title }: { label: string; value: number; onCommit: (v: number) => void; min?: number; max?: number; step?: number; title?: string }) {
  const [text, setText] = useState(value.toFixed(3));
  useEffect(() => setText(value.toFixed(3)), [value]);
  const commit = () => {
    const v = Number(text);
    if (Number.isFinite(v)) onCommit(v);
    else setText(value.toFixed(3));
  };
  return (
    <label className="qv-audio-row" title={title}>
      <span>{label}</span>
      <input type="number" aria-label={label} min={min} max={max} step={step} value={text} onChange={(e) => setText(e.target.value)} onBlur={commit} onKeyDown={(e) => e.key === 'Enter' && commit()} />
    </label>
  );
}

function SourceWave({ input, span }: { input: AudioMixerInput; span: { start: number; end: number } }) {
  const [wave, setWave] = useState<AudioWaveform | null>(() => (input.path ? waveforms.peek(input.path) : null));
  useEffect(() => {
    if (!input.path) return;
    let live = true;
    waveforms.get(input.path).then((w) => live && setWave(w), () => {});
    return () => {
      live = false;
    };
  }, [input.path]);
  const length = input.durationSecs ?? wave?.durationSecs ?? 0;
  if (!wave || !(length > 0)) return null;
  const points = waveformPoints(wave, 0, length);
  const d = points.map(([lo, hi], k) => `M${k} ${(50 - hi * 50).toFixed(1)}V${(50 - lo * 50).toFixed(1)}`).join('');
  const from = ((span.start + input.offsetSec) / length) * points.length;
  const to = ((Math.min(span.end, length - input.offsetSec) + input.offsetSec) / length) * points.length;
  return (
    <svg className="qv-audio-source-wave" role="img" aria-label="Edit audio source selection" viewBox={`0 0 ${points.length} 100`} preserveAspectRatio="none">
      <rect x={from} width={Math.max(0, to - from)} y={0} height={100} className="qv-audio-source-span" />
      <path d={d} />
    </svg>
  );
}

export function AudioSourceEditor({ input }: { input: AudioMixerInput }) {
  const name = inputName(input);
  const time = useAnimationStore((s) => s.timeline.currentTime);
  const duration = useAnimationStore((s) => s.project?.duration ?? 0);
  const [previewing, setPreviewing] = useState(false);
  const [loop, setLoop] = useState(false);
  const preview = useRef<{ el: HTMLAudioElement; path: string; envelope: ReturnType<typeof playbackEnvelope> } | null>(null);
  const span = timelineSpan(input, input.durationSecs);
  const stopPreview = () => {
    const p = preview.current;
    preview.current = null;
    if (p) {
      p.el.pause();
      playbackSources.release(p.path, p.envelope);
    }
    setPreviewing(false);
  };
  useEffect(() => () => stopPreview(), []);
  if (!span) return null;
  const o = input.offsetSec;
  const end = Number.isFinite(span.end) ? span.end : duration;
  const startPreview = async () => {
    const envelope = playbackEnvelope(input);
    try {
      const source = await playbackSources.acquire(input.path!, envelope);
      const el = new Audio(source.url);
      el.loop = loop;
      el.currentTime = span.start + o;
      el.onended = stopPreview;
      preview.current = { el, path: input.path!, envelope };
      await el.play();
      setPreviewing(true);
    } catch (error) {
      reportError('Could not preview audio source', error instanceof Error ? error.message : String(error), error);
    }
  };
  return (
    <section className="qv-audio-source-editor" aria-label="Audio source editor">
      <h3>{name}</h3>
      <SourceWave input={input} span={{ start: span.start, end }} />
      <div className="qv-audio-buttons">
        <button type="button" onClick={() => (previewing ? stopPreview() : void startPreview())}>
          {previewing ? 'Stop source preview' : 'Preview source'}
        </button>
        <button type="button" aria-pressed={loop} onClick={() => setLoop(!loop)}>
          {loop ? 'Disable preview loop' : 'Loop source preview'}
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
