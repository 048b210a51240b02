// The 3D scene panel: scene warnings, camera views, lighting, shadows, environment and
// background, render settings, and the scene's object, material, image plane, image field and
// field relief.
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { invoke } from '../../../bridge';
import { errorText } from '../../../shell/commandErrors';
import { createLogger } from '../../../shell/logger';
import { locate } from '../../../layers/model';
import { useLayerStackStore, type StackItem } from '../../../stores/layerStackStore';
import { useDialogStore } from '../../../stores/dialogStore';
import { useFullScaleCanvasSize } from '../../../stores/canvasSize';
import { useTimelineStore } from '../../../stores/timelineStore';
import { recordsAt } from '../../../config/controlCatalogue';
import { controllableTarget } from '../../../config/controllableTargets';
import { ColorInput, Section, SelectInput, SliderInput, SliderInputWithUnit, SwitchInput, TextAreaInput } from '../../inputs';
import { ParameterScopeContext, useParameterScope, type ParameterScope } from '../../inputs/parameterScope';
import { animationSource } from '../animationSource';
import { historyValueText } from '../layerEdits';
import type { Params } from '../paths';
import { familyOptions, useFontFamilies } from '../text/fontFamilies';
import { convertFontSize } from '../text/TextPanel';
import { CAMERA_DEFAULTS, sceneDefaultOf } from './addScene';
import { PRIMITIVE_GROUPS } from './primitives';
import { Scene3DLibraryPicker, type PickerGroup } from './Scene3DLibraryPicker';
import { importEnvironment, importModelInto, importSvgInto } from './sceneImports';
import { applyLightingPreset, keyLightOf, lightingPresetOf, nodesOf, resetScenePaths, sceneCameraOf, sceneWarnings, updateObjectMaterial, updateSceneAndNode, updateSceneNode, type SceneNode } from './sceneEdits';
import { CAMERA_VIEWS, cameraViewParameters, ENVIRONMENT_GROUPS, LIGHTING_PRESETS, MATERIAL_GROUPS, materialControls, materialLabel, materialPreset, text3dFamilies } from './scenePresets';

const MATERIAL_ROWS: Record<string, { label: string; min?: number; max?: number; step?: number; color?: boolean }> = {
  baseColor: { label: 'Base Color', color: true },
  roughness: { label: 'Roughness', min: 0, max: 1, step: 0.01 },
  metallic: { label: 'Metallic', min: 0, max: 1, step: 0.01 },
  specular: { label: 'Specular', min: 0, max: 1, step: 0.01 },
  normalStrength: { label: 'Normal', min: 0, max: 2, step: 0.01 },
  textureScale: { label: 'Scale', min: 0.1, max: 10, step: 0.1 },
  textureRotation: { label: 'Rotation', min: 0, max: 360, step: 1 },
  grainStrength: { label: 'Grain', min: 0, max: 1, step: 0.01 },
  anisotropy: { label: 'Anisotropy', min: 0, max: 1, step: 0.01 },
  opacity: { label: 'Opacity', min: 0, max: 1, step: 0.01 },
  transmission: { label: 'Transmission', min: 0, max: 1, step: 0.01 },
  ior: { label: 'IOR', min: 1, max: 2.5, step: 0.01 },
  thickness: { label: 'Thickness', min: 0, max: 5, step: 0.01 },
  attenuationColor: { label: 'Attenuation', color: true },
  attenuationDistance: { label: 'Atten Dist', min: 0.01, max: 100, step: 0.1 },
  dispersion: { label: 'Dispersion', min: 0, max: 1, step: 0.01 },
  environmentStrength: { label: 'Reflection Strength', min: 0, max: 4, step: 0.01 },
};

const opts = (pairs: [string | number, string][]) => pairs.map(([value, label]) => ({ value, label }));
const BACKGROUNDS = opts([
  ['input', 'Layer Input'],
  ['transparent', 'Transparent'],
  ['solid', 'Solid Color'],
  ['gradient', 'Gradient'],
  ['environment', 'Environment'],
]);
const MSAA = opts([
  [1, 'Off'],
  [2, '2x'],
  [4, '4x'],
]);
const OUTPUTS = opts([
  ['beauty', 'Beauty'],
  ['depth', 'Depth'],
  ['normals', 'Normals'],
]);
const CHANNELS = opts([
  ['luminance', 'Luminance'],
  ['red', 'Red'],
  ['green', 'Green'],
  ['blue', 'Blue'],
  ['alpha', 'Alpha'],
]);
const RELIEF_MODES = opts([
  ['normal', 'Normal'],
  ['displacement', 'Displacement'],
  ['uvWarp', 'UV Warp'],
]);
const MATERIAL_MODES = opts([
  ['source', 'From Model'],
  ['override_all', 'Override All'],
  ['override_slot', 'Override Slot'],
]);
const LETTER_CASES = opts([
  ['none', 'Normal'],
  ['upper', 'UPPERCASE'],
  ['lower', 'lowercase'],
  ['title', 'Title Case'],
]);
const ALIGNS = opts([
  ['left', 'Left'],
  ['center', 'Center'],
  ['right', 'Right'],
]);
const SCROLLS = opts([
  ['none', 'None'],
  ['horizontal', 'Horizontal'],
  ['vertical', 'Vertical'],
]);

