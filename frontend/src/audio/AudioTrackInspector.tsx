// The "Audio Track" inspector: the inputs of the mix with their levels, mutes and options,
// adding inputs, the status, beat analysis, the output volume and the mix timing.
import { useCallback, useRef, useState, useSyncExternalStore } from 'react';
import { invoke } from '../bridge';
import { reportError } from '../shell/notify';
import { useDialogStore } from '../stores/dialogStore';
import { useAnimationStore } from '../timeline/animationStore';
import { TapTempo } from './drivers/tapTempo';
import { tapAudioTime } from './drivers/tapTime';
import { liveAudioSession } from './live/install';
import { LiveAudioVisualizer } from './live/LiveAudioVisualizer';
import {
  addLiveInput,
  attachDocumentVideoAudio,
  attachLayerAudio,
  attachSelectedLayerAudio,
  detachAudio,
  editAudioClip,
  pickAudioFiles,
  pickVideoAudio,
  removeAudioInput,
  setBeatSettings,
  setMixTiming,
  setMixVolume,
  setMusicCategory,
  useAudioRuntime,
  useLiveCaptureStatus,
  type LiveCaptureStatus,
} from './audioRuntime';
import { inputName, MAX_AUDIO_INPUTS, MUSIC_CATEGORIES, timelineSpan, type AudioMixerInput, type AudioSourceRecord, type BeatSettings } from './audioSource';
import { TypedNumberInput } from '../components/inputs/TypedNumberInput';
import { NumberRow } from './AudioSourceEditor';
import { baseVideoHasAudio, selectedLayerWithAudio, videoLayersWithAudio } from './layerAudio';
import { useLayerStackStore } from '../stores/layerStackStore';
import './audio.css';

const STATUS_LABELS: Record<string, string> = { ready: 'Ready', analyzing: 'Analyzing', missing: 'Missing', error: 'Error', monitoring: 'Monitoring', idle: 'Idle' };

function InputRow({ input }: { input: AudioMixerInput }) {
  const name = inputName(input);
  const [menu, setMenu] = useState(false);
  return (
    <li className="qv-audio-input">
      <span className="qv-audio-input-name" title={name} onDoubleClick={() => editAudioClip(input.id, { kind: 'gain', gain: 1 })}>
        {name}
      </span>
      <input
        type="range"
        min={0}
        max={100}
        step={1}
        value={Math.round(input.gain * 100)}
        aria-label={`${name} level`}
        data-tour-id="audio-input-level"
        title={`${name}: adjust this input’s contribution to playback, recording, and beat analysis. 100% keeps its original level. Double-click the name or slider to reset.`}
        onChange={(e) => editAudioClip(input.id, { kind: 'gain', gain: Number(e.target.value) / 100 })}
        onDoubleClick={() => editAudioClip(input.id, { kind: 'gain', gain: 1 })}
      />
      <button
        type="button"
        aria-label={`Mute ${name}`}
        aria-pressed={input.muted}
        title={input.muted ? 'Restore this input to the mix at its saved level.' : 'Silence this input in the mix and beat analysis without removing it or changing its level.'}
        onClick={() => editAudioClip(input.id, { kind: 'muted', muted: !input.muted })}
      >
        {input.muted ? 'Muted' : 'Mute'}
      </button>
      <button type="button" aria-label={`Options for ${name}`} title="Edit this audio clip or remove it from the mix." onClick={() => setMenu(!menu)}>
        ⋯
      </button>
      {menu && (
        <ul role="menu" className="qv-audio-menu">
          <li role="menuitem" tabIndex={0} title="Remove this input from the mix." onClick={() => (setMenu(false), removeAudioInput(input.id))}>
            Remove input
          </li>
        </ul>
      )}
    </li>
  );
}

function MenuEntry({ label, enabled, run }: { label: string; enabled: boolean; run: () => void }) {
  return enabled ? (
    <li role="menuitem" tabIndex={0} onClick={run}>
      {label}
    </li>
  ) : (
    <li role="menuitem" aria-disabled="true">
      {label}
    </li>
  );
}

interface Device {
  id: string;
  name: string;
  isDefault?: boolean;
}

