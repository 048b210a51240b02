// "Export Still Image": format and quality, the save dialog, a fresh full-size render written
// by `export_image`, progress while it renders and writes, and the result as a notification
// with "Reveal file". A failure stays in the dialog with its text.
import { captureAnalyticsSnapshot, recordExportCompleted, recordStillExportFailed } from '../analytics/analyticsClient';
import { Alert, Button, InputNumber, Modal, Progress, Select, Slider } from 'antd';
import { useEffect, useRef, useState } from 'react';
import { invoke } from '../bridge';
import { computeOutputSize } from '../canvas/renderClient';
import { saveFileDialog } from '../documents/fileDialogs';
import { errorText } from '../shell/commandErrors';
import { setExportRunningCheck } from '../shell/commandsShell';
import { setExportRunning, useExportRunningStore } from '../effects/availability';
import { createLogger } from '../shell/logger';
import { notifyWithActions, reportWarning } from '../shell/notify';
import { useActivityStore } from '../stores/activityStore';
import { useDialogStore } from '../stores/dialogStore';
import { useImageStore } from '../stores/imageStore';
import { useLayerStackStore } from '../stores/layerStackStore';
import { useSettingsStore } from '../stores/settingsStore';
import { installStillBenchHandle } from './stillBenchHandle';
import {
  exportStillImage,
  initialStillChoice,
  stillDefaultPath,
  stillExtension,
  stillFormatLabel,
  stillPathWithExtension,
  stillQualityOf,
  STILL_FORMATS,
  usesQuality,
  type StillFormat,
} from './stillExport';
import { dialogKeyScope, NO_SLIDER_TIP } from '../shell/dialogKeys';

const log = createLogger('quorvane::ui::export');

type Stage = 'configure' | 'rendering' | 'writing';

// The editor's commands and edits ask the shared busy flag while an export runs.
setExportRunningCheck(() => useExportRunningStore.getState().running);
installStillBenchHandle();

const running = () => useExportRunningStore.getState().running;

async function reveal(path: string): Promise<void> {
  try {
    await invoke('reveal_recent_file', { path });
  } catch (err) {
    reportWarning("Couldn't reveal exported file", `${path}: ${errorText(err)}`);
  }
}

function outputSize(): { width: number; height: number } | null {
  const source = useImageStore.getState().originalDimensions;
  if (!source) return null;
  return computeOutputSize(useLayerStackStore.getState().items, source, 1).capped;
}

function ExportProgress({ stage }: { stage: Exclude<Stage, 'configure'> }) {
  const renderPercent = useActivityStore((s) => s.progressPercent);
  const percent = stage === 'writing' ? 90 : Math.round((renderPercent ?? 0) * 0.8);
  return (
    <div aria-live="polite">
      <Progress percent={percent} status="active" showInfo={false} aria-label="Export progress" />
      <div className="qv-muted">{stage === 'rendering' ? 'Rendering at full size…' : 'Writing file…'}</div>
    </div>
  );
}