const SHAPE_GROUPS: PickerGroup[] = PRIMITIVE_GROUPS.map((g) => ({ label: g.label, options: g.primitives.map((p) => ({ value: p.id, label: p.label, description: p.description })) }));
const MATERIAL_PICKER_GROUPS: PickerGroup[] = MATERIAL_GROUPS.map((g) => ({ label: g.label, options: g.presets.map(([id]) => ({ value: id, label: materialLabel(id) })) }));
const ENV_GROUPS: PickerGroup[] = ENVIRONMENT_GROUPS.map((g) => ({ label: g.label, options: g.presets.map(([value, label]) => ({ value, label })) }));

const log = createLogger('quorvane::ui::scene3d');

// Rows whose ranges and units come from their catalogue records.
const SIZE_ROW = recordsAt('Scene3DPanel', 'scale')[0]!;
const FONT_SIZE_ROW = recordsAt('Scene3DPanel', 'fontSizePx')[0]!;

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
const str = (v: unknown, d: string) => (typeof v === 'string' ? v : d);

interface Controls {
  slider: (k: string, label: string, min: number, max: number, step?: number, d?: number, tooltip?: string) => ReactNode;
  color: (k: string, label: string, d?: string) => ReactNode;
  toggle: (k: string, label: string, d?: boolean, tooltip?: string) => ReactNode;
  select: (k: string, label: string, options: { value: unknown; label: string }[], d: unknown) => ReactNode;
}

/** Rows editing one record: a node's parameters or a member record of the scene. */
function controls(values: Params, pathOf: (k: string) => string, write: (k: string, v: unknown) => void, ro: boolean): Controls {
  return {
    slider: (k, label, min, max, step = 0.01, d = 0, tooltip) => (
      <SliderInput key={k} label={label} tooltip={tooltip} parameterPath={pathOf(k)} min={min} max={max} step={step} disabled={ro} value={num(values[k], d)} onChange={(v) => write(k, v)} />
    ),
    color: (k, label, d = '#ffffff') => <ColorInput key={k} label={label} parameterPath={pathOf(k)} disabled={ro} value={str(values[k], d)} onChange={(v) => write(k, v)} />,
    toggle: (k, label, d = false, tooltip) => (
      <SwitchInput key={k} label={label} title={label} tooltip={tooltip} parameterPath={pathOf(k)} disabled={ro} value={typeof values[k] === 'boolean' ? (values[k] as boolean) : d} onChange={(v) => write(k, v)} />
    ),
    select: (k, label, options, d) => <SelectInput key={k} label={label} parameterPath={pathOf(k)} options={options} disabled={ro} value={values[k] ?? d} onChange={(v) => write(k, v)} />,
  };
}

function nodeControls(scene: StackItem, node: SceneNode | undefined, ro: boolean): Controls {
  const values = (node?.parameters ?? {}) as Params;
  return controls(values, (k) => `${node?.id}.${k}`, (k, v) => node && updateSceneNode(scene.id, node.id, { parameters: { [k]: v } }), ro || !node);
}

function sceneControls(scene: StackItem, member: 'render' | 'environment', ro: boolean): Controls {
  const values = ((scene as Params)[member] ?? {}) as Params;
  return controls(values, (k) => `${member}.${k}`, (k, v) => updateSceneAndNode(scene.id, { [member]: { [k]: v } }, '', {}, undefined, `scene3d::${scene.id}::${member}.${k}`), ro);
}

/** The camera values a reset returns to: those the scene was made with. */
function defaultCamera(nodes: SceneNode[]): Params {
  const forObject = nodes.some((n) => n.kind === 'object' && n.nodeType !== 'imagePlane');
  return { ...CAMERA_DEFAULTS, ...(forObject ? { distance: 2.25, pitch: 6 } : {}), cameraPreset: 'custom' };
}