function AddInput({ source }: { source: AudioSourceRecord | null }) {
  const [open, setOpen] = useState(false);
  const [devices, setDevices] = useState<Device[] | null>(null);
  const [layersOpen, setLayersOpen] = useState(false);
  // Each opening of the menu lists the devices anew; an older listing answering later is dropped.
  const listing = useRef(0);
  const items = useLayerStackStore((s) => s.items);
  useLayerStackStore((s) => s.selectedEffectIds);
  const layers = videoLayersWithAudio(items);
  const full = (source?.inputs.length ?? 0) >= MAX_AUDIO_INPUTS;
  const toggle = () => {
    const next = !open;
    setOpen(next);
    setLayersOpen(false);
    const request = ++listing.current;
    if (next) {
      setDevices(null);
      invoke<Device[]>('list_audio_input_devices').then(
        (list) => request === listing.current && setDevices(Array.isArray(list) ? list : []),
        (error: unknown) => {
          if (request !== listing.current) return;
          setDevices([]);
          reportError('Could not list audio inputs', error instanceof Error ? error.message : String(error), error);
        },
      );
    }
  };
  const choose = (run: () => unknown) => {
    setOpen(false);
    void run();
  };
  return (
    <div className="qv-audio-add">
      <button
        type="button"
        aria-label="Add audio input"
        data-tour-id="audio-add-input"
        disabled={full}
        title={full ? 'All eight input slots are in use. Remove an input to add another.' : 'Add files, video audio, devices, or system audio to the same mix. Up to eight inputs can play and drive analysis together.'}
        onClick={toggle}
      >
        Add input
      </button>
      {open && (
        <ul role="menu" className="qv-audio-menu">
          <li role="menuitem" tabIndex={0} onClick={() => choose(pickAudioFiles)}>
            Audio file…
          </li>
          {devices === null && <li aria-disabled="true">Loading…</li>}
          {devices?.length === 0 && <li aria-disabled="true">No audio sources</li>}
          {devices?.map((d) => (
            <li key={d.id} role="menuitem" tabIndex={0} onClick={() => choose(() => addLiveInput(d.id, d.name))}>
              {d.isDefault ? `${d.name} — default` : d.name}
            </li>
          ))}
          <MenuEntry label="Add base video audio" enabled={baseVideoHasAudio()} run={() => choose(attachDocumentVideoAudio)} />
          <MenuEntry label="Add video audio" enabled run={() => choose(pickVideoAudio)} />
          <MenuEntry label="Add selected layer audio" enabled={selectedLayerWithAudio() !== null} run={() => choose(attachSelectedLayerAudio)} />
          <li role="menuitem" tabIndex={0} aria-haspopup="menu" aria-expanded={layersOpen} onClick={() => setLayersOpen(!layersOpen)}>
            Add layer audio…
          </li>
          {layersOpen && (
            <li role="none">
              <ul role="menu" aria-label="Add layer audio" className="qv-audio-submenu">
                {layers.length === 0 && <li aria-disabled="true">No video layers</li>}
                {layers.map((l) => (
                  <li key={l.id} role="menuitem" tabIndex={0} onClick={() => choose(() => attachLayerAudio(l.id))}>
                    {l.name || 'Video'}
                  </li>
                ))}
              </ul>
            </li>
          )}
          {source && (
            <li role="menuitem" tabIndex={0} onClick={() => choose(detachAudio)}>
              Remove audio
            </li>
          )}
        </ul>
      )}
    </div>
  );
}

interface LiveTempo {
  bpm: number;
  confidence: number;
  locked: boolean;
}

/**
 * The tempo of the live frames while `active` (a live source being monitored), or null. Rounded
 * as it is shown, so that a frame re-renders the panel only when the readout changes.
 */
function useLiveTempo(active: boolean): LiveTempo | null {
  const subscribe = useCallback((changed: () => void) => (active ? liveAudioSession()?.subscribe(() => changed()) : undefined) ?? (() => {}), [active]);
  const snapshot = useSyncExternalStore(subscribe, () => {
    const t = active ? liveAudioSession()?.latest?.tempo : null;
    return t && t.bpm > 0 && Number.isFinite(t.bpm) ? JSON.stringify([Math.round(t.bpm * 10) / 10, Math.round((t.confidence || 0) * 100) / 100, t.locked === true]) : null;
  });
  if (!snapshot) return null;
  const [bpm, confidence, locked] = JSON.parse(snapshot) as [number, number, boolean];
  return { bpm, confidence, locked };
}

/**
 * The status the panel shows. A mix of live inputs only carries the live session's state as its
 * own; a mix of files and live inputs shows its file's trouble or analysis first, else the live
 * capture while it runs (or fails), else its file's readiness.
 */
export function shownStatus(source: AudioSourceRecord, liveStatus: LiveCaptureStatus): AudioSourceRecord['status'] {
  const live = source.inputs.some((i) => i.kind === 'live');
  if (!live || !source.inputs.some((i) => i.kind !== 'live')) return source.status;
  if (source.status === 'missing' || source.status === 'error') return source.status;
  if (liveStatus === 'error') return 'error';
  if (source.status === 'analyzing') return 'analyzing';
  return liveStatus === 'monitoring' ? 'monitoring' : source.status;
}

