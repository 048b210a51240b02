// The Smart Select panel: output and subject, Auto or Pin selection with its pins, the matte
// controls, generation through the local model with cancel, and the stale badge.
import { useEffect, useState } from 'react';
import { create } from 'zustand';
import { invoke } from '../../../bridge';
import { paramsOf } from '../../../canvas/overlays/gizmoDefinitions';
import { SAM_CANCELLED, matteResult, nextSmartSelectRequestId, prepareAndPredict, smartSelectFailureText, smartSelectKeys } from '../../../canvas/overlays/selectionTools';
import { renderBelowPng, upstreamHash, useSourceMomentText } from '../../../ai/renderBelow';
import { withoutHistory } from '../../../history/historyStore';
import { errorText } from '../../../shell/commandErrors';
import { notify } from '../../../shell/notify';
import { useActivityStore } from '../../../stores/activityStore';
import { useImageStore } from '../../../stores/imageStore';
import { useLayerStackStore } from '../../../stores/layerStackStore';
import { PositionPad, Section, SectionDivider } from '../../inputs';
import { RowsPanel, withValues } from '../CataloguePanel';
import type { ConditionEnv } from '../conditions';
import type { EffectPanelProps } from '../definitionTypes';
import { locate, updateEffect } from '../layerEdits';
import { getPanelDefinition } from '../panelDefinitions';
import type { Params } from '../paths';
import {
  MAX_PINS,
  addPin,
  chooseSubject,
  generateButton,
  hasResult,
  isStale,
  matteCacheKey,
  modelIdOf,
  movePin,
  pinCoalesceKey,
  pinsOf,
  readStatus,
  removePin,
  selectionModeOf,
  shownSubject,
  statusWarning,
  switchSelection,
  withoutResult,
  type ModelStatus,
} from './selectModel';
import './select.css';

// ---- generation ----

interface RunsState {
  running: Record<string, number>;
}
export const useSmartSelectRuns = create<RunsState>(() => ({ running: {} }));

// Runs whose Cancel was pressed. The host stops only a request it is running: a Cancel that comes
// while the layers below are still being rendered, or before the host has the request, finds
// nothing to stop there. Such a run stops here instead, before its next call, and its answer is
// not written.
const cancelledRuns = new Set<number>();
const stopIfCancelled = (requestId: number) => {
  if (cancelledRuns.has(requestId)) throw new Error(`${SAM_CANCELLED}request cancelled`);
};

/** The identity of what the layer reads: the source image and the layers below it. */
export const upstreamHashOf = (layerId: string) => upstreamHash(layerId);

/** How the panel reads its source image; tests replace it. */
export const smartSelectIo = { renderBelowPng: async (layerId: string) => (await renderBelowPng(layerId)).imageB64 };

// Writes a run's answer into the layer as it is now. `patch` answers null when the layer's
// selection (mode, model or pins) changed while the run was out: its answer is of a selection
// that is gone, and writing it would put back a result the change had cleared. A matte is an
// undo step of its own, so that undo and redo keep it; a preparation alone only notes what the
// native side holds and records nothing.
function writeLayer(layerId: string, requestId: number, patch: (p: Params) => { parameters: Params; matte: boolean } | null): void {
  stopIfCancelled(requestId);
  const at = locate(useLayerStackStore.getState().items, layerId);
  const next = at ? patch(paramsOf(at.item)) : null;
  if (!next) return;
  if (next.matte) updateEffect(layerId, { parameters: next.parameters }, 'Generated smart selection');
  else withoutHistory(() => updateEffect(layerId, { parameters: next.parameters }));
}