function TextRows(props: { scene: StackItem; node: SceneNode; ro: boolean }) {
  const families = useFontFamilies();
  const p = (props.node.parameters ?? {}) as Params;
  const family = str(p.fontFamily, 'Arial');
  const fonts = useMemo(() => familyOptions(text3dFamilies(families), family), [families, family]);
  const c = nodeControls(props.scene, props.node, props.ro);
  const scroll = str(p.scrollAxis, 'none');
  const canvas = useFullScaleCanvasSize();
  const unit = p.fontSizeUnit === '%' ? '%' : 'px';
  // The size and its keyframes in the other unit (percent of the canvas's shorter side).
  const switchSizeUnit = (u: string) => {
    if (u === unit) return;
    const next: Params = { fontSizeUnit: u };
    if (canvas) {
      next.fontSizePx = convertFontSize(num(p.fontSizePx, 64), unit, u, canvas);
      animationSource.convertTrackValues(props.node.id, 'fontSizePx', (v) => convertFontSize(v, unit, u, canvas));
    }
    updateSceneNode(props.scene.id, props.node.id, { parameters: next }, `Changed fontSizePx unit to ${u}`);
  };
  return (
    <>
      <Section title="Text">
        <TextAreaInput parameterPath={`${props.node.id}.text`} spellCheck={false} disabled={props.ro} debounceMs={300} value={str(p.text, '')} onChange={(v) => updateSceneNode(props.scene.id, props.node.id, { parameters: { text: v } })} />
      </Section>
      <Section title="Font">
        <SelectInput
          label="Family"
          parameterPath={`${props.node.id}.fontFamily`}
          showSearch
          options={fonts.map((o) => ({ value: o.value, label: o.label, tooltip: o.title, style: { fontFamily: `"${o.value}", system-ui, sans-serif`, fontSize: 14 } }))}
          disabled={props.ro}
          value={family}
          onChange={(v) => updateSceneNode(props.scene.id, props.node.id, { parameters: { fontFamily: v } })}
        />
        {c.slider('weight', 'Weight', 100, 900, 100, 400)}
        {c.toggle('italic', 'Italic')}
      </Section>
      <Section title="Typography" defaultCollapsed>
        <SliderInputWithUnit
          label={FONT_SIZE_ROW.label ?? 'Size'}
          parameterPath={`${props.node.id}.fontSizePx`}
          unitParameterPath={`${props.node.id}.fontSizeUnit`}
          units={FONT_SIZE_ROW.units ?? []}
          unit={unit}
          disabled={props.ro}
          value={num(p.fontSizePx, 64)}
          onChange={(v) => updateSceneNode(props.scene.id, props.node.id, { parameters: { fontSizePx: v } })}
          onUnitChange={switchSizeUnit}
        />
        {c.slider('tracking', 'Tracking', -50, 100, 0.5, 0)}
        {c.slider('lineHeight', 'Leading', 0.5, 4, 0.05, 1.2)}
        {c.select('letterCase', 'Letter Case', LETTER_CASES, 'none')}
        {c.toggle('underline', 'Underline')}
        {c.toggle('strikethrough', 'Strikethrough')}
        {c.slider('baselineShift', 'Baseline Shift', -200, 200, 0.5, 0)}
        {c.select('textAlign', 'Text Align', ALIGNS, 'center')}
      </Section>
      <Section title="Motion" defaultCollapsed>
        {c.slider('typewriter', 'Typewriter', 0, 1, 0.01, 1)}
        {c.select('scrollAxis', 'Scroll', SCROLLS, 'none')}
        {scroll !== 'none' && c.slider('scrollPhase', 'Phase', 0, 1, 0.01, 0)}
      </Section>
    </>
  );
}

/** The raster preview of an SVG object's artwork. */
function SvgPreview(props: { assetId: string }) {
  const [src, setSrc] = useState<string | null>(null);
  useEffect(() => {
    setSrc(null);
    if (!props.assetId) return;
    let alive = true;
    invoke<string | null>('get_svg_asset_preview', { assetId: props.assetId, maxDim: 256 }).then(
      (b64) => alive && typeof b64 === 'string' && b64 !== '' && setSrc(b64.startsWith('data:') ? b64 : `data:image/png;base64,${b64}`),
      (err) => log.warn('get_svg_asset_preview failed', { assetId: props.assetId, error: errorText(err) }),
    );
    return () => {
      alive = false;
    };
  }, [props.assetId]);
  return src ? <img className="qv-svg-asset-preview" src={src} alt="SVG artwork" style={{ maxWidth: '100%', maxHeight: 96, objectFit: 'contain' }} /> : null;
}

