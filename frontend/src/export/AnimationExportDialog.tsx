// "Export Animation": format, codec, quality, audio and kept frames with estimates and
// warnings; the export's progress stages; the error state with its re-encode of kept frames.
import { Alert, Button, InputNumber, Modal, Progress, Select, Slider, Switch } from 'antd';
import { useEffect, useMemo, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { newEffectParameters } from '../components/effects/layerEdits';
import { documentParts } from '../documents/documentParts';
import { sourceFileName } from '../documents/sourceName';
import { addEffectLayer } from '../layers/actions';
import { errorText } from '../shell/commandErrors';
import { useNativeEvent } from '../shell/listeners';
import { createLogger } from '../shell/logger';
import { copyText, notify } from '../shell/notify';
import { useDialogStore } from '../stores/dialogStore';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore, type StackItem } from '../stores/layerStackStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useAnimationStore } from '../timeline/animationStore';
import { exportableProjectAudio } from '../audio/audioRuntime';
import { liveDriversNeedBake } from '../audio/drivers/bakeRegion';
import { effectiveDuration, frameCount } from '../timeline/sampling';
import {
  cancelAnimationExport,
  closeAnimationExportDialog,
  discardExportFrames,
  exportItems,
  exportOutputSize,
  onExportProgress,
  onRendererCrashDuringExport,
  resetHiddenAnimationExport,
  retryAnimationEncode,
  startAnimationExport,
  useAnimationExportStore,
} from './animationExport';
import {
  audioOptions,
  clampQuality,
  copiedLog,
  encodingMode,
  errorHeadline,
  estimateOutput,
  evenSize,
  isRunningStage,
  pickAudio,
  pickCodec,
  pickFormat,
  rateText,
  remainingText,
  resolutionWarning,
  sizeText,
  STAGE_LABELS,
  statsLine,
  type AudioChoice,
  type ExportFormat,
  type ExportProgress,
} from './animationExportRules';
import { dialogKeyScope, NO_SLIDER_TIP } from '../shell/dialogKeys';
import './animationExport.css';

const log = createLogger('quorvane::ui::export');

type FfmpegState = 'checking' | 'ok' | 'missing';

function secondsText(v: number): string {
  return Number.isInteger(v) ? String(v) : String(Number(v.toFixed(3)));
}

/** The formats and codecs FFmpeg offers, asked once per opening. */
function useEncoders(open: boolean) {
  const [ffmpeg, setFfmpeg] = useState<FfmpegState>('checking');
  const [formats, setFormats] = useState<string[] | null>(null);
  const [codecs, setCodecs] = useState<Record<string, string[]>>({});
  useEffect(() => {
    if (!open) return;
    let live = true;
    setFfmpeg('checking');
    // The earlier opening's answer is not offered meanwhile: a format chosen from it would be
    // replaced by the saved one when this opening's answer comes.
    setFormats(null);
    invoke<string>('verify_ffmpeg_available')
      .then(() => live && setFfmpeg('ok'))
      .catch((err: unknown) => {
        log.warn('FFmpeg check failed', { error: errorText(err) });
        if (live) setFfmpeg('missing');
      });
    invoke<string[]>('get_supported_export_formats')
      .then(async (list) => {
        const supported = Array.isArray(list) ? list : [];
        const entries = await Promise.all(
          supported.map(async (f) => [f, await invoke<string[]>('get_supported_codecs', { format: f }).catch(() => [])] as const),
        );
        if (!live) return;
        setCodecs(Object.fromEntries(entries.map(([f, c]) => [f, Array.isArray(c) ? c : []])));
        setFormats(supported);
      })
      .catch((err: unknown) => {
        log.warn('get_supported_export_formats failed', { error: errorText(err) });
        if (live) setFormats(['gif']);
      });
    return () => {
      live = false;
    };
  }, [open]);
  return { ffmpeg, formats, codecs };
}

function ProgressView() {
  const liveStage = useAnimationExportStore((s) => s.stage);
  const liveProgress = useAnimationExportStore((s) => s.progress);
  // A closing dialog keeps its content while it fades out: the run it showed stays on screen
  // as it ended, not the reset state of the next opening ("Ready", 0 %, "Starting…").
  const shown = useRef({ stage: liveStage, progress: liveProgress });
  if (isRunningStage(liveStage)) shown.current = { stage: liveStage, progress: liveProgress };
  const { stage, progress } = shown.current;
  const percent = Math.min(100, Math.max(0, Math.round(progress?.percentage ?? 0)));
  return (
    <div className="qv-anim-export-progress" aria-live="polite">
      <div className="qv-anim-export-stage">{STAGE_LABELS[stage]}</div>
      <Progress percent={percent} status="active" aria-label="Export progress" />
      <div className="qv-muted">{statsLine(stage, progress)}</div>
    </div>
  );
}