/** Generates the layer's matte (Auto) or prepares and predicts its pins (Pin). */
export async function generateSmartSelect(layerId: string): Promise<void> {
  const at = locate(useLayerStackStore.getState().items, layerId);
  if (!at || useSmartSelectRuns.getState().running[layerId]) return;
  const p = paramsOf(at.item);
  const pin = selectionModeOf(p) === 'sam';
  const activity = useActivityStore.getState();
  const requestId = nextSmartSelectRequestId();
  useSmartSelectRuns.setState((s) => ({ running: { ...s.running, [layerId]: requestId } }));
  activity.setActivity(pin ? 'Preparing Pin selection...' : 'Generating smart selection...');
  try {
    if (!useImageStore.getState().originalImageData) throw new Error('No source image loaded.');
    const upstreamHash = await upstreamHashOf(layerId);
    const modelId = modelIdOf(p);
    const cacheKey = matteCacheKey(upstreamHash, p);
    const sameSelection = (now: Params) => matteCacheKey(upstreamHash, now) === cacheKey;
    // A preparation holds for the image and the Pin model alone, whatever the pins are now.
    const samePreparation = (now: Params) => selectionModeOf(now) === 'sam' && modelIdOf(now) === modelId;
    if (!pin) {
      const imageB64 = await smartSelectIo.renderBelowPng(layerId);
      stopIfCancelled(requestId);
      const answer = (await invoke('smart_mask_generate', { request: { modelId, imageB64, cacheKey, requestId } })) as Record<string, unknown>;
      writeLayer(layerId, requestId, (now) =>
        sameSelection(now) ? { parameters: { ...now, ...matteResult(answer), lastCacheKey: answer.cacheKey ?? cacheKey, lastUpstreamHash: upstreamHash }, matte: true } : null,
      );
      return;
    }
    const prompts = pinsOf(p).map((x) => ({ id: x.id, op: 'add', x: x.x, y: x.y }));
    const prepared = (await smartSelectKeys(upstreamHash, modelId, prompts)).prepared;
    const deps = {
      renderBelowPng: () => smartSelectIo.renderBelowPng(layerId),
      invoke: async (name: string, args: Record<string, unknown>) => {
        stopIfCancelled(requestId);
        return invoke(name, args);
      },
      requestId: () => requestId,
    };
    if (prompts.length === 0) {
      const imageB64 = await deps.renderBelowPng();
      await deps.invoke('smart_mask_sam_prepare', { request: { modelId, imageB64, cacheKey: prepared, requestId } });
      writeLayer(layerId, requestId, (now) => (samePreparation(now) ? { parameters: { ...now, samPreparedCacheKey: prepared, lastUpstreamHash: upstreamHash }, matte: false } : null));
      return;
    }
    const stored = typeof p.samPreparedCacheKey === 'string' ? p.samPreparedCacheKey : null;
    const { answer, preparedKey } = await prepareAndPredict(deps, modelId, { prepared, asset: cacheKey }, prompts, stored);
    writeLayer(layerId, requestId, (now) =>
      sameSelection(now)
        ? { parameters: { ...now, ...matteResult(answer), samPreparedCacheKey: preparedKey, lastCacheKey: answer.cacheKey ?? cacheKey, lastUpstreamHash: upstreamHash }, matte: true }
        : samePreparation(now)
          ? { parameters: { ...now, samPreparedCacheKey: preparedKey }, matte: false }
          : null,
    );
  } catch (error) {
    const text = smartSelectFailureText(errorText(error));
    if (text) notify('error', text);
  } finally {
    cancelledRuns.delete(requestId);
    useSmartSelectRuns.setState((s) => {
      const running = { ...s.running };
      delete running[layerId];
      return { running };
    });
    useActivityStore.getState().clearActivity();
  }
}

export function cancelSmartSelect(layerId: string): void {
  const requestId = useSmartSelectRuns.getState().running[layerId];
  if (requestId) cancelledRuns.add(requestId);
  if (requestId) invoke('cancel_smart_mask_request', { requestId }).catch(() => {});
}

// ---- the panel ----

async function askStatus(name: string): Promise<ModelStatus> {
  try {
    return readStatus(await invoke(name, {}));
  } catch (err) {
    return readStatus(null, errorText(err));
  }
}