function ObjectRows(props: { scene: StackItem; node: SceneNode; ro: boolean }) {
  const { scene, node, ro } = props;
  const p = (node.parameters ?? {}) as Params;
  const c = nodeControls(scene, node, ro);
  const type = node.nodeType;
  const setScale = (k: 'scaleX' | 'scaleY') => (v: number) => {
    // A nameless node is "node", as in the labels of its other edits.
    if (p.lockAspect === true)
      updateSceneNode(scene.id, node.id, { parameters: { scaleX: v, scaleY: v } }, `Changed ${node.name || 'node'}: linked scale to ${historyValueText(v)}`, `scene3d-pair::${node.id}::scale`);
    else updateSceneNode(scene.id, node.id, { parameters: { [k]: v } });
  };
  const animations = Array.isArray(p.modelAnimations) ? (p.modelAnimations as { index?: number; name?: string; duration?: number }[]) : [];
  const slots = Array.isArray(p.modelMaterials) ? (p.modelMaterials as { index?: number; name?: string }[]) : [];
  const clip = animations.find((a, i) => (a.index ?? i) === num(p.animationClip, 0));
  const replaceable = type === 'primitiveMesh' || type === 'importedMesh' || type === 'svgMesh';
  return (
    <>
      {type === 'primitiveMesh' && (
        <Section title="Shape">
          <Scene3DLibraryPicker label="Shape" kind="shape" parameterPath={`${node.id}.primitive`} groups={SHAPE_GROUPS} value={str(p.primitive, 'cube')} disabled={ro} onChange={(v) => updateSceneNode(scene.id, node.id, { parameters: { primitive: v } })} />
          {c.slider('edgeRadius', 'Edge', 0, 0.5, 0.005, 0)}
          {c.slider('edgeSegments', 'Roundness', 1, 16, 1, 4)}
          {c.slider('segments', 'Detail', 8, 256, 1, 64)}
        </Section>
      )}
      {type === 'textMesh' && <TextRows scene={scene} node={node} ro={ro} />}
      {(type === 'textMesh' || type === 'svgMesh') && (
        <Section title="Mesh">
          {type === 'svgMesh' && <SvgPreview assetId={str(p.assetId, '')} />}
          {c.slider('depth', 'Depth', 0, 2, 0.005, 0.18)}
          {c.slider('bevelSize', 'Bevel', 0, 0.2, 0.001, 0)}
          {c.slider('bevelSegments', 'Roundness', 1, 16, 1, 6)}
        </Section>
      )}
      {type === 'importedMesh' && (
        <>
          <Section title="Materials">
            {c.select('materialMode', 'Materials', MATERIAL_MODES, 'source')}
            {p.materialMode === 'override_slot' &&
              c.select(
                'materialSlot',
                'Slot',
                slots.map((s, i) => ({ value: s.index ?? i, label: s.name ?? `Slot ${i + 1}` })),
                0,
              )}
          </Section>
          {animations.length > 0 && (
            <Section title="Animation">
              {c.select(
                'animationClip',
                'Clip',
                animations.map((a, i) => ({ value: a.index ?? i, label: a.name ?? `Clip ${i + 1}` })),
                0,
              )}
              {c.slider('animationTime', 'Time', 0, Math.max(0.01, num(clip?.duration, 1)), 0.01, 0)}
              {c.toggle('animationLoop', 'Loop', true)}
            </Section>
          )}
        </>
      )}
      {replaceable && (
        <div className="qv-catalogue-row">
          <button type="button" disabled={ro} onClick={() => void importModelInto(scene.id, node.id)}>
            Import 3D Model…
          </button>
          <button type="button" disabled={ro} onClick={() => void importSvgInto(scene.id, node.id)}>
            Import SVG…
          </button>
          <button type="button" disabled={ro} onClick={() => useDialogStore.getState().openLibrary('bundledAssetsPanelOpen', { sceneId: scene.id, nodeId: node.id })}>
            Asset Library…
          </button>
        </div>
      )}
      <Section title="Transform">
        {c.slider('scale', SIZE_ROW.label ?? 'Size', SIZE_ROW.min ?? 0.05, SIZE_ROW.max ?? 4, SIZE_ROW.step, 1)}
        {c.slider('translateX', 'X', -10, 10, 0.01, 0)}
        {c.slider('translateY', 'Y', -10, 10, 0.01, 0)}
        {c.slider('translateZ', 'Depth', -10, 10, 0.01, 0)}
        {c.slider('rotationY', 'Yaw', -180, 180, 1, 0)}
        {c.slider('rotationX', 'Tilt', -180, 180, 1, 0)}
        {c.slider('rotationZ', 'Roll', -180, 180, 1, 0)}
      </Section>
      <Section title="Stretch" defaultCollapsed>
        {c.toggle('lockAspect', 'Lock aspect ratio', false, 'Keep scale X and scale Y equal while editing.')}
        <SliderInput label="Scale X" parameterPath={`${node.id}.scaleX`} min={0.01} max={10} step={0.01} disabled={ro} value={num(p.scaleX, 1)} onChange={setScale('scaleX')} />
        <SliderInput label="Scale Y" parameterPath={`${node.id}.scaleY`} min={0.01} max={10} step={0.01} disabled={ro} value={num(p.scaleY, 1)} onChange={setScale('scaleY')} />
        {c.slider('scaleZ', 'Scale Depth', 0.01, 10, 0.01, 1)}
      </Section>
    </>
  );
}