interface EncodeChoiceProps {
  formats: string[];
  codecs: Record<string, string[]>;
  format: ExportFormat;
  codec: string | null;
  quality: number;
  onFormat: (f: ExportFormat) => void;
  onCodec: (c: string) => void;
  onQuality: (q: number) => void;
}

function EncodeChoices(props: EncodeChoiceProps) {
  const offered = props.codecs[props.format] ?? [];
  return (
    <>
      <label className="qv-anim-export-row">
        <span>Format</span>
        <Select
          aria-label="Format"
          value={props.format}
          onChange={(v) => props.onFormat(v)}
          options={props.formats.map((f) => ({ value: f, label: f.toUpperCase() }))}
        />
      </label>
      {props.format !== 'gif' && offered.length > 0 && (
        <label className="qv-anim-export-row">
          <span>Codec</span>
          <Select
            aria-label="Codec"
            value={props.codec ?? undefined}
            onChange={(v) => props.onCodec(v)}
            options={offered.map((c) => ({ value: c, label: c.toUpperCase() }))}
          />
        </label>
      )}
      <label className="qv-anim-export-row">
        <span>Quality</span>
        <Slider min={1} max={100} step={1} value={props.quality} onChange={(v) => props.onQuality(clampQuality(v))} aria-label="Quality slider" tooltip={NO_SLIDER_TIP} />
        <InputNumber aria-label="Quality" min={1} max={100} step={1} precision={0} value={props.quality} suffix="%" onChange={(v) => v !== null && props.onQuality(clampQuality(v))} />
      </label>
    </>
  );
}

function NoEncoder({ format }: { format: ExportFormat }) {
  return (
    <Alert
      type="warning"
      showIcon
      title="No encoder available"
      description={`${format.toUpperCase()} needs a video encoder that this FFmpeg build does not advertise.`}
    />
  );
}

function ErrorView(props: EncodeChoiceProps & { usable: boolean }) {
  const error = useAnimationExportStore((s) => s.error);
  const [showFull, setShowFull] = useState(false);
  if (!error) return null;
  const recent = error.last_stderr_lines?.filter((l) => l.trim() !== '') ?? [];
  // FFmpeg's blank lines are no log to show: without a line of text there is no box.
  const full = error.full_stderr?.trim() ? error.full_stderr : null;
  const shownLog = showFull && full ? full : recent.join('\n');
  return (
    <div className="qv-anim-export-error">
      <Alert type="error" showIcon title={error.kind === 'encode' ? 'FFmpeg encode failed' : 'Export failed'} description={errorHeadline(error)} />
      <dl className="qv-anim-export-facts">
        {error.exit_code !== null && (
          <>
            <dt>Exit code</dt>
            <dd>{error.exit_code}</dd>
          </>
        )}
        {error.frames_dir && (
          <>
            <dt>Rendered frames kept at</dt>
            <dd className="qv-anim-export-mono" aria-label="Rendered frames folder">{error.frames_dir}</dd>
          </>
        )}
        {error.command && (
          <>
            <dt>FFmpeg command</dt>
            <dd className="qv-anim-export-mono">{error.command}</dd>
          </>
        )}
      </dl>
      {(recent.length > 0 || full) && (
        <div className="qv-anim-export-log">
          <div className="qv-anim-export-log-head">
            <span>Recent stderr</span>
            {full && (
              <Button size="small" type="link" onClick={() => setShowFull(!showFull)}>
                {showFull ? 'Hide full log' : 'Show full log'}
              </Button>
            )}
          </div>
          {shownLog !== '' && <pre className="qv-anim-export-mono">{shownLog}</pre>}
        </div>
      )}
      {error.frames_dir && (
        <>
          <EncodeChoices {...props} />
          {!props.usable && <NoEncoder format={props.format} />}
        </>
      )}
    </div>
  );
}

const CLOSED_STACK: StackItem[] = [];

