// The right-hand inspector: the panel of the selected layer framed by its header, bars and
// footer; every control change becomes an edit of the layer stack.
import { memo, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from 'react';
import '../inputs/inputs.css';
import './effects.css';
import { controllableTarget } from '../../config/controllableTargets';
import { createLogger } from '../../shell/logger';
import * as layerActions from '../../layers/actions';
import { displayName } from '../../layers/rows';
import { isMaskKey, mapItem, maskHostId } from '../../layers/model';
import { canMakeBase } from '../../layers/operations';
import { useFullScaleCanvasSize } from '../../stores/canvasSize';
import { useLayerStackStore, type StackItem } from '../../stores/layerStackStore';
import { useTimelineStore } from '../../stores/timelineStore';
import { ParameterScopeContext, type ParameterScope } from '../inputs/parameterScope';
import { SectionScopeContext } from '../inputs/Sections';
import { animationSource } from './animationSource';
import { EffectPanelFooter } from './EffectPanelFooter';
import { mediaResetParameters } from './media/mediaReset';
import { dropRemovedElementTracks } from './listTracks';
import { panelResetParameters } from './resets';
import { keyframeToggleFor } from './keyframeToggle';
import { applyPanelUpdate, updateLayerCompositeFields, itemDisplayName, locate, isEditLocked, newEffectParameters, resetPathsToDefaultOn, selectionMode, switchUnit, updateEffect } from './layerEdits';
import { getPanelDefinition } from './panelDefinitions';
import { panelFor } from './panels';
import { GroupPanel, MaskGroupPanel, PortalPanel } from './group/GroupPanels';
import { resetGroup, updateGroup } from './group/groupEdits';
import { Scene3DPanel } from './scene3d/Scene3DPanel';
import { resetScene, updateScene } from './scene3d/sceneEdits';
import { isRecord, type Params } from './paths';
import type { UnitBasis } from './definitionTypes';
import { fitSmartPresetToTimeline } from '../../library/presets/presetStore';
import { subscribeObservedValue } from '../../audio/drivers/liveObservations';
import { subscribeLaneValues } from '../../audio/live/liveLaneValues';

const log = createLogger('quorvane::ui::parameters');
const correctionLog = createLogger('quorvane::ui::image_correction');

// The layer's name as the layers panel shows it (the sub-effect's label for an unnamed
// umbrella layer), "Effect" when nothing names it.
export function headerName(item: StackItem): string {
  if (item.kind === 'effect' && !(typeof item.name === 'string' && item.name) && !getPanelDefinition(item.type)) return 'Effect';
  return displayName(item) || 'Effect';
}

function sectionScopeOf(item: StackItem): string {
  if (item.kind === 'effect') return item.type ?? 'effect';
  if (item.kind === 'portal') return item.role === 'output' || item.portalRole === 'output' ? 'portal:output' : 'portal:input';
  return item.kind;
}

interface HeaderProps {
  item: StackItem;
  readOnly: boolean;
}

// The header shows the name only: an edit that keeps the name does not draw it again.
const sameHeader = (a: HeaderProps, b: HeaderProps) =>
  a.readOnly === b.readOnly && a.item.id === b.item.id && a.item.kind === b.item.kind && headerName(a.item) === headerName(b.item);

const PanelHeader = memo(function PanelHeader(props: HeaderProps) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const cancelled = useRef(false);
  const name = headerName(props.item);
  const begin = () => {
    if (props.readOnly) return;
    cancelled.current = false;
    setText(name);
    setEditing(true);
  };
  const commit = () => {
    setEditing(false);
    const next = text.trim();
    if (cancelled.current || !next || next === name) return;
    if (props.item.kind === 'effect') updateEffect(props.item.id, { name: next });
    else if (props.item.kind === 'group') updateGroup(props.item.id, { name: next });
    else if (props.item.kind === 'scene3d') updateScene(props.item.id, { name: next });
    else {
      const items = useLayerStackStore.getState().items;
      const at = locate(items, props.item.id);
      if (!at || isEditLocked(at)) return;
      layerActions.applyEdit({ items: mapItem(items, props.item.id, (it) => ({ ...it, name: next })), label: `Renamed ${name} to "${next}"` });
    }
  };
  return (
    <header className="qv-panel-header">
      {editing ? (
        <input
          autoFocus
          aria-label="Layer name"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={commit}
          onKeyDown={(e) => {
            if (e.key === 'Enter') e.currentTarget.blur();
            if (e.key === 'Escape') {
              cancelled.current = true;
              e.currentTarget.blur();
            }
          }}
        />
      ) : (
        <h2
          className="qv-panel-title"
          title="Double-click to rename"
          tabIndex={0}
          onDoubleClick={begin}
          onKeyDown={(e: KeyboardEvent) => (e.key === 'Enter' || e.key === 'F2') && begin()}
        >
          {name}
        </h2>
      )}
      <button type="button" aria-label="Close effect panel" title="Close effect panel" onClick={() => useLayerStackStore.getState().select([])}>
        ×
      </button>
    </header>
  );
}, sameHeader);