export function SmartSelectPanel(props: EffectPanelProps) {
  const p = props.parameters;
  const [status, setStatus] = useState<{ all: ModelStatus | null; sam: ModelStatus | null }>({ all: null, sam: null });
  const [currentKey, setCurrentKey] = useState<string | null>(null);
  const running = useSmartSelectRuns((s) => s.running[props.itemId] !== undefined);
  const hasSource = useImageStore((s) => s.originalImageData !== null);
  const items = useLayerStackStore((s) => s.items);
  const imagePath = useImageStore((s) => s.imagePath);
  const moment = useSourceMomentText();
  useEffect(() => {
    let live = true;
    void Promise.all([askStatus('smart_mask_status'), askStatus('smart_mask_sam_status')]).then(([all, sam]) => live && setStatus({ all, sam }));
    return () => {
      live = false;
    };
  }, []);
  const keyInputs = JSON.stringify([modelIdOf(p), selectionModeOf(p), pinsOf(p)]);
  useEffect(() => {
    let live = true;
    void upstreamHashOf(props.itemId).then((hash) => live && setCurrentKey(matteCacheKey(hash, p)));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [props.itemId, items, imagePath, keyInputs, moment]);

  const mode = selectionModeOf(p);
  const modeStatus = mode === 'sam' ? status.sam : status.all;
  const warning = statusWarning(modeStatus);
  const button = generateButton(p, { hasSource, running, status: modeStatus });
  const pins = pinsOf(p);
  const env: ConditionEnv = { type: 'smart_mask', params: p, defaults: getPanelDefinition('smart_mask')?.defaultParameters() ?? {}, names: { outputMode: p.mode ?? 'cutout' } };
  const ro = props.readOnly;
  // Subject, Selection and the auto-regenerate switch write by their own rules.
  const write = (values: Record<string, unknown>, label?: string, key?: string | null) => {
    if (typeof values.polarity === 'string') props.onUpdate(chooseSubject(p, values.polarity));
    else if (typeof values.regionMode === 'string') {
      if (values.regionMode !== mode) props.onUpdate(switchSelection(p, values.regionMode));
    } else if ('autoRegenerate' in values) {
      const next = { ...p };
      if (values.autoRegenerate === true) next.autoRegenerate = true;
      else delete next.autoRegenerate;
      props.onUpdate(next);
    } else props.onUpdate(withValues(p, values), label, key ?? undefined);
  };
  const pinsSection = (
    <Section title="Pins">
      {pins.length === 0 && <div className="qv-panel-note">No pins yet.</div>}
      {pins.map((pin, i) => (
        <div key={String(pin.id ?? i)} className="qv-select-region">
          <div className="qv-select-region-head">
            <span>{`Pin ${i + 1}`}</span>
            <button type="button" aria-label={`Remove Smart Select pin ${i + 1}`} disabled={ro} onClick={() => props.onUpdate(removePin(p, i), `Removed Smart Select pin ${i + 1}`)}>
              ×
            </button>
          </div>
          <PositionPad
            label="Position"
            disabled={ro}
            x={{ label: 'X', value: Number(pin.x ?? 0.5), min: 0, max: 1, step: 0.005, precision: 3, onChange: (v) => props.onUpdate(movePin(p, i, 'x', v), undefined, pinCoalesceKey(props.itemId, i, 'x')) }}
            y={{ label: 'Y', value: Number(pin.y ?? 0.5), min: 0, max: 1, step: 0.005, precision: 3, onChange: (v) => props.onUpdate(movePin(p, i, 'y', v), undefined, pinCoalesceKey(props.itemId, i, 'y')) }}
            // A pad move changes both axes in one write (two writes of the same pins would keep only the last axis).
            onChangeBoth={(x, y) => props.onUpdate(movePin(movePin(p, i, 'x', x), i, 'y', y), undefined, pinCoalesceKey(props.itemId, i, 'x'))}
          />
        </div>
      ))}
      <div className="qv-button-row">
        <button type="button" disabled={ro || pins.length >= MAX_PINS} onClick={() => props.onUpdate(addPin(p), 'Added Smart Select pin')}>
          {pins.length >= MAX_PINS ? 'Max 32 pins' : 'Add pin'}
        </button>
        <button type="button" disabled={ro || pins.length === 0} onClick={() => props.onUpdate(withoutResult({ ...p, samPrompts: [] }))}>
          Clear all
        </button>
      </div>
    </Section>
  );
  const stale = isStale(p, currentKey);
  const generateSection = (
    <>
      <SectionDivider title="Generate" />
      <div className="qv-button-row qv-select-badges">
        <button type="button" disabled={ro || button.disabled} title={button.tooltip} onClick={() => void generateSmartSelect(props.itemId)}>
          {button.label}
        </button>
        {running && (
          <button type="button" onClick={() => cancelSmartSelect(props.itemId)}>
            Cancel
          </button>
        )}
        {hasResult(p) && <span className="qv-badge">{`${String(p.assetWidth ?? 0)}×${String(p.assetHeight ?? 0)}`}</span>}
        {stale && <span className="qv-badge qv-badge-warn">STALE</span>}
      </div>
      {stale && <div className="qv-panel-note">Upstream or selection changed since the last generation. Click Regenerate to refresh.</div>}
      <SectionDivider title="Auto-regenerate" />
    </>
  );
  return (
    <>
      {warning && (
        <div className="qv-panel-note qv-warning" role="alert">
          {warning}
        </div>
      )}
      <RowsPanel
        itemId={props.itemId}
        panels={['SmartMaskPanel']}
        env={env}
        params={{ ...p, polarity: shownSubject(p), regionMode: mode, autoRegenerate: p.autoRegenerate === true }}
        readOnly={ro}
        write={write}
        onUnitChange={props.onUnitChange}
        skip={(r) => r.path.startsWith('samPrompts.')}
        after={(r) => (r.path === 'regionMode' && mode === 'sam' ? pinsSection : r.path === 'cleanupRadiusPx' ? generateSection : null)}
      />
    </>
  );
}
