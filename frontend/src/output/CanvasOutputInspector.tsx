// The "Canvas Output" inspector of the right dock: the output window and its editor-canvas
// switch, the virtual camera with its setup texts and install button, and the output overlay
// selector of the window's diagnostics.
import { Alert, Button, Select, Switch, Tooltip } from 'antd';
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { BusySwitch } from '../components/BusySwitch';
import { MODE_EVENT, isDiagnosticsMode, type DiagnosticsMode } from '../realtimeOutput/diagnostics';
import { errorText } from '../shell/commandErrors';
import { useNativeEvent } from '../shell/listeners';
import { reportWarning } from '../shell/notify';
import { useDialogStore } from '../stores/dialogStore';
import { useImageStore } from '../stores/imageStore';
import { useTimelineStore } from '../stores/timelineStore';
import { canvasOutput } from './canvasOutput';
import { useCanvasOutputStatus } from './previewRules';
import { virtualCamera, type VirtualCameraStatus } from './virtualCamera';
import './canvasOutput.css';

export const CAMERA_POLL_MS = 1000;
const CAMERA_TOOLTIP =
  'Send the composition to the quorvane camera in Zoom, OBS, or another video app. Starting opens the output window.';
const OVERLAY_OPTIONS = [
  { value: 'off', label: 'Off' },
  { value: 'fps', label: 'FPS' },
  { value: 'detailed', label: 'Detailed' },
];

function OutputSection({ live }: { live: boolean }) {
  const status = useCanvasOutputStatus();
  const hidden = useImageStore((s) => s.editorPreviewHidden);
  const busy = status === 'opening' || status === 'closing';
  const change = (on: boolean) =>
    canvasOutput.setEnabled(on).catch((error: unknown) => reportWarning("Couldn't change canvas output window", errorText(error)));
  return (
    <section className="qv-output-section" aria-label="Output">
      <h3>Output</h3>
      <label className="qv-output-row" data-tour-id="output-window">
        <span>Output window</span>
        {/* Busy, not disabled, while the window opens or closes, so that the keyboard focus stays
            on it; a press meanwhile is ignored. */}
        <BusySwitch
          size="small"
          aria-label="Output window"
          checked={status === 'open' || status === 'opening'}
          busy={busy}
          disabled={!live}
          onChange={(on) => void change(on)}
        />
      </label>
      {live && (
        <label className="qv-output-row" data-tour-id="output-hide-editor">
          <span>Hide editor canvas</span>
          <Switch
            size="small"
            aria-label="Hide editor canvas"
            checked={hidden}
            onChange={(on) => useImageStore.getState().setEditorPreviewHidden(on)}
          />
        </label>
      )}
    </section>
  );
}

/** The camera status, read at once, every second (one read at a time) and after each action. */
function useCameraStatus(): [VirtualCameraStatus | null, () => Promise<void>] {
  const [status, setStatus] = useState<VirtualCameraStatus | null>(null);
  const reading = useRef<Promise<void> | null>(null);
  const live = useRef(true);
  const read = useCallback(() => {
    if (reading.current) return reading.current;
    const run = virtualCamera
      .status()
      .then((s) => {
        if (live.current && s && typeof s === 'object') setStatus(s);
      })
      .catch(() => {})
      .finally(() => (reading.current = null));
    reading.current = run;
    return run;
  }, []);
  // The status after an action: a read in flight may have started before the action ended,
  // so a new read follows it.
  const readAgain = useCallback(async () => {
    await reading.current;
    await read();
  }, [read]);
  useEffect(() => {
    live.current = true;
    void read();
    const timer = setInterval(() => void read(), CAMERA_POLL_MS);
    return () => {
      live.current = false;
      clearInterval(timer);
    };
  }, [read]);
  return [status, readAgain];
}

function cameraNotes(s: VirtualCameraStatus | null): string[] {
  if (!s) return [];
  const notes: string[] = [];
  if (s.installation === 'unsupported') notes.push('Camera output is unavailable on this system.');
  else if (!s.bundled) notes.push('Reinstall quorvane to set up camera output.');
  if (s.setupMessage) notes.push(s.setupMessage);
  if (s.installation === 'installing') notes.push('Installing camera…');
  if (s.installation === 'needsApproval') {
    notes.push('Enable quorvane in System Settings → General → Login Items & Extensions → Camera Extensions.');
  }
  if (s.installation === 'needsRestart') notes.push('Restart your computer to finish setting up the camera.');
  return notes;
}