/**
 * The node and key a row's parameter path names: "{node id}.{key}" is the key in the
 * parameters of that node, which owns its keyframes and its MIDI and OSC targets; null for a
 * path of the scene itself.
 */
function nodeParameter(nodeIds: ReadonlySet<string>, path: string): { itemId: string; path: string } | null {
  const dot = path.indexOf('.');
  return dot > 0 && nodeIds.has(path.slice(0, dot)) ? { itemId: path.slice(0, dot), path: path.slice(dot + 1) } : null;
}

/** The panel with resets that restore the scene defaults. */
export function Scene3DPanel(props: { scene: StackItem; readOnly: boolean }) {
  const outer = useParameterScope();
  const sceneId = props.scene.id;
  const nodeIds = nodesOf(props.scene)
    .map((n) => n.id)
    .join('\n');
  const scope = useMemo<ParameterScope>(() => {
    const ids = new Set(nodeIds.split('\n'));
    const nodePath = (path: string) => nodeParameter(ids, path);
    const items = () => useLayerStackStore.getState().items;
    const sample = (path: string) => {
      const at = nodePath(path);
      return at ? animationSource.sample(at.itemId, at.path) : outer.sample(path);
    };
    return {
      ...outer,
      sample,
      isExternalInputTarget: (path, valueOptions) => {
        const at = nodePath(path);
        return at ? Boolean(controllableTarget(items(), at.itemId, at.path, null, valueOptions)) : outer.isExternalInputTarget(path, valueOptions);
      },
      hasColorChannelTargets: (path) => {
        const at = nodePath(path);
        return at ? Boolean(controllableTarget(items(), at.itemId, `${at.path}.$red`, null)) : outer.hasColorChannelTargets(path);
      },
      hasMidiBinding: (path) => {
        const at = nodePath(path);
        return at ? Boolean(animationSource.hasMidiBinding?.(at.itemId, at.path)) : outer.hasMidiBinding(path);
      },
      isBeingLearnt: (path) => {
        const at = nodePath(path);
        return at ? Boolean(animationSource.isBeingLearnt?.(at.itemId, at.path)) : Boolean(outer.isBeingLearnt?.(path));
      },
      openFunctions: (path, anchor, valueOptions) => {
        const at = nodePath(path);
        if (at) animationSource.openFunctions?.(at.itemId, at.path, anchor, valueOptions);
        else outer.openFunctions?.(path, anchor, valueOptions);
      },
      // An animated node value shows its track in the timeline and opens its animation menu.
      revealAnimation: (path, anchor) => {
        const at = nodePath(path);
        if (!at) return outer.revealAnimation?.(path, anchor);
        const s = useTimelineStore.getState();
        const track = s.project?.tracks.find((t) => t.effectId === at.itemId && t.parameterPath === at.path);
        if (!track) return;
        s.revealTrack(track.id);
        animationSource.openFunctions?.(at.itemId, at.path, anchor);
      },
      resetPaths: (paths) => {
        if (paths.length === 0 || sample(paths[0]!).animated) return;
        // With several 3D scenes selected, the corresponding nodes of all of them are reset.
        const s = useLayerStackStore.getState();
        const others = s.selectedEffectIds.filter((id) => locate(s.items, id)?.item.kind === 'scene3d');
        resetScenePaths(sceneId, paths, sceneDefaultOf, others);
      },
    };
  }, [outer, sceneId, nodeIds]);
  return (
    <ParameterScopeContext.Provider value={scope}>
      <SceneRows {...props} />
    </ParameterScopeContext.Provider>
  );
}