const noSubscription = () => () => {};
const subscribeMidiBindings = (onChange: () => void) => (animationSource.subscribeMidiBindings ?? noSubscription)(onChange);
const midiBindingsVersion = () => animationSource.midiBindingsVersion?.() ?? 0;

const subscribePlayhead = (onChange: () => void) =>
  useTimelineStore.subscribe((s, prior) => {
    if (s.timeline.currentTime !== prior.timeline.currentTime) onChange();
  });

// What an animated value follows: the playhead, and the live values live audio gives the
// regions of `regionIds` (from the page's Live lane or a native Live run), which change on a
// paused timeline too.
const samplesOf =
  (regionIds: readonly string[]) =>
  (onChange: () => void): (() => void) => {
    const offs = [subscribePlayhead(onChange), subscribeLaneValues(onChange), ...regionIds.map((id) => subscribeObservedValue(id, onChange))];
    return () => {
      for (const off of offs) off();
    };
  };

/**
 * Shows the track that animates a parameter in the timeline and opens the parameter's
 * animation menu below the control that asked.
 */
function revealParameterTrack(itemId: string, path: string, anchor: HTMLElement): void {
  const s = useTimelineStore.getState();
  const track = s.project?.tracks.find((t) => t.effectId === itemId && t.parameterPath === path);
  if (!track) return;
  s.revealTrack(track.id);
  animationSource.openFunctions?.(itemId, path, anchor);
}

function useScope(item: StackItem | null, targets: string[]): ParameterScope {
  const animationMode = useTimelineStore((s) => s.isAnimationMode);
  // MIDI mappings and learns light the functions buttons up.
  const midiVersion = useSyncExternalStore(subscribeMidiBindings, midiBindingsVersion);
  // Animated values follow every edit of the animation; the controls that show a sampled value
  // follow the playhead themselves (subscribeSamples), so a played frame redraws only those
  // whose value changed.
  const animation = useTimelineStore((s) => (s.isAnimationMode ? s.project : null));
  return useMemo<ParameterScope>(() => {
    const id = item?.id ?? null;
    const sample = (path: string) => {
      for (const t of targets) {
        const s = animationSource.sample(t, path);
        if (s.animated) return s;
      }
      return { animated: false };
    };
    const items = () => useLayerStackStore.getState().items;
    return {
      effectId: id,
      animationMode,
      sample,
      resetPaths: (paths) => {
        if (!id || sample(paths[0] ?? '').animated) return;
        // Layers of one type edited together are reset together.
        const together = targets.includes(id) && selectionMode(items(), targets) === 'multi-same' ? targets : [id];
        resetPathsToDefaultOn(id, together, paths);
      },
      isExternalInputTarget: (path, valueOptions) => Boolean(id && controllableTarget(items(), id, path, null, valueOptions)),
      hasColorChannelTargets: (path) => Boolean(id && controllableTarget(items(), id, `${path}.$red`, null)),
      hasMidiBinding: (path) => Boolean(id && animationSource.hasMidiBinding?.(id, path)),
      isBeingLearnt: (path) => Boolean(id && animationSource.isBeingLearnt?.(id, path)),
      openFunctions: (path, anchor, valueOptions) => {
        if (id) animationSource.openFunctions?.(id, path, anchor, valueOptions);
      },
      revealAnimation: (path, anchor) => {
        const owner = targets.find((t) => animationSource.sample(t, path).animated);
        if (owner) revealParameterTrack(owner, path, anchor);
      },
      subscribeSamples: samplesOf((animation?.presetInstances ?? []).map((r) => r.id)),
    };
  }, [item?.id, animationMode, targets.join('|'), animation, midiVersion]);
}