function detection(source: AudioSourceRecord, status: AudioSourceRecord['status'], confidence: number | null, live: LiveTempo | null): string {
  if (source.beatSettings.tempoMode === 'manual') return 'Manual';
  if (status === 'analyzing') return 'Analyzing';
  if (status === 'missing') return 'Missing source';
  if (status === 'error') return 'Analysis failed';
  if (source.kind === 'live') return status !== 'monitoring' ? 'Idle' : live?.locked ? 'Locked' : 'Acquiring';
  return confidence !== null && confidence > 0 ? 'Detected' : 'No stable beat';
}

function BeatAnalysis({ source, status }: { source: AudioSourceRecord; status: AudioSourceRecord['status'] }) {
  const analysis = useAudioRuntime((s) => s.analysis);
  const taps = useRef(new TapTempo());
  const [tapCount, setTapCount] = useState(0);
  const b = source.beatSettings;
  // A monitored live source shows the tempo of its live analysis.
  const live = useLiveTempo(source.kind === 'live' && status === 'monitoring');
  const tempo = live ?? analysis?.tempo ?? null;
  // The master tempo: the manual BPM, else the detected one. Without either there is none to
  // show, and the settings' BPM only seeds a switch to Manual.
  const shownBpm = b.tempoMode === 'manual' ? b.bpm : tempo?.bpm ?? null;
  const bpm = shownBpm ?? b.bpm;
  /**
   * The settings that switch the master tempo to Manual at `next` BPM. Leaving Auto keeps the
   * detected beat where it was: the analysed phase comes along (reduced to the new beat
   * interval, on which every detected beat still lies), so the drivers' beats stay on the music.
   */
  const manualAt = (next: number): Partial<BeatSettings> => {
    const phase = b.tempoMode === 'auto' && !live ? analysis?.tempo?.phaseSecs : undefined;
    if (typeof phase !== 'number' || !Number.isFinite(phase)) return { tempoMode: 'manual', bpm: next };
    const interval = 60 / Math.min(300, Math.max(40, next));
    return { tempoMode: 'manual', bpm: next, phaseSecs: Math.round((((phase % interval) + interval) % interval) * 10000) / 10000 };
  };
  const tap = () => {
    const result = taps.current.tap(tapAudioTime());
    setTapCount(taps.current.count);
    if (result) setBeatSettings({ tempoMode: 'manual', bpm: result.bpm, phaseSecs: result.phaseSecs });
  };
  const genreLabel = source.genre ? `Auto (${source.genre})` : 'Auto (metadata)';
  return (
    <section className="qv-audio-section" aria-label="Beat analysis">
      <h3>Beat analysis</h3>
      <label title="Guides beat detection for this style of music. Auto uses the file’s genre tag when available; otherwise it uses a general profile.">
        Genre
        <select aria-label="Genre" value={source.musicCategory} onChange={(e) => setMusicCategory(e.target.value)}>
          {MUSIC_CATEGORIES.map((c) => (
            <option key={c.value} value={c.value}>
              {c.value === 'auto' ? genreLabel : c.label}
            </option>
          ))}
        </select>
      </label>
      <label title="Auto follows the detected beat. Manual uses your BPM for all audio drivers that follow the master tempo.">
        Tempo
        <select aria-label="Tempo" data-tour-id="audio-tempo" value={b.tempoMode} onChange={(e) => setBeatSettings(e.target.value === 'manual' ? manualAt(bpm) : { tempoMode: 'auto', bpm })}>
          <option value="auto">Auto</option>
          <option value="manual">Manual</option>
        </select>
      </label>
      {b.tempoMode === 'manual' && (
        <label>
          Adjust
          <TypedNumberInput label="BPM" min={40} max={300} step={0.1} value={b.bpm} format={String} onCommit={(v) => setBeatSettings({ bpm: v })} />
        </label>
      )}
      <div className="qv-audio-buttons">
        <button type="button" title="Tap at least three times in rhythm to set and align the master beat. This switches Tempo to Manual." onClick={tap}>
          {tapCount > 0 && tapCount < 3 ? `Tap (${tapCount}/3)` : 'Tap tempo'}
        </button>
        <button
          type="button"
          title="Halve the current BPM and switch to Manual. Use this when the detector counts two beats for each musical beat. Minimum: 40 BPM."
          onClick={() => setBeatSettings(manualAt(Math.max(40, bpm / 2)))}
        >
          Half tempo
        </button>
        <button
          type="button"
          title="Double the current BPM and switch to Manual. Use this when the detector counts every other musical beat. Maximum: 300 BPM."
          onClick={() => setBeatSettings(manualAt(Math.min(300, bpm * 2)))}
        >
          Double tempo
        </button>
      </div>
      <div className="qv-audio-row">
        <span>Tempo</span>
        <output aria-label="Detected tempo">{shownBpm === null ? '—' : `${Math.round(shownBpm * 10) / 10} BPM`}</output>
      </div>
      <div className="qv-audio-row">
        <span>Confidence</span>
        <output aria-label="Confidence">{tempo ? `${Math.round(tempo.confidence * 100)}%` : '—'}</output>
      </div>
      <div className="qv-audio-row" title="Shows whether the beat is still being found, locked to the input, or set manually. Idle means live capture is not running.">
        <span>Detection</span>
        <output aria-label="Detection">{detection(source, status, tempo?.confidence ?? null, live)}</output>
      </div>
      <label title="Keep the last stable beat running for this many seconds after the input falls silent. Increase it to bridge longer breaks.">
        Hold through silence
        <TypedNumberInput label="Hold through silence" min={0} max={12} step={0.05} value={b.holdSecs} format={String} onCommit={(v) => setBeatSettings({ holdSecs: v })} />
      </label>
      <label title="Set the minimum time a new BPM must stay consistent before replacing the settled tempo. Longer waits reduce jumps but respond more slowly.">
        Confirm tempo change
        <TypedNumberInput label="Confirm tempo change" min={0} max={6} step={0.05} value={b.changeConfirmSecs} format={String} onCommit={(v) => setBeatSettings({ changeConfirmSecs: v })} />
      </label>
    </section>
  );
}