function SceneRows(props: { scene: StackItem; readOnly: boolean }) {
  const scene = props.scene;
  const ro = props.readOnly;
  const nodes = nodesOf(scene);
  const cameras = nodes.filter((n) => n.kind === 'camera' && n.nodeType === 'orbitCamera' && n.enabled !== false);
  const camera = sceneCameraOf(scene);
  const light = keyLightOf(scene);
  const object = nodes.find((n) => n.kind === 'object' && n.enabled !== false && n.nodeType !== 'imagePlane');
  const plane = nodes.find((n) => n.kind === 'object' && n.enabled !== false && n.nodeType === 'imagePlane');
  const material = nodes.find((n) => n.kind === 'material' && n.nodeType === 'pbrMaterial');
  const field = nodes.find((n) => n.kind === 'field' && n.nodeType === 'imageField');
  const relief = nodes.find((n) => n.kind === 'operator' && n.nodeType === 'flowWarp');
  const cam = (camera?.parameters ?? {}) as Params;
  const obj = (object?.parameters ?? {}) as Params;
  const env = (scene.environment ?? {}) as Params;
  const render = sceneControls(scene, 'render', ro);
  const environment = sceneControls(scene, 'environment', ro);
  const setCam = (k: string) => (v: unknown) => camera && updateSceneNode(scene.id, camera.id, { parameters: { [k]: v, cameraPreset: 'custom' } }, undefined, `param::${camera.id}::${k}`);
  const camSlider = (k: string, label: string, min: number, max: number, step = 1, d = 0, tooltip?: string) => (
    <SliderInput label={label} tooltip={tooltip} parameterPath={`${camera?.id}.${k}`} min={min} max={max} step={step} precision={step < 1 ? 3 : undefined} inputMax={k === 'distance' ? 80 : undefined} disabled={ro || !camera} value={num(cam[k], d)} onChange={setCam(k)} />
  );
  const lightRows = nodeControls(scene, light, ro);
  const preset = typeof obj.materialPreset === 'string' ? obj.materialPreset : 'custom';
  const background = str(env.background, 'input');
  const envPreset = str(env.environmentPreset, 'product_softbox');
  return (
    <>
      {sceneWarnings(scene).map((w) => (
        <div key={w} className="qv-panel-warning" role="alert">
          {w}
        </div>
      ))}
      {cameras.length > 1 && (
        <SelectInput label="Camera" parameterPath="cameraId" options={cameras.map((n) => ({ value: n.id, label: n.name ?? n.id }))} disabled={ro} value={camera?.id} onChange={(id) => updateSceneAndNode(scene.id, { cameraId: id }, '', {})} />
      )}
      {camera && (
        <Section title="Camera" defaultCollapsed>
          <SelectInput
            label="View"
            options={[{ value: 'custom', label: 'Custom' }, ...CAMERA_VIEWS.map((v) => ({ value: v.id, label: v.label }))]}
            disabled={ro}
            value={typeof cam.cameraPreset === 'string' ? cam.cameraPreset : 'custom'}
            onChange={(id) => {
              const v = CAMERA_VIEWS.find((x) => x.id === id);
              if (v) updateSceneNode(scene.id, camera.id, { parameters: cameraViewParameters(v) }, `Set camera view to ${v.label}`);
            }}
          />
          <button type="button" disabled={ro} onClick={() => updateSceneNode(scene.id, camera.id, { parameters: defaultCamera(nodes) })}>
            Reset View
          </button>
          {camSlider('yaw', 'Orbit', -180, 180)}
          {camSlider('pitch', 'Tilt', -89, 89)}
          {camSlider('roll', 'Roll', -180, 180)}
          {camSlider('distance', 'Distance', 0.01, 20, 0.01, 1.20710678, 'Move the camera closer or farther from its target.')}
          {camSlider('fov', 'Field of View', 1, 160, 1, 45, 'Change perspective: narrow for a telephoto view, wide for exaggerated depth.')}
          <Section title="Target" defaultCollapsed>
            {camSlider('targetX', 'Target X', -10, 10, 0.01, 0)}
            {camSlider('targetY', 'Target Y', -10, 10, 0.01, 0)}
            {camSlider('targetZ', 'Target Z', -10, 10, 0.01, 0)}
          </Section>
        </Section>
      )}
      {light && (
        <Section title="Lighting" defaultCollapsed>
          <SelectInput
            label="Preset"
            tooltip="Applies a coordinated key-light and ambient-light setup."
            options={[{ value: 'custom', label: 'Custom' }, ...LIGHTING_PRESETS.map((l) => ({ value: l.id, label: l.label }))]}
            disabled={ro}
            value={lightingPresetOf(scene)}
            onChange={(id) => {
              const l = LIGHTING_PRESETS.find((x) => x.id === id);
              if (l) applyLightingPreset(scene, l);
            }}
          />
          {lightRows.slider('yaw', 'Yaw', -180, 180, 1, -25)}
          {lightRows.slider('pitch', 'Pitch', -90, 90, 1, 45)}
          {lightRows.slider('intensity', 'Intensity', 0, 4, 0.01, 0.18)}
          {lightRows.color('color', 'Color')}
          {environment.slider('ambientIntensity', 'Ambient', 0, 2, 0.01, 0.85)}
          {environment.color('ambientColor', 'Ambient Color')}
        </Section>
      )}
      <Section title="Shadows" defaultCollapsed>
        {light && lightRows.toggle('castShadows', 'Key Light', true)}
        {light && lightRows.slider('shadowSoftness', 'Softness', 0, 1, 0.01, 0.7, 'How soft the edges of the key light shadows are.')}
        {light && lightRows.slider('shadowBias', 'Bias', 0, 0.02, 0.0005, 0.0025, 'Offset against shadow acne on lit surfaces.')}
        {light && lightRows.slider('shadowNormalBias', 'Normal Bias', 0, 0.02, 0.0005, 0.0025, 'Offset along the surface normal against shadow acne on slopes.')}
        {object && nodeControls(scene, object, ro).toggle('castShadow', 'Cast Shadow', true)}
        {object && nodeControls(scene, object, ro).toggle('receiveShadow', 'Receive Shadow', true)}
        {environment.toggle('groundShadowEnabled', 'Ground')}
        {env.groundShadowEnabled === true && (
          <>
            {environment.select('groundHeightMode', 'Height', opts([['auto', 'Auto'], ['manual', 'Manual']]), 'auto')}
            {env.groundHeightMode === 'manual' && environment.slider('groundHeight', 'Ground Y', -10, 10, 0.01, 0)}
            {environment.slider('groundShadowOpacity', 'Opacity', 0, 1, 0.01, 0.35)}
            {environment.color('groundShadowColor', 'Color', '#000000')}
          </>
        )}
      </Section>
      <Section title="Environment" defaultCollapsed>
        <Scene3DLibraryPicker
          label="Lighting"
          kind="environment"
          parameterPath="environment.environmentPreset"
          tooltip="HDR studio used for lighting, reflections, and optional visibility."
          groups={ENV_GROUPS}
          value={envPreset}
          disabled={ro}
          onChange={(v) => {
            if (v === 'custom') void importEnvironment(scene.id);
            else updateSceneAndNode(scene.id, { environment: { environmentPreset: v, lightingSource: 'environment' } }, '', {});
          }}
        />
        {envPreset === 'custom' && (
          <div className="qv-catalogue-row">
            <span className="qv-panel-note">{str(env.environmentAssetFilename, '') || 'Custom HDR'}</span>
            <button type="button" disabled={ro} onClick={() => void importEnvironment(scene.id)}>
              Custom HDR
            </button>
          </div>
        )}
        {environment.slider('environmentIntensity', 'Intensity', 0, 4, 0.01, 0.82)}
        {environment.slider('environmentRotation', 'Rotation', -180, 180, 1, 0)}
      </Section>
      <Section title="Background" defaultCollapsed>
        {environment.select('background', 'Background', BACKGROUNDS, 'input')}
        {background === 'solid' && environment.color('backgroundColor', 'Background Color', '#000000')}
        {background === 'gradient' && (
          <>
            {environment.color('gradientColorA', 'Gradient Start', '#10131a')}
            {environment.color('gradientColorB', 'Gradient End', '#4b5870')}
            {environment.slider('gradientAngle', 'Gradient Angle', 0, 360, 1, 90)}
            {environment.slider('gradientOffset', 'Gradient Offset', -1, 1, 0.01, 0)}
          </>
        )}
      </Section>
      <Section title="Render" defaultCollapsed>
        {render.slider('exposure', 'Exposure', -5, 5, 0.05, 0)}
        {/* Anti-aliasing and the output passes belong to the mesh renderer: an image-plane scene has neither. */}
        {object && render.select('msaaSamples', 'Anti Aliasing', MSAA, 1)}
        {object && render.select('outputPass', 'Output', OUTPUTS, 'beauty')}
        <SelectInput
          label="Tonemap"
          parameterPath="render.tonemap"
          options={[
            { value: 'aces', label: 'ACES' },
            { value: 'none', label: 'None' },
          ]}
          disabled={ro}
          value={(scene.render as Params | undefined)?.tonemap === 'none' ? 'none' : 'aces'}
          onChange={(v) => updateSceneAndNode(scene.id, { render: { tonemap: v } }, '', {})}
        />
      </Section>
      {object && <ObjectRows scene={scene} node={object} ro={ro} />}
      {object && (
        <Section title="Material" defaultCollapsed>
          <Scene3DLibraryPicker
            label="Preset"
            kind="material"
            parameterPath={`${object.id}.materialPreset`}
            groups={MATERIAL_PICKER_GROUPS}
            value={preset}
            swatch={str(obj.baseColor, '#ffffff')}
            disabled={ro}
            onChange={(id) => updateObjectMaterial(scene.id, object.id, { materialPreset: id, ...materialPreset(id) }, `Applied ${materialLabel(id)} material`)}
          />
          <div data-testid="material-controls">
            {materialControls(preset).map((k) => {
              const row = MATERIAL_ROWS[k]!;
              const set = (v: unknown) => updateObjectMaterial(scene.id, object.id, { [k]: v });
              return row.color ? (
                <ColorInput key={k} label={row.label} parameterPath={`${object.id}.${k}`} disabled={ro} value={String(obj[k] ?? '#ffffff')} onChange={set} />
              ) : (
                <SliderInput key={k} label={row.label} parameterPath={`${object.id}.${k}`} min={row.min!} max={row.max!} step={row.step} disabled={ro} value={num(obj[k], 0)} onChange={set} />
              );
            })}
          </div>
        </Section>
      )}
      {material && <MaterialNodeRows scene={scene} node={material} ro={ro} />}
      {plane && <ImagePlaneRows scene={scene} node={plane} ro={ro} />}
      {field && (
        <Section title="Image Field" defaultCollapsed>
          {nodeControls(scene, field, ro).select('channel', 'Channel', CHANNELS, 'luminance')}
          {nodeControls(scene, field, ro).toggle('invert', 'Invert')}
        </Section>
      )}
      {relief && (
        <Section title="Field Relief" defaultCollapsed>
          {nodeControls(scene, relief, ro).select('mode', 'Mode', RELIEF_MODES, 'normal')}
          {nodeControls(scene, relief, ro).slider('strength', 'Strength', 0, 1, 0.01, 0)}
          {nodeControls(scene, relief, ro).slider('normalStrength', 'Normals', 0, 4, 0.01, 1)}
        </Section>
      )}
    </>
  );
}