// The host's actions for the panel and the footer, built anew on every draw.
interface HostActions {
  /** Writes a panel's parameters into the layer the panel shows (`itemId`). */
  update: (itemId: string, parameters: Params, label?: string, coalesceKey?: string) => void;
  unitChange: (field: string, unit: string, basis?: UnitBasis) => void;
  remove: () => void;
  reset?: () => void;
  toggleKeyframes?: () => void;
}

// Lasting functions that call the newest actions, so that memoised rows and the footer keep
// their props while a drag edits one value. A panel's update is bound to the layer it shows:
// an edit that arrives after the selection moved on (a text typed just before) still goes there.
function useLastingActions(itemId: string | null) {
  const current = useRef<HostActions | null>(null);
  const update = useMemo(
    () => (parameters: Params, label?: string, coalesceKey?: string) => {
      if (itemId) current.current?.update(itemId, parameters, label, coalesceKey);
    },
    [itemId],
  );
  const lasting = useMemo(
    () => ({
      unitChange: (field: string, unit: string, basis?: UnitBasis) => current.current?.unitChange(field, unit, basis),
      remove: () => current.current?.remove(),
      reset: () => current.current?.reset?.(),
      toggleKeyframes: () => current.current?.toggleKeyframes?.(),
    }),
    [],
  );
  return { current, lasting, update };
}