function MixTiming({ source }: { source: AudioSourceRecord }) {
  const duration = useAnimationStore((s) => s.project?.duration ?? 0);
  const span = source.durationSecs === undefined ? null : timelineSpan(source, source.durationSecs);
  const reason = source.kind === 'live' ? 'Live mix' : source.durationSecs === undefined ? 'Waiting for duration' : !span || span.start >= duration ? 'Track is outside the timeline' : null;
  if (reason || !span)
    return (
      <p className="qv-audio-hint" title="Timing controls become available when the file duration is known and the mix overlaps the project timeline.">
        {reason}
      </p>
    );
  return (
    <div className="qv-audio-timing">
      <NumberRow
        label="Start"
        title="Move the whole file mix to this position on the project timeline, keeping its source start and duration."
        value={span.start}
        onCommit={(sec) => setMixTiming({ kind: 'start', sec })}
      />
      <NumberRow
        label="Source start"
        title="Choose the point in the combined file mix to begin playing, while keeping its start position on the project timeline."
        value={span.start + source.offsetSec}
        onCommit={(sec) => setMixTiming({ kind: 'sourceStart', sec })}
      />
      <NumberRow
        label="Duration"
        title="Set how long the file mix plays on the timeline by moving its end."
        value={Math.min(span.end, duration) - span.start}
        onCommit={(sec) => setMixTiming({ kind: 'duration', sec })}
      />
    </div>
  );
}

export function AudioTrackInspector() {
  const open = useDialogStore((s) => s.audioPanelOpen);
  const source = useAnimationStore((s) => s.audioSource as AudioSourceRecord | null);
  const liveStatus = useLiveCaptureStatus((s) => s.status);
  if (!open) return null;
  const status = source ? shownStatus(source, liveStatus) : 'idle';
  return (
    <aside className="qv-pane qv-audio-inspector" aria-label="Audio Track" data-tour-id="audio-panel">
      <header className="qv-audio-head">
        <h2>Audio Track</h2>
        <button type="button" aria-label="Close audio track inspector" onClick={() => useDialogStore.getState().closeInspector('audioPanelOpen')}>
          ×
        </button>
      </header>
      <section className="qv-audio-section" aria-label="Inputs" data-tour-id="audio-input-menu">
        <h3>Inputs</h3>
        <ul className="qv-audio-inputs">{source?.inputs.map((i) => <InputRow key={i.id} input={i} />)}</ul>
        <AddInput source={source} />
      </section>
      {source?.inputs.some((i) => i.kind === 'live') && <LiveAudioVisualizer />}
      {source && (
        <>
          <div className="qv-audio-row" title="Shows whether audio is ready, still being analyzed, missing, or unable to load.">
            <span>Status</span>
            <output aria-label="Audio status">{STATUS_LABELS[status] ?? status}</output>
          </div>
          <BeatAnalysis source={source} status={status} />
          <section className="qv-audio-section" aria-label="Output">
            <h3>Output</h3>
            <label title="Set playback and export loudness for the file mix. This does not change the signal used for beat analysis.">
              Volume
              <input type="range" aria-label="Volume" min={0} max={100} step={1} value={Math.round((source.volume ?? 1) * 100)} onChange={(e) => setMixVolume(Number(e.target.value) / 100)} />
            </label>
          </section>
          <section className="qv-audio-section" aria-label="Mix timing">
            <h3>Mix timing</h3>
            <MixTiming source={source} />
          </section>
        </>
      )}
    </aside>
  );
}