export function StillExportDialog() {
  const open = useDialogStore((s) => s.exportDialogOpen && s.exportDialogKind === 'still');
  const [format, setFormat] = useState<StillFormat>('png');
  const [quality, setQuality] = useState(95);
  const [stage, setStage] = useState<Stage>('configure');
  const [error, setError] = useState<string | null>(null);
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  // One export at a time, from the first click on: a second click while the save dialog is
  // up does nothing.
  const starting = useRef(false);

  useEffect(() => {
    if (!open) return;
    const choice = initialStillChoice(useSettingsStore.getState().exportPreferences);
    setFormat(choice.format);
    setQuality(choice.quality);
    setStage('configure');
    setError(null);
    setSize(outputSize());
  }, [open]);

  const busy = stage !== 'configure';
  const close = () => {
    if (!running()) useDialogStore.getState().closeExportDialog();
  };

  const start = async () => {
    if (running() || starting.current) return;
    starting.current = true;
    try {
      await runExport();
    } finally {
      starting.current = false;
    }
  };

  const runExport = async () => {
    setError(null);
    const label = stillFormatLabel(format);
    let path: string | null;
    try {
      path = await saveFileDialog({
        title: 'Export Still Image',
        defaultPath: stillDefaultPath(useSettingsStore.getState().exportPreferences.stillFolder, format),
        filters: [{ name: label, extensions: [stillExtension(format)] }],
      });
    } catch (err) {
      setError(errorText(err));
      return;
    }
    if (!path) return;
    path = stillPathWithExtension(path, format);
    setExportRunning(true);
    useActivityStore.getState().clearRenderProgress();
    setStage('rendering');
    const snapshot = captureAnalyticsSnapshot();
    const startedAt = performance.now();
    let writing = false;
    try {
      const result = await exportStillImage({
        format,
        quality,
        path,
        onWriting: () => {
          writing = true;
          setStage('writing');
        },
      });
      useSettingsStore.getState().recordSuccessfulStillExport(format, usesQuality(format) ? quality : undefined, result.path);
      recordExportCompleted('image', format, (performance.now() - startedAt) / 1000, snapshot);
      log.info('still exported', { format, width: result.width, height: result.height, path: result.path });
      setExportRunning(false);
      useDialogStore.getState().closeExportDialog();
      notifyWithActions({
        title: 'Export complete',
        description: result.path,
        severity: 'success',
        key: 'still-export-complete',
        duration: 8,
        target: 'quorvane::ui::export',
        actions: [{ label: 'Reveal file', primary: true, onClick: () => reveal(result.path) }],
      });
    } catch (err) {
      const text = errorText(err);
      log.warn('still export failed', { format, path, error: text });
      recordStillExportFailed(err, writing);
      setError(text);
      setStage('configure');
    } finally {
      setExportRunning(false);
    }
  };

  return (
    <Modal
      modalRender={dialogKeyScope([], () => !busy && close())}
      title="Export Still Image"
      open={open}
      width={420}
      centered
      destroyOnHidden
      closable={!busy}
      maskClosable={!busy}
      keyboard={!busy}
      onCancel={close}
      footer={[
        <Button key="cancel" onClick={close} disabled={busy}>
          Cancel
        </Button>,
        // Busy, not disabled, while it exports, so that the keyboard focus stays on it (a failed
        // export leaves the dialog open); a press meanwhile is ignored by start().
        <Button key="export" type="primary" loading={busy} aria-busy={busy} onClick={() => void start()}>
          Export
        </Button>,
      ]}
    >
      <div className="qv-still-export" style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
        <label style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
          <span>Format</span>
          <Select
            aria-label="Format"
            value={format}
            disabled={busy}
            onChange={(value: StillFormat) => setFormat(value)}
            options={STILL_FORMATS.map((f) => ({ value: f.value, label: f.label }))}
          />
        </label>
        {usesQuality(format) && (
          <div style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
            <span id="qv-still-quality-label">Quality</span>
            <div style={{ display: 'flex', gap: 12, alignItems: 'center' }}>
              <Slider
                style={{ flex: 1 }}
                min={1}
                max={100}
                value={quality}
                disabled={busy}
                onChange={(v: number) => setQuality(stillQualityOf(v))}
                aria-labelledby="qv-still-quality-label"
                tooltip={NO_SLIDER_TIP}
              />
              <InputNumber
                aria-label="Quality"
                min={1}
                max={100}
                precision={0}
                value={quality}
                disabled={busy}
                onChange={(v) => v !== null && setQuality(stillQualityOf(v))}
              />
            </div>
          </div>
        )}
        {size && (
          <div className="qv-muted">
            Size: {size.width} × {size.height}
          </div>
        )}
        {busy && <ExportProgress stage={stage} />}
        {error && <Alert type="error" showIcon title="Export failed" description={error} />}
      </div>
    </Modal>
  );
}