export function EffectPanelHost() {
  const items = useLayerStackStore((s) => s.items);
  const selectedIds = useLayerStackStore((s) => s.selectedEffectIds);
  const selectedId = useLayerStackStore((s) => s.selectedEffectId);
  const selection = selectedId ?? selectedIds[0] ?? null;
  const editingMask = selection !== null && isMaskKey(selection);
  const anchorId = selection && editingMask ? maskHostId(selection) : selection;
  const at = anchorId ? locate(items, anchorId) : null;
  const item = at?.item ?? null;
  const ids = selectedIds.length > 0 ? selectedIds : anchorId ? [anchorId] : [];
  const mode = selectionMode(items, ids);
  const scope = useScope(item, ids);
  const animation = useTimelineStore((s) => (s.isAnimationMode ? s.project : null));
  const canvas = useFullScaleCanvasSize();
  const registrationLogged = useRef<string | null>(null);
  const actions = useLastingActions(item?.id ?? null);

  if (!item || !at) {
    return (
      <div className="qv-panel-empty">
        <div className="qv-panel-empty-title">No effect selected</div>
        <div className="qv-panel-empty-text">Click an icon on the left or select a layer</div>
      </div>
    );
  }
  if (editingMask) {
    // The mask group's own panel comes with the group and mask panels.
    return (
      <ParameterScopeContext.Provider value={scope}>
        <SectionScopeContext.Provider value="mask">
          <div className="qv-panel-host" data-layer-id={item.id}>
            <header className="qv-panel-header">
              <h2 className="qv-panel-title">{`${headerName(item)} mask`}</h2>
              <button type="button" aria-label="Close mask panel" title="Close mask panel" onClick={() => useLayerStackStore.getState().select([item.id])}>
                ×
              </button>
            </header>
            <div className="qv-panel-body">
              <MaskGroupPanel host={item} readOnly={isEditLocked(at)} />
            </div>
          </div>
        </SectionScopeContext.Provider>
      </ParameterScopeContext.Provider>
    );
  }
  const locked = isEditLocked(at);
  // The layer whose lock holds this one: itself, else the nearest locked layer it lies in (the
  // layers of a locked base layer's mask are locked with it).
  const lockHolder = at.item.locked === true ? at.item : [...at.ancestors].reverse().find((a) => a.locked === true);
  const mixed = mode === 'multi-mixed';
  const readOnly = locked || mixed;
  const params: Params = isRecord(item.parameters) ? item.parameters : {};
  const selectedItems = ids.map((id) => locate(items, id)?.item).filter((i): i is StackItem => !!i);
  const def = item.kind === 'effect' ? getPanelDefinition(item.type) : undefined;
  const Panel = item.kind === 'effect' ? panelFor(item.type) : null;
  if (item.kind === 'effect' && !def && registrationLogged.current !== item.type) {
    registrationLogged.current = item.type ?? '';
    log.warn('effect panel registration missing', { type: item.type ?? null, layerId: item.id });
  }
  const unitChange = (field: string, unit: string, basis?: UnitBasis) =>
    switchUnit(mode === 'multi-same' ? ids : [item.id], field, unit, canvas, basis);
  const reset = def
    ? () => {
        if (item.type === 'image_correction') correctionLog.info('reset all corrections', { layerId: item.id });
        const parameters =
          item.type === 'image'
            ? mediaResetParameters(params, newEffectParameters('image', def.subEffectKeyFromParams?.(params)))
            : panelResetParameters(item.type!, params);
        // The tracks of the list elements the reset removes go first, in the reset's one step.
        dropRemovedElementTracks(item.id, params, parameters);
        updateEffect(item.id, { parameters }, `Reset ${itemDisplayName(item)}`);
      }
    : item.kind === 'group'
      ? () => resetGroup(item.id)
      : item.kind === 'scene3d'
        ? () => resetScene(item.id)
        : item.kind === 'portal' && item.role === 'output'
          ? () => updateLayerCompositeFields([item.id], { blendMode: 'normal', opacity: 1 }, `Reset ${headerName(item)}`)
          : undefined;
  const name = headerName(item);
  const footerIds = mixed || mode === 'multi-same' ? ids : [item.id];
  const keyframes = locked ? null : keyframeToggleFor(animation, footerIds);
  actions.current.current = {
    update: (id, next, label, key) => {
      if (id === item.id) {
        if (readOnly) return;
      } else {
        const target = locate(useLayerStackStore.getState().items, id);
        if (!target || isEditLocked(target)) return;
      }
      applyPanelUpdate(id, next, label, key);
    },
    unitChange,
    remove: () => layerActions.removeSelected(footerIds),
    reset,
    toggleKeyframes: keyframes?.onToggle,
  };
  const { lasting } = actions;

  return (
    <ParameterScopeContext.Provider value={scope}>
      <div className="qv-panel-host" data-layer-id={item.id}>
        <PanelHeader item={item} readOnly={readOnly} />
        {typeof params.stockCreator === 'string' && (
          <div className="qv-panel-bar qv-stock-credit">
            {params.stockCreator}
            {typeof params.stockSourceUrl === 'string' && <span className="qv-stock-source">{params.stockSourceUrl}</span>}
          </div>
        )}
        {locked && (
          <div className="qv-panel-bar qv-locked-bar">
            Layer is locked
            <button type="button" onClick={() => lockHolder && layerActions.setLockedFor(lockHolder.id, false)}>
              Convert to regular layer
            </button>
          </div>
        )}
        {canMakeBase(items, item.id) && (
          <div className="qv-panel-bar">
            <button type="button" onClick={() => layerActions.makeBase(item.id)}>
              Make base layer
            </button>
          </div>
        )}
        {mode === 'multi-same' && (
          <div className="qv-panel-bar">{`Editing ${ids.length} layers — parameter changes apply to all selected layers.`}</div>
        )}
        {mixed && (
          <div className="qv-panel-bar">
            Mixed types — select one layer for parameter editing
            <button type="button" onClick={() => useLayerStackStore.getState().select([item.id])}>
              Select Anchor Only
            </button>
          </div>
        )}
        <SectionScopeContext.Provider value={sectionScopeOf(item)}>
          <div className="qv-panel-body" aria-label={`${name} parameters`}>
            {item.kind === 'effect' && !def && (
              <div className="qv-panel-warning" role="alert">
                <strong>Panel unavailable</strong>
                <div>{`${name} does not have editable controls in this build. Rendering still uses the layer settings saved with the project.`}</div>
              </div>
            )}
            {item.kind === 'group' && (
              <GroupPanel group={item} readOnly={readOnly} onFitToTimeline={() => fitSmartPresetToTimeline(item.id)} />
            )}
            {item.kind === 'portal' && <PortalPanel portal={item} />}
            {item.kind === 'scene3d' && <Scene3DPanel scene={item} readOnly={readOnly} />}
            {item.kind === 'effect' && def && Panel && (
              <Panel
                key={item.id}
                itemId={item.id}
                type={item.type!}
                parameters={params}
                readOnly={readOnly}
                onUpdate={actions.update}
                onUnitChange={lasting.unitChange}
              />
            )}
          </div>
        </SectionScopeContext.Provider>
        <EffectPanelFooter
          items={mixed || mode === 'multi-same' ? selectedItems : [item]}
          readOnly={locked}
          keyframeToggle={keyframes ? { label: keyframes.label, onToggle: lasting.toggleKeyframes } : null}
          onDelete={lasting.remove}
          onReset={locked || mixed || !reset ? undefined : lasting.reset}
        />
      </div>
    </ParameterScopeContext.Provider>
  );
}