function CameraSection({ live, playing }: { live: boolean; playing: boolean }) {
  const [status, read] = useCameraStatus();
  const [acting, setActing] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const act = async (action: () => Promise<void>) => {
    setActing(true);
    setActionError(null);
    try {
      await action();
    } catch (error) {
      setActionError(errorText(error));
    } finally {
      setActing(false);
      await read();
    }
  };
  const running = status?.running === true;
  const installation = status?.installation;
  const switchDisabled =
    !status ||
    installation === 'unsupported' ||
    (!running && (!live || !status.bundled || installation !== 'installed'));
  const installed = installation === 'installed';
  const installDisabled =
    acting ||
    !status?.bundled ||
    running ||
    installation === 'installing' ||
    installation === 'needsApproval' ||
    installation === 'unsupported' ||
    installation === 'needsRestart';
  const error = actionError ?? (status?.error || null);
  return (
    <section className="qv-output-section" aria-label="Virtual camera">
      <h3>Virtual camera</h3>
      <Tooltip title={CAMERA_TOOLTIP}>
        <label className="qv-output-row" data-tour-id="output-virtual-camera">
          <span>Camera output</span>
          <BusySwitch
            size="small"
            aria-label="Camera output"
            checked={running}
            busy={acting}
            disabled={switchDisabled}
            onChange={(on) => void act(() => (on ? virtualCamera.start(playing) : virtualCamera.stop()))}
          />
        </label>
      </Tooltip>
      <p className="qv-output-note">1920 × 1080 · 30 fps · Video only</p>
      <p className="qv-output-note">Select quorvane as the camera in your video app. Choose audio there separately.</p>
      {cameraNotes(status).map((note) => (
        <p key={note} className="qv-output-note">
          {note}
        </p>
      ))}
      {error && <Alert type="error" showIcon title={error} />}
      <Button size="small" disabled={installDisabled} onClick={() => void act(() => virtualCamera.install(installed))}>
        {installed ? 'Uninstall camera' : 'Install camera'}
      </Button>
    </section>
  );
}

function DiagnosticsSection({ live }: { live: boolean }) {
  const [mode, setMode] = useState<DiagnosticsMode | null>(null);
  const [changing, setChanging] = useState(false);
  // Events heard since mount: an answer that left the native side before the latest event
  // (the first read, or a change's own answer) would show an older mode.
  const heard = useRef(0);
  const mounted = useRef(true);
  // The mode may be changed elsewhere (another editor page, automation): its event keeps the
  // selector on the mode in force.
  useNativeEvent<unknown>(MODE_EVENT, (e) => {
    if (!isDiagnosticsMode(e.payload)) return;
    heard.current += 1;
    setMode(e.payload);
  });
  const read = useCallback(() => {
    const seen = heard.current;
    return invoke<unknown>('get_output_diagnostics_mode')
      .then((m) => {
        if (mounted.current && heard.current === seen && isDiagnosticsMode(m)) setMode(m);
      })
      .catch((error: unknown) => reportWarning("Couldn't read output diagnostics", errorText(error)));
  }, []);
  useEffect(() => {
    mounted.current = true;
    void read();
    return () => {
      mounted.current = false;
    };
  }, [read]);
  const change = (next: DiagnosticsMode) => {
    setChanging(true);
    const seen = heard.current;
    invoke('set_output_diagnostics_mode', { mode: next })
      .then(() => {
        if (mounted.current && heard.current === seen) setMode(next);
      })
      .catch((error: unknown) => {
        reportWarning("Couldn't change output diagnostics", errorText(error));
        // A change that failed to tell the windows may still have been stored.
        return read();
      })
      .finally(() => mounted.current && setChanging(false));
  };
  return (
    <section className="qv-output-section" aria-label="Diagnostics">
      <h3>Diagnostics</h3>
      <label className="qv-output-row" data-tour-id="output-overlay">
        <span>Output overlay</span>
        <Select
          size="small"
          aria-label="Output overlay"
          className="qv-output-overlay"
          value={mode ?? undefined}
          disabled={mode === null || changing}
          options={OVERLAY_OPTIONS}
          onChange={change}
        />
      </label>
      {!live && (
        <Button size="small" onClick={() => useTimelineStore.getState().setPreviewMode('realtime')}>
          Switch to Live
        </Button>
      )}
    </section>
  );
}

export function CanvasOutputInspector() {
  const open = useDialogStore((s) => s.canvasOutputPanelOpen);
  const live = useTimelineStore((s) => s.previewMode === 'realtime');
  const playing = useTimelineStore((s) => s.timeline.isPlaying === true);
  if (!open) return null;
  return (
    <aside className="qv-pane qv-canvas-output" aria-label="Canvas output inspector">
      <header className="qv-output-head">
        <h2>Canvas Output</h2>
        <button
          type="button"
          aria-label="Close canvas output inspector"
          onClick={() => useDialogStore.getState().closeInspector('canvasOutputPanelOpen')}
        >
          ×
        </button>
      </header>
      <OutputSection live={live} />
      <CameraSection live={live} playing={playing} />
      <DiagnosticsSection live={live} />
    </aside>
  );
}