function MaterialNodeRows(props: { scene: StackItem; node: SceneNode; ro: boolean }) {
  const c = nodeControls(props.scene, props.node, props.ro);
  return (
    <>
      <Section title="PBR Material" defaultCollapsed>
        {c.color('baseColor', 'Base Color')}
        {c.slider('roughness', 'Roughness', 0, 1, 0.01, 0.62)}
        {c.slider('metallic', 'Metallic', 0, 1, 0.01, 0)}
        {c.slider('specular', 'Specular', 0, 1, 0.01, 0.35)}
      </Section>
      <Section title="Material Maps" defaultCollapsed>
        {c.slider('mapScale', 'Tiling', 0.1, 20, 0.1, 1)}
        {c.slider('mapRotation', 'Rotation', 0, 360, 1, 0)}
        {c.slider('normalMapStrength', 'Normal Strength', 0, 2, 0.01, 1)}
        {c.color('emissiveColor', 'Emission')}
        {c.slider('emissiveStrength', 'Strength', 0, 10, 0.01, 0)}
      </Section>
    </>
  );
}

function ImagePlaneRows(props: { scene: StackItem; node: SceneNode; ro: boolean }) {
  const c = nodeControls(props.scene, props.node, props.ro);
  return (
    <Section title="Image Plane" defaultCollapsed>
      {c.slider('scale', 'Size', 0.01, 10, 0.01, 1)}
      {c.slider('translateX', 'X', -10, 10, 0.01, 0)}
      {c.slider('translateY', 'Y', -10, 10, 0.01, 0)}
      {c.slider('translateZ', 'Depth', -10, 10, 0.01, 0)}
      {c.slider('rotationY', 'Yaw', -180, 180, 1, 0)}
      {c.slider('displacement', 'Displacement', 0, 1, 0.01, 0)}
      {c.slider('normalStrength', 'Normal', 0, 2, 0.01, 0.35)}
      {c.slider('roughness', 'Roughness', 0, 1, 0.01, 0.65)}
      {c.slider('specular', 'Specular', 0, 1, 0.01, 0.35)}
      {c.slider('opacity', 'Opacity', 0, 1, 0.01, 1)}
    </Section>
  );
}