export function AnimationExportDialog() {
  const open = useDialogStore((s) => s.exportDialogOpen && s.exportDialogKind === 'animation');
  const stage = useAnimationExportStore((s) => s.stage);
  const error = useAnimationExportStore((s) => s.error);
  // A closed dialog shows nothing of the project or the stack: it reads them when opened.
  const project = useAnimationStore((s) => (open ? s.project : null));
  const items = useLayerStackStore((s) => (open ? s.items : CLOSED_STACK));
  const imagePath = useImageStore((s) => (open ? s.imagePath : null));
  const { ffmpeg, formats, codecs } = useEncoders(open);
  const [format, setFormat] = useState<ExportFormat>('mp4');
  const [codec, setCodec] = useState<string | null>(null);
  const [quality, setQuality] = useState(85);
  const [keepFrames, setKeepFrames] = useState(false);
  const [audioChosen, setAudioChosen] = useState<AudioChoice | null>(null);
  const [renderEstimate, setRenderEstimate] = useState<number | null>(null);

  // The footer's buttons change with the stage: the Export button that had the focus gives way
  // to the running export's Cancel (disabled while cancelling), and that one to the buttons of
  // the error state. The focus then fell to the page behind the dialog, where Delete removed the
  // selected layers and Ctrl+Z undid an edit while the export ran: it goes back to the dialog.
  const content = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open) return;
    const dialog = content.current?.closest<HTMLElement>('[role="dialog"]');
    const active = document.activeElement;
    if (!dialog || (active instanceof HTMLElement && dialog.contains(active) && !active.matches(':disabled'))) return;
    dialog.focus({ preventScroll: true });
  }, [open, stage]);

  useNativeEvent<ExportProgress>('animation:progress', ({ payload }) => {
    if (payload) onExportProgress(payload);
  });
  useNativeEvent<{ error?: string }>('quorvane:renderer-crashed', ({ payload }) => onRendererCrashDuringExport(payload));

  // Each opening starts from the saved preferences.
  useEffect(() => {
    if (!open) {
      resetHiddenAnimationExport();
      return;
    }
    const prefs = useSettingsStore.getState().exportPreferences;
    setQuality(clampQuality(prefs.animationQuality));
    setKeepFrames(false);
    setAudioChosen(null);
    setCodec(null);
  }, [open]);

  useEffect(() => {
    if (!formats) return;
    setFormat(pickFormat(formats, useSettingsStore.getState().exportPreferences.animationFormat));
  }, [formats]);

  const offered = useMemo(() => codecs[format] ?? [], [codecs, format]);
  const chosenCodec = format === 'gif' ? null : pickCodec(offered, codec);
  const usable = format === 'gif' || offered.length > 0;

  useEffect(() => {
    if (!open || !project) return;
    let live = true;
    setRenderEstimate(null);
    const timing = { ...project, duration: effectiveDuration(project) };
    invoke<number | null>('estimate_animation_render_time', { project: timing, items: exportItems(items) })
      .then((s) => live && setRenderEstimate(typeof s === 'number' && Number.isFinite(s) ? s : null))
      .catch((err: unknown) => log.warn('estimate_animation_render_time failed', { error: errorText(err) }));
    return () => {
      live = false;
    };
  }, [open, project, items]);

  const running = isRunningStage(stage);
  const video = open ? documentParts().getVideoSource() : null;
  const projectAudio = useAnimationStore((s) => (open && s.audioSource ? exportableProjectAudio() : null));
  const unbakedLiveDrivers = useAnimationStore((s) => open && liveDriversNeedBake(s.project, (s.audioSource as { inputs?: { kind: string }[] } | null)?.inputs));
  const size = open ? exportOutputSize() : null;
  const even = size ? evenSize(size) : null;
  const warning = size ? resolutionWarning(size) : null;
  const fps = project?.frameRate ?? 0;
  const duration = project ? effectiveDuration(project) : 0;
  const estimate = even ? estimateOutput(format, chosenCodec, quality, even, fps, duration) : { mbps: null, megabytes: null };
  const mode = encodingMode(format, chosenCodec, quality);
  const audioList = format === 'gif' ? [] : audioOptions({ videoHasAudio: video?.hasAudio === true, projectAudioName: projectAudio ? projectAudio.filename ?? '' : null });
  const audio = pickAudio(audioList, audioChosen);
  const canExport = ffmpeg === 'ok' && usable && formats !== null && project !== null;

  const choiceProps: EncodeChoiceProps = {
    formats: formats ?? [],
    codecs,
    format,
    codec: chosenCodec,
    quality,
    onFormat: setFormat,
    onCodec: setCodec,
    onQuality: setQuality,
  };

  const addResolutionLayer = (scale: number) => {
    // The button keeps the focus while the dialog plays its closing motion, and a second Enter
    // on it added a second Resolution layer. The closing dialog keeps the content it had when
    // open, so the store says whether it still is.
    if (!useDialogStore.getState().exportDialogOpen) return;
    addEffectLayer({ type: 'resolution', parameters: newEffectParameters('resolution', undefined, { mode: 'percentage', percentage: scale / 100 }) });
    notify('success', `Resolution layer added at ${scale}%`);
    closeAnimationExportDialog();
  };

  const copyLog = async () => {
    if (!error) return;
    const copied = await copyText(copiedLog(error));
    notify(copied ? 'success' : 'warn', copied ? 'Copied to clipboard' : 'Copy failed');
  };

  let footer: React.ReactNode;
  if (running) {
    footer = (
      <Button danger disabled={stage === 'cancelling'} onClick={() => void cancelAnimationExport()}>
        Cancel
      </Button>
    );
  } else if (stage === 'error') {
    footer = (
      <>
        {error?.frames_dir && (
          <>
            <Button type="primary" disabled={!usable} onClick={() => void retryAnimationEncode({ format, codec: chosenCodec, quality })}>
              Retry encode
            </Button>
            <Button danger onClick={() => void discardExportFrames()}>
              Discard frames
            </Button>
          </>
        )}
        <Button onClick={() => void copyLog()}>Copy log</Button>
        <Button onClick={closeAnimationExportDialog}>Close</Button>
      </>
    );
  } else {
    footer = (
      <>
        <Button onClick={closeAnimationExportDialog}>Cancel</Button>
        <Button
          type="primary"
          disabled={!canExport}
          onClick={() => void startAnimationExport({ format, codec: chosenCodec, quality, audio, keepFrames, encoderUsable: usable })}
        >
          Export
        </Button>
      </>
    );
  }

  return (
    <Modal
      modalRender={dialogKeyScope([], () => !running && void cancelAnimationExport())}
      title="Export Animation"
      open={open}
      width={520}
      centered
      destroyOnHidden
      closable={!running}
      maskClosable={!running}
      keyboard={!running}
      onCancel={() => void cancelAnimationExport()}
      footer={footer}
    >
      <div ref={content} className="qv-anim-export" aria-label="Export Animation settings">
        {running && <ProgressView />}
        {stage === 'error' && <ErrorView {...choiceProps} usable={usable} />}
        {stage === 'configure' && (
          <>
            {warning && size && (
              <Alert
                type={warning.level === 'very-large' ? 'error' : 'warning'}
                showIcon
                title="RESOLUTION TOO LARGE"
                description={
                  <>
                    <div>{`Current output is ${size.width} × ${size.height}. This resolution is too large and will make animation export unstable. Add a Resolution layer to downsize before exporting.`}</div>
                    <Button size="small" onClick={() => addResolutionLayer(warning.scale)}>
                      Add Resolution layer
                    </Button>
                  </>
                }
              />
            )}
            {ffmpeg === 'missing' && (
              <Alert
                type="error"
                showIcon
                title="FFmpeg not found"
                description="FFmpeg is required for video export. Install FFmpeg and ensure it's on your system PATH."
              />
            )}
            <EncodeChoices {...choiceProps} />
            {!usable && <NoEncoder format={format} />}
            {audioList.length > 1 && (
              <label className="qv-anim-export-row">
                <span>Audio</span>
                <Select aria-label="Audio" value={audio} onChange={(v) => setAudioChosen(v)} options={audioList} />
              </label>
            )}
            {format !== 'gif' && (
              <label className="qv-anim-export-row">
                <span>Keep frames</span>
                <Switch aria-label="Keep frames" checked={keepFrames} onChange={setKeepFrames} />
              </label>
            )}
            {unbakedLiveDrivers && <div role="note">Live audio drivers export at baseline — record a take to bake.</div>}
            <div className="qv-anim-export-mode" aria-label="Encoding mode">
              <strong>{mode.label}</strong> <span>{mode.value}</span>
              {mode.note && <div className="qv-muted">{mode.note}</div>}
            </div>
            <dl className="qv-anim-export-facts" aria-label="Export facts">
              <dt>Source</dt>
              <dd>{video ? `${video.filename} (${secondsText(video.frameRate)} fps)` : imagePath ? sourceFileName(imagePath) : '—'}</dd>
              <dt>Resolution</dt>
              <dd>{even ? `${even.width} × ${even.height}` : '—'}</dd>
              <dt>Duration</dt>
              <dd>{project ? `${secondsText(duration)}s @ ${secondsText(fps)} fps` : '—'}</dd>
              <dt>Total frames</dt>
              <dd>{project ? frameCount(project) : '—'}</dd>
              <dt>Est. video rate</dt>
              <dd>{rateText(estimate.mbps)}</dd>
              <dt>Est. video size</dt>
              <dd>{sizeText(estimate.megabytes)}</dd>
              <dt>Drop last frame</dt>
              <dd>{project?.dropLastFrame ? 'On' : 'Off'}</dd>
              <dt>Estimated render</dt>
              <dd>{renderEstimate === null ? '—' : remainingText(renderEstimate)}</dd>
            </dl>
          </>
        )}
      </div>
    </Modal>
  );
}
